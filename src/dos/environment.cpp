#include "dos/environment.h"

#include "dos/services.h"

namespace {

// The environment is "NAME=value" entries, each ended by a zero byte,
// with an empty one after the last.
const unsigned short environment_max_size = 32 * 1024;

}  // namespace

bool environment_value(const char* name, char* value, std::size_t capacity) {
    if (program_prefix.environment == 0) return false;
    const unsigned char __far* at = dos::far_memory(program_prefix.environment, 0);
    const unsigned char __far* const end = at + environment_max_size;
    while (at < end && *at != 0) {
        const char* wanted = name;
        while (*wanted != '\0' && *at == static_cast<unsigned char>(*wanted)) ++at, ++wanted;
        if (*wanted == '\0' && *at == '=') {
            ++at;
            for (std::size_t length = 0; length < capacity; ++length, ++at) {
                value[length] = static_cast<char>(*at);
                if (value[length] == '\0') return length > 0;
            }
            return false;
        }
        while (at < end && *at != 0) ++at;  // the rest of another variable's entry
        ++at;
    }
    return false;
}
