# Fails the build of the DOS program PROGRAM where it is larger than
# MAX_BYTES, and removes it, so that the next build does not take it.
file(SIZE ${PROGRAM} size)
if(size GREATER MAX_BYTES)
  file(REMOVE ${PROGRAM})
  message(FATAL_ERROR "${PROGRAM} is ${size} bytes, more than the ${MAX_BYTES} it may take")
endif()
