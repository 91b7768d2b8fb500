# The static Linux program for 32-bit ARM boards with ARMv7 and a VFP, as
# Debian's armhf has them (musl-dev:armhf, libstdc++-12-dev-armhf-cross,
# lld), run here by QEMU's user-mode emulator; see
# linux-musl-static-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(ORVANTIS_STATIC_TARGET armhf-linux-musleabihf)
set(musl_multiarch arm-linux-musleabihf)
set(musl_clang_target armv7a-linux-musleabihf)
set(musl_machine_flags "-mfpu=vfpv3-d16 -mfloat-abi=hard")
set(libstdcxx_machine_headers /usr/arm-linux-gnueabihf/include/c++/12/arm-linux-gnueabihf)
set(musl_linker lld)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl-static-common.cmake)
