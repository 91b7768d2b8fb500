// How the bytes of typed text make characters, which cutting a long answer
// must not split.
#pragma once

enum class Encoding : unsigned char {
    utf8,         // a lead byte's bit pattern tells its character's length
    single_byte,  // every byte is a character: DOS and Windows code pages such as 437 or 1252
    double_byte,  // a lead byte and the byte after it make one character: code pages 932, 936, 949, 950
};

struct TextRule {
    Encoding encoding;
    // With double_byte: the set of lead bytes, bit `byte % 8` of
    // `lead_bytes[byte / 8]`; 32 bytes.
    const unsigned char* lead_bytes = nullptr;
};
