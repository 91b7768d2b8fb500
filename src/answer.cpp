#include "answer.h"

#include <cstring>

namespace {

const unsigned char line_feed = '\n';
const unsigned char carriage_return = '\r';
const unsigned char end_of_input_mark = 0x1A;  // Ctrl-Z
// Bytes scanned at a time: the scan for Ctrl-Z then finds what the scan
// for LF has just read still in the cache.
const std::size_t scan_window_size = 16384;  // 16 KiB

// Reads more of the input where the buffer is used up, and gives whether
// a byte then waits at input.start: false at the end of the input, or at
// a failed read (input.error), and from then on.
bool read_ahead(AnswerInput& input) {
    if (input.ended) return false;
    if (input.start < input.end) return true;
    std::size_t count = 0;
    const PlatformInput& source = input.source;
    input.error = platform_read(source.file, source.buffer, source.capacity, count);
    input.start = 0;
    input.end = count;
    input.ended = input.error != 0 || count == 0;
    return !input.ended;
}

// Skips the rest of a line that went on past its room: through its LF,
// or through a Ctrl-Z, which ends the input. A long line is scanned a
// window at a time.
void skip_line(AnswerInput& input) {
    while (read_ahead(input)) {
        const unsigned char* data = input.source.buffer + input.start;
        const std::size_t buffered = input.end - input.start;
        const std::size_t window = buffered < scan_window_size ? buffered : scan_window_size;
        const void* line_end = std::memchr(data, line_feed, window);
        const std::size_t line_bytes =
            line_end ? static_cast<std::size_t>(static_cast<const unsigned char*>(line_end) - data) : window;
        if (const void* mark = std::memchr(data, end_of_input_mark, line_bytes)) {
            input.start += static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - data) + 1;
            input.ended = true;
            return;
        }
        input.start += line_bytes;
        if (line_end) {
            ++input.start;
            return;
        }
    }
}

}  // namespace

PlatformError read_answer(AnswerInput& input, char* answer, std::size_t size, std::size_t& length) {
    const std::size_t max_length = size - 1;
    const unsigned char* const buffer = input.source.buffer;
    length = 0;
    // The line's bytes, one at a time, while they fit.
    while (read_ahead(input)) {
        const unsigned char byte = buffer[input.start++];
        if (byte == line_feed) {
            // A CR right before it is the line end's.
            if (length > 0 && answer[length - 1] == static_cast<char>(carriage_return)) --length;
            break;
        }
        if (byte == end_of_input_mark) {
            input.ended = true;
            break;
        }
        if (length < max_length) {
            answer[length++] = static_cast<char>(byte);
            continue;
        }
        // The room is full: a CR LF still ends the line where it is.
        if (byte == carriage_return && read_ahead(input) && buffer[input.start] == line_feed) {
            ++input.start;
            break;
        }
        // The line goes on past the room.
        skip_line(input);
        const TextRule& text = input.source.text_rule;
        length = text.cut_length(text, answer, length, byte);
        break;
    }
    answer[length] = '\0';
    return input.error;
}
