# The static Linux program for x86-64 (musl-tools, musl-dev); see
# linux-musl-static-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(libstdcxx_machine_headers /usr/include/x86_64-linux-gnu/c++/12)
set(musl_linker bfd)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl-static-common.cmake)
