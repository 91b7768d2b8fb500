# The static Linux program for 32-bit PCs, the Pentium Pro (i686) and
# later (musl-dev:i386, libstdc++-12-dev-i386-cross, lld), run here
# natively; see linux-musl-static-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(musl_multiarch i386-linux-musl)
set(libstdcxx_machine_headers /usr/i686-linux-gnu/include/c++/12/i686-linux-gnu)
set(musl_linker lld)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl-static-common.cmake)
