// Reading one answer: a typed line, cut to the room the caller has for it.
#pragma once

#include <cstddef>

#include "platform.h"

// Standard input as the answers read it: a caller-owned buffer refilled
// from a file. Once `ended` is set, no more bytes are read.
struct AnswerInput {
    PlatformInput source;
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;
};

// Reads the next line of `input` into `answer`, which has room for `size`
// bytes, and returns its length: at most `size - 1`, then a terminating
// zero. A LF ends the line and a CR right before it is dropped; a 0x1A byte
// ends the input for good; so does end of file or a read error. Bytes past
// the room are read and thrown away, and the cut never splits a character
// of the input's text rule. With no input left, the answer is empty. The
// answer may hold NUL bytes of its own: use the length. The attribute
// tells GCC the room, so that a fortified build checks every copy into it.
[[gnu::access(write_only, 2, 3)]] std::size_t read_answer(AnswerInput& input, char* answer, std::size_t size);
