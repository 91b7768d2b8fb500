# Run by CPack after it makes the FreeDOS package: makes it again from the
# same staged files with packaging/dos-zip.py, without the data descriptors
# that CPack's zips have and DOS's package tools cannot read, and
# reproducibly; and beside it SvarDOS's package of the same files,
# orvantis-VERSION.svp, with its source as orvantis-VERSION.zip, where
# CPack puts its packages (it copies there only those it made itself).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_ORVANTIS_PYTHON} ${CPACK_ORVANTIS_DOS_ZIP} package ${package}
                          ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_ORVANTIS_RELEASE_DATE}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CPACK_ORVANTIS_PYTHON} ${CPACK_ORVANTIS_DOS_ZIP} svardos
                          ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}.svp
                          ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_ORVANTIS_RELEASE_DATE}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
