// How the bytes of typed text make characters, which cutting a long answer
// must not split.
#pragma once

#include <cstddef>

struct TextRule;

// The length to keep of an answer cut after `length` bytes of `text`,
// `next` being the first byte beyond them, by the text rule `rule`:
// shorter only where the cut would split a character. A function that
// each platform names, not a kind to switch on: the DOS program, whose
// text has a byte a character, then links no other cut (240 bytes less).
typedef std::size_t (*CutLength)(const TextRule& rule, const char* text, std::size_t length,
                                 unsigned char next);

struct TextRule {
    CutLength cut_length;
    // With double_byte_cut_length: the set of lead bytes (below); otherwise 0.
    const unsigned char* lead_bytes;
};

// Every byte is a character: DOS and Windows code pages such as 437 or
// 1252.
inline std::size_t single_byte_cut_length(const TextRule&, const char*, std::size_t length, unsigned char) {
    return length;
}
// A lead byte's bit pattern tells its character's length (text_rule.cpp).
std::size_t utf8_cut_length(const TextRule& rule, const char* text, std::size_t length, unsigned char next);
// A lead byte and the byte after it make one character: code pages 932,
// 936, 949 and 950 (text_rule.cpp).
std::size_t double_byte_cut_length(const TextRule& rule, const char* text, std::size_t length,
                                   unsigned char next);

// A set of lead bytes: one bit for each byte value, bit `byte % 8` of
// `set[byte / 8]`.
const std::size_t lead_byte_set_size = 256 / 8;

inline void add_lead_byte(unsigned char* set, unsigned char byte) {
    set[byte / 8] = static_cast<unsigned char>(set[byte / 8] | 1u << (byte % 8));
}

inline bool is_lead_byte(const unsigned char* set, unsigned char byte) {
    return (set[byte / 8] >> (byte % 8) & 1) != 0;
}
