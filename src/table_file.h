// The table file that Calvorine's TABLE() command reads: "test.tbl" in
// the current directory, five lines, each ending in CR LF.
#pragma once

#include <cstddef>

#include "platform.h"

extern const char table_file_name[];
const int table_file_value_count = 3;
// What a value line can hold of its answer, in bytes.
const std::size_t table_file_answer_max_length = 49;

// Each write hands its line to the system at once. Every operation returns
// 0, or the platform's error that tells why it failed. One file is written
// at a time, from its header on.

// Creates or empties the file.
PlatformError table_file_open(PlatformFile& table);
PlatformError table_file_write_header(PlatformFile table);
// `number` is 1 to table_file_value_count, and the answer, written as
// data, byte for byte, is at most table_file_answer_max_length bytes, as
// read_answer cuts it.
PlatformError table_file_write_value(PlatformFile table, int number, const char* answer, std::size_t length);
PlatformError table_file_write_closing_line(PlatformFile table);
// Fails where the file does not hold what was written alone, as when
// another run wrote it too.
PlatformError table_file_close(PlatformFile table);
