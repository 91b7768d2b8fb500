# What every static Linux program shares: one program that runs on every
# distribution, built with Debian's clang against musl, linked statically,
# as a static PIE, with nothing to load at start-up. The machine's own
# toolchain file (linux-musl-static.cmake for x86-64,
# linux-musl-static-aarch64.cmake, -i686, -armhf and -armel) sets
# CMAKE_SYSTEM_PROCESSOR, the name that its tarball and folder give the
# machine (ORVANTIS_STATIC_TARGET), where Debian keeps its musl
# (musl_multiarch) and libstdc++'s machine headers
# (libstdcxx_machine_headers), and the linker (musl_linker); where clang
# names the machine otherwise, its target (musl_clang_target) and flags
# (musl_machine_flags).
set(CMAKE_SYSTEM_NAME Linux)
set(ORVANTIS_STATIC_MUSL ON)

if(NOT DEFINED musl_multiarch)
  set(musl_multiarch ${CMAKE_SYSTEM_PROCESSOR}-linux-musl)
endif()
if(NOT DEFINED musl_clang_target)
  set(musl_clang_target ${CMAKE_SYSTEM_PROCESSOR}-linux-musl)
endif()
if(NOT DEFINED ORVANTIS_STATIC_TARGET)
  set(ORVANTIS_STATIC_TARGET ${CMAKE_SYSTEM_PROCESSOR}-linux-musl)
endif()

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${musl_clang_target})
set(musl_libraries /usr/lib/${musl_multiarch})
execute_process(COMMAND clang++ -print-resource-dir OUTPUT_VARIABLE clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE)

# The C++ headers are libstdc++'s, whose <cstring> and the like wrap the C
# headers found after them, which are musl's; clang's own come last. Only
# headers: the program uses no libstdc++ symbol, and since libstdc++ is
# not linked, the link fails if it ever does. os_defines.h asks glibc's
# version, which musl does not tell.
set(CMAKE_CXX_FLAGS_INIT "${musl_machine_flags} -nostdinc -isystem /usr/include/c++/12 \
-isystem ${libstdcxx_machine_headers} -isystem /usr/include/${musl_multiarch} -isystem ${clang_resources}/include \
'-D__GLIBC_PREREQ(a,b)=0'")
# musl's start files for a static PIE and its C library, nothing else.
# The link sees the compile flags as well; the header ones mean nothing there.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static-pie -fuse-ld=${musl_linker} -Wno-unused-command-line-argument")
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> ${musl_libraries}/rcrt1.o \
${musl_libraries}/crti.o <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${musl_libraries}/libc.a ${musl_libraries}/crtn.o")
