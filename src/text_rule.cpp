// The cuts of text whose characters take more than one byte, which the
// POSIX and Windows programs read; DOS text has a byte a character.

#include "text_rule.h"

namespace {

bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes the character led by `byte` has, by its bit pattern;
// 1 for anything that does not lead a longer character.
std::size_t utf8_sequence_length(unsigned char byte) {
    if ((byte & 0xE0) == 0xC0) return 2;
    if ((byte & 0xF0) == 0xE0) return 3;
    if ((byte & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

// Shorter only when `next` continues a UTF-8 character that begins within
// the `length` bytes.
std::size_t utf8_cut_length(const TextRule&, const char* text, std::size_t length, unsigned char next) {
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

// Shorter only when the last of the `length` bytes leads a two-byte
// character. Whether a byte leads or trails depends on all before it, so
// the scan starts at the line's start.
std::size_t double_byte_cut_length(const TextRule& rule, const char* text, std::size_t length,
                                   unsigned char) {
    std::size_t at = 0;
    while (at < length) at += is_lead_byte(rule.lead_bytes, static_cast<unsigned char>(text[at])) ? 2 : 1;
    return at > length ? length - 1 : length;
}
