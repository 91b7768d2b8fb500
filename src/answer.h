// Reading one answer: a typed line, cut to what the table file can hold.
#pragma once

#include <cstddef>

#include "platform.h"

// 49 bytes of answer and its terminating zero.
constexpr std::size_t answer_buffer_size = 50;
constexpr std::size_t answer_max_length = answer_buffer_size - 1;

// Standard input as the answers read it: a caller-owned buffer refilled
// from a file. Once `ended` is set, no more bytes are read.
struct AnswerInput {
    PlatformFile file;
    unsigned char* buffer;
    std::size_t capacity;
    // UTF-8 text: a long line is never cut inside a character. Otherwise
    // every byte is a character, and exactly 49 bytes are kept.
    bool text_is_utf8;
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;
};

// Reads the next line of `input` into `answer` and returns its length.
// A LF ends the line and a CR right before it is dropped; a 0x1A byte ends
// the input for good; so does end of file or a read error. Bytes past the
// 49th are read and thrown away; in UTF-8 text the cut never splits a
// character. With no input left, the answer is empty. `answer` is always
// zero-terminated, but may hold NUL bytes of its own: use the length.
std::size_t read_answer(AnswerInput& input, char (&answer)[answer_buffer_size]);
