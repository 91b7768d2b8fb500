// The table file that Calvorine's TABLE() command reads: "test.tbl" in
// the current directory, five lines, each ending in CR LF.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr char table_file_name[] = "test.tbl";
constexpr int table_file_value_count = 3;

// Each operation writes its line to the file at once and returns 0, or
// the errno value that tells why it failed.

// Creates or empties the file; nullptr, with errno set, if it cannot.
std::FILE* table_file_open();
int table_file_write_header(std::FILE* table);
// `number` is 1 to table_file_value_count and `length` at most
// answer_max_length; the answer is written as data, byte for byte.
int table_file_write_value(std::FILE* table, int number, const char* answer, std::size_t length);
int table_file_write_closing_line(std::FILE* table);
int table_file_close(std::FILE* table);
