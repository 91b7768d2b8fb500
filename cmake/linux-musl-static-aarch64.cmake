# The static Linux program for 64-bit ARM (musl-dev:arm64,
# libstdc++-12-dev-arm64-cross, lld), run here by QEMU's user-mode
# emulator; see linux-musl-static-common.cmake. GNU ld here links x86-64
# only.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(libstdcxx_machine_headers /usr/aarch64-linux-gnu/include/c++/12/aarch64-linux-gnu)
set(musl_linker lld)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl-static-common.cmake)
