# Run after wpp (cmake -DDEPFILE=... -DSOURCE=... -P): wpp's dependency
# file names the source by its name alone, which make would look for in
# the build folder, and never find; this puts in its full path.
file(READ ${DEPFILE} dependencies)
get_filename_component(name ${SOURCE} NAME)
string(REPLACE " : ${name} " " : ${SOURCE} " dependencies "${dependencies}")
file(WRITE ${DEPFILE} "${dependencies}")
