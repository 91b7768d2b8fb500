// Where a helper's run ends, as the start-up has every program end; a
// helper has no file to close first.

#include "dos/services.h"

extern "C" void dos_end_run(unsigned char status) { dos_exit(status); }
