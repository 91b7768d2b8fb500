// The table file that Calvorine's TABLE() command reads: "test.tbl" in
// the current directory, five lines, each ending in CR LF.
#pragma once

#include <cstddef>

#include "platform.h"

constexpr char table_file_name[] = "test.tbl";
constexpr int table_file_value_count = 3;

// Each operation writes its line to the file at once and returns 0, or
// the platform's error that tells why it failed.

// Creates or empties the file.
PlatformError table_file_open(PlatformFile& table);
PlatformError table_file_write_header(PlatformFile table);
// `number` is 1 to table_file_value_count and `length` at most
// answer_max_length; the answer is written as data, byte for byte.
PlatformError table_file_write_value(PlatformFile table, int number, const char* answer, std::size_t length);
PlatformError table_file_write_closing_line(PlatformFile table);
PlatformError table_file_close(PlatformFile table);
