# The DOS build: Open Watcom v2's 16-bit C++ compiler (wpp), assembler
# (wasm) and linker (wlink), called directly. CMake's own Open Watcom
# support drives the wcl driver, which passes flags that wpp refuses.

set(ORVANTIS_WATCOM_DIR "" CACHE PATH "Folder of the Open Watcom v2 tools (binl64 in a release); found on PATH if empty")
# A release names the tools wpp, wasm and wlink; its boot build, bwpp and so on.
foreach(tool wpp wasm wlink)
  string(TOUPPER ${tool} variable)
  if(ORVANTIS_WATCOM_DIR)
    find_program(WATCOM_${variable} NAMES ${tool} b${tool} PATHS ${ORVANTIS_WATCOM_DIR} NO_DEFAULT_PATH)
  else()
    find_program(WATCOM_${variable} NAMES ${tool} b${tool})
  endif()
  if(NOT WATCOM_${variable})
    message(FATAL_ERROR "The DOS build needs Open Watcom v2's ${tool}: set ORVANTIS_WATCOM_DIR (in the environment "
                        "for the dos preset, or -D) to the folder of its tools, or put them on PATH")
  endif()
endforeach()

# 8086 code only (-0), the small model (-ms: near code and data, as a .COM
# has them), smallest code (-os) with small functions inlined (-oe=20) and
# loops optimised (-ol), data packed (-zp=1: 16-byte arrays are not
# aligned to paragraphs), no stack probes (-s), no default library
# records (-zl) and no exceptions (-xd); the C++ that g++ and clang build
# too, with every warning. src/dos/include has the few library headers.
if(ORVANTIS_WERROR)
  set(watcom_werror -we)
endif()
set(watcom_cxx_flags -zq -0 -ms -os -oe=20 -ol -zp=1 -s -zl -xd -bt=dos -zastd=c++98 -wx ${watcom_werror}
    -i=${PROJECT_SOURCE_DIR}/src/dos/include -i=${PROJECT_SOURCE_DIR}/src)
set(watcom_asm_flags -zq -0 -ms ${watcom_werror})

# The start-up, which must come first in the program, and the few C library
# functions that the code needs and the compiler calls.
set(watcom_runtime_sources ${PROJECT_SOURCE_DIR}/src/dos/start.asm ${PROJECT_SOURCE_DIR}/src/dos/c_library.cpp)

# watcom_program(TARGET NAME SOURCE... [MAX_BYTES N] [EXCLUDE_FROM_ALL]):
# builds the .COM program NAME in the current binary folder from the
# runtime and SOURCE (.cpp and .asm files), as the target TARGET, whose
# property DOS_PROGRAM is its path; a program of more than N bytes fails
# the build. One EXCLUDE_FROM_ALL is built only where asked for.
function(watcom_program target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "EXCLUDE_FROM_ALL" "MAX_BYTES" "")
  set(objects)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir)
  foreach(source ${watcom_runtime_sources} ${arg_UNPARSED_ARGUMENTS})
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir/${stem}.obj)
    # The compiler tells the headers that each object depends on.
    if(source MATCHES "\\.asm$")
      set(command ${WATCOM_WASM} ${watcom_asm_flags} -fo=${object} ${source})
      set(depfile)
    else()
      set(command ${WATCOM_WPP} ${watcom_cxx_flags} -ad=${object}.d -adt=${object} -fo=${object} ${source}
          COMMAND ${CMAKE_COMMAND} -DDEPFILE=${object}.d -DSOURCE=${source} -P ${PROJECT_SOURCE_DIR}/cmake/watcom-depfile.cmake)
      set(depfile DEPFILE ${object}.d)
    endif()
    add_custom_command(OUTPUT ${object} COMMAND ${command} DEPENDS ${source} ${depfile}
                       COMMENT "Compiling ${stem} for DOS" VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(files)
  foreach(object ${objects})
    list(APPEND files file ${object})
  endforeach()
  set(size_check)
  if(arg_MAX_BYTES)
    set(size_check COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DMAX_BYTES=${arg_MAX_BYTES}
                           -P ${PROJECT_SOURCE_DIR}/cmake/dos-size.cmake)
  endif()
  add_custom_command(OUTPUT ${program}
                     COMMAND ${WATCOM_WLINK} format dos com name ${program} option quiet, nodefaultlibs, start=_cstart_
                             ${files}
                     ${size_check}
                     DEPENDS ${objects} COMMENT "Linking ${name}" VERBATIM)
  if(arg_EXCLUDE_FROM_ALL)
    add_custom_target(${target} DEPENDS ${program})
  else()
    add_custom_target(${target} ALL DEPENDS ${program})
  endif()
  set_target_properties(${target} PROPERTIES DOS_PROGRAM ${program})
endfunction()

set(dos_sources ${orvantis_main_source} ${orvantis_sources} src/platform_dos.cpp src/console_text.cpp src/dos/environment.cpp
                src/dos/error_text.cpp src/dos/interrupt_handlers.asm src/dos/exec.asm)
list(TRANSFORM dos_sources PREPEND ${PROJECT_SOURCE_DIR}/)
# Eight sectors, the size promised to the DOS users, for the PC/XT and its
# floppies.
watcom_program(orvantis orvantis.com ${dos_sources} MAX_BYTES 4096)
# The floor that bench/xt.py times the program against on the XT, which
# builds it: releases and tests do without it.
watcom_program(floor floor.com ${PROJECT_SOURCE_DIR}/bench/floor_dos.cpp ${PROJECT_SOURCE_DIR}/tests/dos/end_run.cpp
               ${PROJECT_SOURCE_DIR}/src/dos/environment.cpp ${PROJECT_SOURCE_DIR}/src/dos/exec.asm EXCLUDE_FROM_ALL)
