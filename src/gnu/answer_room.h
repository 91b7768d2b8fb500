// Found by answer.h in the g++ and clang builds, whose include path has
// this folder: tells GCC the room that read_answer writes into, so that a
// fortified build checks every copy into the answer at run time. clang
// ignores it.
#pragma once

[[gnu::access(write_only, 2, 3)]] std::size_t read_answer(AnswerInput& input, char* answer, std::size_t size);
