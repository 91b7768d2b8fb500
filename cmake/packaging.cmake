# What gets installed, and the packages made of it: a Debian package for
# Linux (cpack -G DEB), zips for Windows and DOS (cpack -G ZIP).

if(NOT DOS)
  include(GNUInstallDirs)
endif()

set(CPACK_PACKAGE_NAME orvantis)
set(CPACK_PACKAGE_VENDOR "Orvantis developers")

set(CPACK_PACKAGE_VERSION ${ORVANTIS_VERSION})

# The release date, for the manual page's footer and the DOS package's
# entry, whatever builds it: that of the Debian changelog's newest entry,
# the release that the build is or comes after.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_trailer MATCHES " ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog's newest entry has no date: ${changelog_trailer}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
string(LENGTH "${month}" digits)
if(digits EQUAL 1)
  set(month 0${month})
endif()
string(LENGTH "${day}" digits)
if(digits EQUAL 1)
  set(day 0${day})
endif()
set(release_date ${year}-${month}-${day})

# Installs the text file `source` as `name` in `destination`, with CR LF
# line ends and @ORVANTIS_VERSION@ as the version.
function(install_crlf_text source name destination)
  file(READ ${source} content)
  string(CONFIGURE "${content}" content @ONLY)
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name} "${content}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name} DESTINATION ${destination})
endfunction()

if(WIN32)
  # One folder to unpack anywhere, orvantis-VERSION-win64: the program and
  # its texts for Windows users side by side, the texts with CR LF line
  # ends.
  install_crlf_text(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt README.txt .)
  install_crlf_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt .)
  install(PROGRAMS $<TARGET_FILE:orvantis> DESTINATION . RENAME orvantis.exe)
  set(CPACK_PACKAGE_FILE_NAME orvantis-${ORVANTIS_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(DOS)
  # A FreeDOS package, which unzips on any DOS as well: its entry for the
  # package tools, the program, its texts with CR LF line ends, and its
  # source, all in 8.3 upper-case names. The entry's date is the release's.
  set(CPACK_SYSTEM_NAME dos)
  set(entered_date ${release_date})
  configure_file(packaging/orvantis.lsm.in orvantis.lsm @ONLY)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(source_zip ${CMAKE_CURRENT_BINARY_DIR}/SOURCES.ZIP)
  add_custom_target(source_zip ALL
                    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/dos-zip.py source ${source_zip}
                            ${PROJECT_SOURCE_DIR} ${release_date}
                    BYPRODUCTS ${source_zip} COMMENT "Zipping the source for the FreeDOS package" VERBATIM)
  install(FILES ${source_zip} DESTINATION SOURCE/ORVANTIS)
  install_crlf_text(${CMAKE_CURRENT_BINARY_DIR}/orvantis.lsm ORVANTIS.LSM APPINFO)
  install(PROGRAMS $<TARGET_PROPERTY:orvantis,DOS_PROGRAM> DESTINATION BIN RENAME ORVANTIS.COM)
  install_crlf_text(${PROJECT_SOURCE_DIR}/packaging/README-dos.txt README.TXT DOC/ORVANTIS)
  install_crlf_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.TXT DOC/ORVANTIS)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_ORVANTIS_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_ORVANTIS_DOS_ZIP ${PROJECT_SOURCE_DIR}/packaging/dos-zip.py)
  set(CPACK_ORVANTIS_RELEASE_DATE ${release_date})
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/dos-zip.cmake)
elseif(ORVANTIS_STATIC_MUSL)
  # A tarball for every distribution (cpack -G TGZ), holding one folder
  # named as the tarball is, by the version and the machine, so that two
  # unpack side by side: the program, stripped, its manual page and the
  # users' texts.
  set(folder orvantis-${ORVANTIS_VERSION}-${ORVANTIS_STATIC_TARGET})
  install(TARGETS orvantis RUNTIME DESTINATION ${folder})
  configure_file(doc/orvantis.1.in orvantis.1 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvantis.1 LICENSE DESTINATION ${folder})
  install(FILES packaging/README-linux.txt DESTINATION ${folder} RENAME README)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_FILE_NAME ${folder})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_ORVANTIS_FOLDER ${folder})
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible-tarball.cmake)
else()
  install(TARGETS orvantis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # `cmake --install --strip`, and the package, strip the compiler's notes
  # as well as the symbols; a plain install keeps them, for debugging.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
                  execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvantis\" COMMAND_ERROR_IS_FATAL ANY)
                endif()")
  set(CPACK_STRIP_FILES ON)

  # The Debian changelog names the version too; it must be this one.
  file(STRINGS packaging/changelog changelog_head LIMIT_COUNT 1)
  if(NOT changelog_head MATCHES "^orvantis \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog does not begin with version ${PROJECT_VERSION}: ${changelog_head}")
  endif()

  # The copyright file in Debian's machine-readable form, its licence
  # text taken from LICENSE below its copyright line: each line indented,
  # an empty one written as " .".
  file(READ LICENSE license)
  string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" license "${license}")
  string(REGEX REPLACE "\n$" "" license "${license}")
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " license_paragraphs " ${license}")
  configure_file(packaging/copyright.in copyright @ONLY)

  # The manual page and the changelog compressed as Debian has them: with
  # no name or time in the gzip header, so that builds are reproducible.
  configure_file(doc/orvantis.1.in orvantis.1 @ONLY)
  configure_file(packaging/changelog changelog COPYONLY)
  foreach(file orvantis.1 changelog)
    add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nkf ${file} DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${file}
                       VERBATIM)
  endforeach()
  add_custom_target(compressed_documents ALL DEPENDS orvantis.1.gz changelog.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvantis.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The lintian override belongs to the Debian package alone: it is put
  # there as the package is made, not installed.
  set(CPACK_ORVANTIS_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
  set(CPACK_ORVANTIS_DATADIR ${CMAKE_INSTALL_DATADIR})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-lintian-overrides.cmake)

  # The Debian package, its dependencies read off the binary.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collect three values into a table file for Calvorine")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
      "orvantis asks for three values, one typed line each, and writes them\n"
      "to test.tbl in the current directory: a header, one line for each\n"
      "value and an empty last line, each ending in CR LF, the form that\n"
      "Calvorine's TABLE() command reads. It takes no options.")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvantis developers <maintainers@users.noreply.c-seed-c0f342e1.example>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()

include(CPack)
