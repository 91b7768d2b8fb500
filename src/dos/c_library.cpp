// What the program needs of a C library, which DOS does not have. The
// compiler also calls memcpy for copies of its own.

#include <cstring>

extern "C" {

void* memchr(const void* bytes, int byte, size_t count) {
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    for (; count > 0; ++at, --count) {
        if (*at == static_cast<unsigned char>(byte)) return const_cast<unsigned char*>(at);
    }
    return 0;
}

void* memcpy(void* to, const void* from, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(to);
    const unsigned char* in = static_cast<const unsigned char*>(from);
    while (count-- > 0) *out++ = *in++;
    return to;
}

size_t strlen(const char* text) {
    const char* end = text;
    while (*end != '\0') ++end;
    return static_cast<size_t>(end - text);
}
}
