// DOS's error codes in DOS's own words.

#include <cstring>

#include "platform.h"

namespace {

// The codes that calls on files can give, and those of critical errors,
// which the program reports in their place; any other is told by its
// number. Each text is led by its code, as a byte, and ended by a zero
// byte; an empty text ends the list. Kept as one string: a table of codes
// and pointers would take three bytes more a code, and the program must
// fit in 3.5 KiB.
const char error_texts[] =
    "\x02"
    "File not found\0"
    "\x03Path not found\0"
    "\x04Too many open files\0"
    "\x05"
    "Access denied\0"
    "\x06Invalid handle\0"
    "\x13Write protected\0"
    "\x14Unknown unit\0"
    "\x15"
    "Drive not ready\0"
    "\x16Unknown command\0"
    "\x17"
    "Data error\0"
    "\x18"
    "Bad request structure length\0"
    "\x19Seek error\0"
    "\x1AUnknown media type\0"
    "\x1BSector not found\0"
    "\x1CPrinter out of paper\0"
    "\x1DWrite fault\0"
    "\x1ERead fault\0"
    "\x1FGeneral failure\0"
    "\x20Sharing violation\0"
    "\x21Lock violation\0"
    "\x27"
    "Disk full\0";
const char unknown_error_prefix[] = "DOS error ";
const int decimal_digits = 5;  // of a 16-bit code

}  // namespace

const char* platform_error_text(PlatformError error) {
    for (const char* entry = error_texts; *entry != '\0'; entry += std::strlen(entry) + 1) {
        if (static_cast<unsigned char>(*entry) == error) return entry + 1;
    }
    // "DOS error 83": the prefix, then the number's digits.
    static char text[sizeof unknown_error_prefix + decimal_digits];
    char* at = text + sizeof text - 1;
    *at = '\0';
    unsigned value = static_cast<unsigned short>(error);
    do *--at = static_cast<char>('0' + value % 10);
    while ((value /= 10) > 0);
    at -= sizeof unknown_error_prefix - 1;
    std::memcpy(at, unknown_error_prefix, sizeof unknown_error_prefix - 1);
    return at;
}
