#include "answer.h"

#include <cstring>

namespace {

constexpr unsigned char line_feed = '\n';
constexpr unsigned char carriage_return = '\r';
constexpr unsigned char end_of_input_mark = 0x1A;  // Ctrl-Z
// Bytes scanned at a time: the scan for Ctrl-Z then finds what the scan
// for LF has just read still in the cache.
constexpr std::size_t scan_window_size = 16 * 1024;

bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes the character led by `byte` has, by its bit pattern;
// 1 for anything that does not lead a longer character.
std::size_t utf8_sequence_length(unsigned char byte) {
    if ((byte & 0xE0) == 0xC0) return 2;
    if ((byte & 0xF0) == 0xE0) return 3;
    if ((byte & 0xF8) == 0xF0) return 4;
    return 1;
}

bool refill(AnswerInput& input) {
    const long count = platform_read(input.file, input.buffer, input.capacity);
    if (count <= 0) return false;  // end of file, or a read error
    input.start = 0;
    input.end = static_cast<std::size_t>(count);
    return true;
}

// The length to keep of `length` bytes when `next` is the first byte
// beyond them: shorter only when `next` continues a UTF-8 character
// that begins within them.
std::size_t utf8_cut_length(const char* text, std::size_t length, unsigned char next) {
    if (!is_utf8_continuation(next)) return length;
    // A character is at most 4 bytes long, so its lead byte is at most
    // three bytes before `next`.
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        const auto byte = static_cast<unsigned char>(text[length - back]);
        if (is_utf8_continuation(byte)) continue;
        return utf8_sequence_length(byte) > back ? length - back : length;
    }
    return length;
}

}  // namespace

std::size_t read_answer(AnswerInput& input, char (&answer)[answer_buffer_size]) {
    std::size_t length = 0;
    bool too_long = false;
    unsigned char first_excess_byte = 0;

    while (!input.ended) {
        if (input.start == input.end && !refill(input)) {
            input.ended = true;
            break;
        }
        const unsigned char* data = input.buffer + input.start;
        const std::size_t buffered = input.end - input.start;
        const std::size_t available = buffered < scan_window_size ? buffered : scan_window_size;
        const auto* stop = static_cast<const unsigned char*>(std::memchr(data, line_feed, available));
        const std::size_t before_line_feed = stop ? static_cast<std::size_t>(stop - data) : available;
        if (const void* mark = std::memchr(data, end_of_input_mark, before_line_feed)) {
            stop = static_cast<const unsigned char*>(mark);
        }
        const std::size_t line_bytes = stop ? static_cast<std::size_t>(stop - data) : available;

        if (!too_long) {
            const std::size_t room = answer_max_length - length;
            const std::size_t kept = line_bytes < room ? line_bytes : room;
            std::memcpy(answer + length, data, kept);
            length += kept;
            if (line_bytes > room) {
                too_long = true;
                first_excess_byte = data[room];
            }
        }
        input.start += line_bytes;
        if (!stop) continue;

        input.start += 1;
        if (*stop == end_of_input_mark) {
            input.ended = true;
        } else if (!too_long && length > 0 && answer[length - 1] == carriage_return) {
            --length;  // CR LF line end
        }
        break;
    }

    if (too_long && input.text_is_utf8) length = utf8_cut_length(answer, length, first_excess_byte);
    answer[length] = '\0';
    return length;
}
