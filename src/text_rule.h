// How the bytes of typed text make characters, which cutting a long answer
// must not split.
#pragma once

#include <cstddef>

enum Encoding {
    encoding_utf8,         // a lead byte's bit pattern tells its character's length
    encoding_single_byte,  // every byte is a character: DOS and Windows code pages such as 437 or 1252
    encoding_double_byte   // a lead byte and the byte after it make one character: 932, 936, 949, 950
};

struct TextRule {
    Encoding encoding;
    // With encoding_double_byte: the set of lead bytes (below); otherwise 0.
    const unsigned char* lead_bytes;
};

// A set of lead bytes: one bit for each byte value, bit `byte % 8` of
// `set[byte / 8]`.
const std::size_t lead_byte_set_size = 256 / 8;

inline void add_lead_byte(unsigned char* set, unsigned char byte) {
    set[byte / 8] = static_cast<unsigned char>(set[byte / 8] | 1u << (byte % 8));
}

inline bool is_lead_byte(const unsigned char* set, unsigned char byte) {
    return (set[byte / 8] >> (byte % 8) & 1) != 0;
}
