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
// The header's figure, checked as Open Watcom can, which has no
// static_assert: an array of -1 bytes does not compile.
typedef char
    max_length_is_the_lines_sum[table_file_max_length == sizeof header_line - 1 +
                                                             table_file_value_count * value_line_max_length +
                                                             sizeof closing_line - 1
                                    ? 1
                                    : -1];

// Each line is put after those written before it, in the record of what
// was written, and written from there: one write per line, straight to the
// system, so that a line is handed over whole and a failure is seen at the
// line that caused it. A line is in the record once it went.
char* next_line(TableFile& table) { return table.written + table.written_length; }

PlatformError write_line(TableFile& table, std::size_t length) {
    const PlatformError error = platform_write_file(table.file, next_line(table), length);
    if (error == 0) table.written_length += length;
    return error;
}

}  // namespace

PlatformError table_file_open(TableFile& table) {
    table.written_length = 0;
    return platform_create_file(table_file_name, table.file);
}

PlatformError table_file_write_header(TableFile& table) {
    std::memcpy(next_line(table), header_line, sizeof header_line - 1);
    return write_line(table, sizeof header_line - 1);
}

PlatformError table_file_write_value(TableFile& table, int number, const char* answer, std::size_t length) {
    char* line = next_line(table);
    std::memcpy(line, value_labels[number - 1], value_label_length);
    std::memcpy(line + value_label_length, answer, length);
    std::memcpy(line + value_label_length + length, line_end, line_end_length);
    return write_line(table, value_label_length + length + line_end_length);
}

PlatformError table_file_write_closing_line(TableFile& table) {
    std::memcpy(next_line(table), closing_line, sizeof closing_line - 1);
    return write_line(table, sizeof closing_line - 1);
}

PlatformError table_file_close(TableFile& table) {
    return platform_close_file(table.file, table.written, table.written_length);
}
