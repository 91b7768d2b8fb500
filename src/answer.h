// Reading one answer: a typed line, cut to the room the caller has for it.
#pragma once

#include <cstddef>

#include "platform.h"

// Standard input as the answers read it: the source, whose caller-owned
// buffer holds the bytes from `start` to `end` not yet read. Once `ended`
// is set (at the end of the input, a Ctrl-Z or a failed read, which
// `error` keeps), nothing more is read.
struct AnswerInput {
    // The source is assigned, not initialised: Open Watcom initialises a
    // struct member by calling a copy constructor of its own making.
    explicit AnswerInput(const PlatformInput& from) : start(0), end(0), ended(false), error(0) {
        source = from;
    }

    PlatformInput source;
    std::size_t start;
    std::size_t end;
    bool ended;
    PlatformError error;
};

// Reads the next line of `input` into `answer`, which has room for `size`
// bytes, and sets `length` to its length: at most `size - 1`, then a
// terminating zero. A LF ends the line and a CR right before it is
// dropped; a 0x1A byte ends the input for good; so does end of file. Bytes
// past the room are read and thrown away, and the cut never splits a
// character of the input's text rule. With no input left, the answer is
// empty. The answer may hold NUL bytes of its own: use the length.
// Returns 0, or the failure of a read, which ends the input (and is given
// again by every later call); the line is then not to be used.
PlatformError read_answer(AnswerInput& input, char* answer, std::size_t size, std::size_t& length);
