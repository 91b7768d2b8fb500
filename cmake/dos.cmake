# Builds the DOS program, orvantis.com, for DOS 2.0 or later on any PC from
# the 8088 on: 8086 code, compiled and linked by Open Watcom v2's tools
# (cmake/watcom.cmake), whose folder is the cache entry ORVANTIS_WATCOM_DIR.
set(CMAKE_SYSTEM_NAME DOS)  # CMake then sets DOS
set(CMAKE_SYSTEM_PROCESSOR i86)
