// Included ahead of every source by the g++ and clang builds: tells GCC
// the room that read_answer writes into, so that a fortified build checks
// every copy into the answer at run time. clang ignores it.
#pragma once

#include "../answer.h"

[[gnu::access(write_only, 2, 3)]] std::size_t read_answer(AnswerInput& input, char* answer, std::size_t size);
