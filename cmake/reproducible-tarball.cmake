# Run by CPack after it makes the tarball: makes it again from the same
# files, reproducibly, which CPack's archives are not: names sorted, owner
# and group 0, modes without the umask, times at SOURCE_DATE_EPOCH, and no
# name or time in the gzip header.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(mtime --mtime=@$ENV{SOURCE_DATE_EPOCH} --clamp-mtime)
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mode=u+rwX,go=rX ${mtime}
            --directory=${CPACK_TEMPORARY_DIRECTORY} ${CPACK_ORVANTIS_FOLDER}
    COMMAND gzip -9n
    OUTPUT_FILE ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
