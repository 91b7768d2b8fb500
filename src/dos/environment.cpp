#include "dos/environment.h"

#include "dos/services.h"

namespace {

// The environment is "NAME=value" entries, each ended by a zero byte,
// with an empty one after the last.
typedef const unsigned char __far* Environment;
const unsigned short environment_max_size = 32 * 1024;

// The offset of the zero byte that ends the entry at `at`.
unsigned short entry_end(Environment environment, unsigned short at) {
    while (at < environment_max_size && environment[at] != 0) ++at;
    return at;
}

// The offset of the value of the entry at `at` if it is "name=value";
// 0 (never a value's offset) if it is another variable's.
unsigned short value_offset(Environment environment, unsigned short at, const char* name) {
    for (; *name != '\0'; ++name, ++at) {
        if (environment[at] != static_cast<unsigned char>(*name)) return 0;
    }
    return environment[at] == '=' ? static_cast<unsigned short>(at + 1) : 0;
}

}  // namespace

bool environment_value(const char* name, char* value, std::size_t capacity) {
    if (program_prefix.environment == 0) return false;
    const Environment environment = dos::far_memory(program_prefix.environment, 0);
    for (unsigned short at = 0; at < environment_max_size && environment[at] != 0;
         at = static_cast<unsigned short>(entry_end(environment, at) + 1)) {
        const unsigned short from = value_offset(environment, at, name);
        if (from == 0) continue;
        for (std::size_t length = 0; length < capacity; ++length) {
            value[length] = static_cast<char>(environment[from + length]);
            if (value[length] == '\0') return length > 0;
        }
        return false;
    }
    return false;
}
