# Builds the DOS program, orvantis.com, for DOS 2.0 or later on an 80386
# or later, with Debian's clang and binutils; the tests run it in DOSBox.
set(CMAKE_SYSTEM_NAME DOS)  # CMake then sets DOS
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
# 16-bit real-mode code that needs nothing from a C or C++ library. Without
# -march=i386, clang emits CMOV, which DOSBox's processor lacks. Arguments
# go in registers (-mregparm=3), which keeps the program within 4 KiB; the
# assembly calls no C++ function with arguments.
set(dos_flags "-m16 -march=i386 -fno-pic -mregparm=3")
# No system headers either: src/dos/include has the few the program uses.
set(CMAKE_CXX_FLAGS_INIT
    "${dos_flags} -ffreestanding -fno-asynchronous-unwind-tables -nostdlibinc -nostdinc++")
set(CMAKE_ASM_FLAGS_INIT "${dos_flags}")
# Small first: the whole program must fit in 4 KiB.
set(CMAKE_CXX_FLAGS_RELEASE "-Oz -DNDEBUG" CACHE STRING "Flags for the DOS release build")
# The link sees the compile flags as well; the header ones mean nothing there.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${dos_flags} -nostdlib -static -fuse-ld=bfd -Wl,--build-id=none -Wl,-T,${CMAKE_CURRENT_LIST_DIR}/dos-com.ld \
-Wno-unused-command-line-argument")
# The compiler checks cannot link a program without the start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
