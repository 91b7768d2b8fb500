#include "table_file.h"

#include <cerrno>
#include <cstring>

#include "answer.h"

namespace {

// Line ends are written as CR LF bytes on every platform.
constexpr char header_line[] = "Values to be read into Calvorine:\r\n";
constexpr char closing_line[] = "\r\n";
constexpr char line_end[] = "\r\n";
constexpr const char* value_labels[table_file_value_count] = {"VALUE1:   ", "VALUE2:   ", "VALUE3:   "};
constexpr std::size_t value_label_length = sizeof "VALUE1:   " - 1;
constexpr std::size_t line_end_length = sizeof line_end - 1;
constexpr std::size_t value_line_max_length = value_label_length + answer_max_length + line_end_length;

int failure_reason() { return errno != 0 ? errno : EIO; }

// One fwrite per line: the stream is unbuffered, so a line is handed to
// the system whole, and a failure is seen at the line that caused it.
int write_line(std::FILE* table, const char* line, std::size_t length) {
    errno = 0;
    return std::fwrite(line, 1, length, table) == length ? 0 : failure_reason();
}

}  // namespace

std::FILE* table_file_open() {
    std::FILE* table = std::fopen(table_file_name, "wb");
    if (table != nullptr) std::setvbuf(table, nullptr, _IONBF, 0);
    return table;
}

int table_file_write_header(std::FILE* table) {
    return write_line(table, header_line, sizeof header_line - 1);
}

int table_file_write_value(std::FILE* table, int number, const char* answer, std::size_t length) {
    char line[value_line_max_length];
    std::memcpy(line, value_labels[number - 1], value_label_length);
    std::memcpy(line + value_label_length, answer, length);
    std::memcpy(line + value_label_length + length, line_end, line_end_length);
    return write_line(table, line, value_label_length + length + line_end_length);
}

int table_file_write_closing_line(std::FILE* table) {
    return write_line(table, closing_line, sizeof closing_line - 1);
}

int table_file_close(std::FILE* table) {
    errno = 0;
    return std::fclose(table) == 0 ? 0 : failure_reason();
}
