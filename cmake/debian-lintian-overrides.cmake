# Run by CPack once the files are staged, before they are packed: puts the
# lintian override into the Debian package, and into nothing else.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(overrides ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_ORVANTIS_DATADIR}/lintian/overrides)
  file(MAKE_DIRECTORY ${overrides})
  file(COPY_FILE ${CPACK_ORVANTIS_LINTIAN_OVERRIDES} ${overrides}/orvantis)
endif()
