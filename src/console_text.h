// Console text as Windows and DOS have it: each LF goes out as CR LF.
#pragma once

#include <cstddef>

// Writes `text` to the console handle `handle`, a chunk at a time, each LF
// as CR LF, through write_console_chunk.
void write_console_text(int handle, const char* text, std::size_t length);

// Each such platform's own write of one chunk, best effort: the console's
// failures are not looked at.
void write_console_chunk(int handle, const char* chunk, std::size_t length);
