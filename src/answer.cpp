#include "answer.h"

#include <cstring>

namespace {

const unsigned char line_feed = '\n';
const unsigned char carriage_return = '\r';
const unsigned char end_of_input_mark = 0x1A;  // Ctrl-Z
// Bytes scanned at a time: the scan for Ctrl-Z then finds what the scan
// for LF has just read still in the cache.
const std::size_t scan_window_size = 16 * 1024;

bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes the character led by `byte` has, by its bit pattern;
// 1 for anything that does not lead a longer character.
std::size_t utf8_sequence_length(unsigned char byte) {
    if ((byte & 0xE0) == 0xC0) return 2;
    if ((byte & 0xF0) == 0xE0) return 3;
    if ((byte & 0xF8) == 0xF0) return 4;
    return 1;
}

// False at the end of the input, or when it cannot be read (input.error).
bool refill(AnswerInput& input) {
    std::size_t count = 0;
    const PlatformInput& source = input.source;
    input.error = platform_read(source.file, source.buffer, source.capacity, count);
    if (input.error != 0 || count == 0) return false;
    input.start = 0;
    input.end = count;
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
        const unsigned char byte = static_cast<unsigned char>(text[length - back]);
        if (is_utf8_continuation(byte)) continue;
        return utf8_sequence_length(byte) > back ? length - back : length;
    }
    return length;
}

// The length to keep of `length` bytes when the line goes on beyond them:
// shorter only when the last of them leads a two-byte character. Whether a
// byte leads or trails depends on all before it, so the scan starts at the
// line's start.
std::size_t double_byte_cut_length(const char* text, std::size_t length, const unsigned char* lead_bytes) {
    std::size_t at = 0;
    while (at < length) at += is_lead_byte(lead_bytes, static_cast<unsigned char>(text[at])) ? 2 : 1;
    return at > length ? length - 1 : length;
}

// The length to keep of a line cut after `length` bytes, `next` being the
// first byte beyond them.
std::size_t cut_length(const TextRule& text, const char* answer, std::size_t length, unsigned char next) {
    switch (text.encoding) {
        case encoding_utf8:
            return utf8_cut_length(answer, length, next);
        case encoding_double_byte:
            return double_byte_cut_length(answer, length, text.lead_bytes);
        case encoding_single_byte:
            break;
    }
    return length;
}

// What an answer holds so far: its length, and whether its line went on
// past its room, and with which byte.
struct Kept {
    std::size_t length;
    bool too_long;
    unsigned char first_excess_byte;
};

// Adds `count` bytes of the line to the answer, as many as its room of
// `max_length` takes.
void keep(char* answer, std::size_t max_length, Kept& kept, const unsigned char* bytes, std::size_t count) {
    if (kept.too_long || count == 0) return;
    const std::size_t room = max_length - kept.length;
    const std::size_t taken = count < room ? count : room;
    std::memcpy(answer + kept.length, bytes, taken);
    kept.length += taken;
    if (count > taken) {
        kept.too_long = true;
        kept.first_excess_byte = bytes[taken];
    }
}

}  // namespace

std::size_t read_answer(AnswerInput& input, char* answer, std::size_t size) {
    Kept kept;
    kept.length = 0;
    kept.too_long = false;
    kept.first_excess_byte = 0;
    const std::size_t max_length = size - 1;
    // A CR that ended the bytes read so far: the byte after it tells
    // whether it ends the line (a LF) or belongs to it.
    bool cr_held = false;

    while (!input.ended) {
        if (input.start == input.end && !refill(input)) {
            input.ended = true;
            break;
        }
        const unsigned char* data = input.source.buffer + input.start;
        const std::size_t buffered = input.end - input.start;
        const std::size_t available = buffered < scan_window_size ? buffered : scan_window_size;
        const unsigned char* stop =
            static_cast<const unsigned char*>(std::memchr(data, line_feed, available));
        const std::size_t before_line_feed = stop ? static_cast<std::size_t>(stop - data) : available;
        if (const void* mark = std::memchr(data, end_of_input_mark, before_line_feed)) {
            stop = static_cast<const unsigned char*>(mark);
        }
        const std::size_t line_bytes = stop ? static_cast<std::size_t>(stop - data) : available;
        const bool ends_at_line_feed = stop && *stop == line_feed;

        std::size_t count = line_bytes;
        if (cr_held && (count > 0 || !ends_at_line_feed)) keep(answer, max_length, kept, &carriage_return, 1);
        cr_held = false;
        if (count > 0 && data[count - 1] == carriage_return && (!stop || ends_at_line_feed)) {
            // The line end's CR, or one that ends what is buffered, which
            // waits for the byte after it.
            --count;
            cr_held = !stop;
        }
        keep(answer, max_length, kept, data, count);
        input.start += line_bytes;
        if (!stop) continue;

        input.start += 1;
        if (!ends_at_line_feed) input.ended = true;  // Ctrl-Z
        break;
    }
    if (cr_held) keep(answer, max_length, kept, &carriage_return, 1);  // the input ended after it

    std::size_t length = kept.length;
    if (kept.too_long) length = cut_length(input.source.text, answer, length, kept.first_excess_byte);
    answer[length] = '\0';
    return length;
}
