# The static Linux program for every 32-bit ARM board from ARMv5TE on, the
# Raspberry Pi Zero and 1 (ARMv6) among them, without a floating-point
# unit, as Debian's armel (musl-dev:armel, libstdc++-12-dev-armel-cross,
# lld), run here by QEMU's user-mode emulator; see
# linux-musl-static-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(ORVANTIS_STATIC_TARGET armel-linux-musleabi)
set(musl_multiarch arm-linux-musleabi)
set(musl_clang_target armv5te-linux-musleabi)
set(musl_machine_flags "-mfloat-abi=soft")
set(libstdcxx_machine_headers /usr/arm-linux-gnueabi/include/c++/12/arm-linux-gnueabi)
set(musl_linker lld)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl-static-common.cmake)
