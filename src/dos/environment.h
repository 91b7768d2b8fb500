// The program's environment, which DOS keeps in a segment of its own.
#pragma once

#include <cstddef>

// Copies the value of the variable `name` into `value`, zero-terminated;
// false if there is none, it is empty, or it does not fit in `capacity`.
bool environment_value(const char* name, char* value, std::size_t capacity);
