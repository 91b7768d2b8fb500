#include "table_file.h"

#include <cstring>

const char table_file_name[] = "test.tbl";

namespace {

// Line ends are written as CR LF bytes on every platform.
const char header_line[] = "Values to be read into Calvorine:\r\n";
const char closing_line[] = "\r\n";
const char line_end[] = "\r\n";
const char* const value_labels[table_file_value_count] = {"VALUE1:   ", "VALUE2:   ", "VALUE3:   "};
const std::size_t value_label_length = sizeof "VALUE1:   " - 1;
const std::size_t line_end_length = sizeof line_end - 1;
const std::size_t value_line_max_length = value_label_length + table_file_answer_max_length + line_end_length;

}  // namespace

// One write per line, straight to the system: a line is handed over whole,
// and a failure is seen at the line that caused it.

PlatformError table_file_open(PlatformFile& table) { return platform_create_file(table_file_name, table); }

PlatformError table_file_write_header(PlatformFile table) {
    return platform_write_file(table, header_line, sizeof header_line - 1);
}

PlatformError table_file_write_value(PlatformFile table, int number, const char* answer, std::size_t length) {
    char line[value_line_max_length];
    std::memcpy(line, value_labels[number - 1], value_label_length);
    std::memcpy(line + value_label_length, answer, length);
    std::memcpy(line + value_label_length + length, line_end, line_end_length);
    return platform_write_file(table, line, value_label_length + length + line_end_length);
}

PlatformError table_file_write_closing_line(PlatformFile table) {
    return platform_write_file(table, closing_line, sizeof closing_line - 1);
}

PlatformError table_file_close(PlatformFile table) { return platform_close_file(table); }
