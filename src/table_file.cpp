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
// The most that the file holds: its header, three value lines with the
// longest answers, and its closing line.
const std::size_t max_length =
    sizeof header_line - 1 + table_file_value_count * value_line_max_length + sizeof closing_line - 1;

// What was written to the file, which it must hold alone at its close.
// Each line is put after those before it here, and written from here: one
// write per line, straight to the system, so that a line is handed over
// whole and a failure is seen at the line that caused it. A line is in the
// record once it went.
char written[max_length];
std::size_t written_length;

char* next_line() { return written + written_length; }

PlatformError write_line(PlatformFile table, std::size_t length) {
    const PlatformError error = platform_write_file(table, next_line(), length);
    if (error == 0) written_length += length;
    return error;
}

}  // namespace

PlatformError table_file_open(PlatformFile& table) { return platform_create_file(table_file_name, table); }

// The header begins the file, and its record.
PlatformError table_file_write_header(PlatformFile table) {
    written_length = 0;
    std::memcpy(next_line(), header_line, sizeof header_line - 1);
    return write_line(table, sizeof header_line - 1);
}

PlatformError table_file_write_value(PlatformFile table, int number, const char* answer, std::size_t length) {
    char* line = next_line();
    std::memcpy(line, value_labels[number - 1], value_label_length);
    std::memcpy(line + value_label_length, answer, length);
    std::memcpy(line + value_label_length + length, line_end, line_end_length);
    return write_line(table, value_label_length + length + line_end_length);
}

PlatformError table_file_write_closing_line(PlatformFile table) {
    std::memcpy(next_line(), closing_line, sizeof closing_line - 1);
    return write_line(table, sizeof closing_line - 1);
}

PlatformError table_file_close(PlatformFile table) {
    return platform_close_file(table, written, written_length);
}
