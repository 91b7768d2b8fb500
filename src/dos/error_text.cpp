// DOS's error codes in DOS's own words.

#include <cstring>

#include "platform.h"

namespace {

// The codes that calls on files can give, and those of critical errors,
// which the program reports in their place, DOS 3's extended errors among
// them; any other (a network's) is told by its number. Each text is led by
// its code, as a byte in a three-digit octal escape (which, unlike a hex
// one, cannot run on into the text), and ended by a zero byte; an empty
// text ends the list. Kept as one string: a table of codes and pointers
// would take three bytes more a code, and the program must fit in 4 KiB.
const char error_texts[] =
    "\001Invalid function\0"
    "\002File not found\0"
    "\003Path not found\0"
    "\004Too many open files\0"
    "\005Access denied\0"
    "\006Invalid handle\0"
    "\023Write protected\0"
    "\024Unknown unit\0"
    "\025Drive not ready\0"
    "\026Unknown command\0"
    "\027Data error\0"
    "\030Bad request structure length\0"
    "\031Seek error\0"
    "\032Unknown media type\0"
    "\033Sector not found\0"
    "\034Printer out of paper\0"
    "\035Write fault\0"
    "\036Read fault\0"
    "\037General failure\0"
    "\040Sharing violation\0"
    "\041Lock violation\0"
    "\042Invalid disk change\0"
    "\043FCB unavailable\0"
    "\044Sharing buffer overflow\0"
    "\046Out of input\0"
    "\047Disk full\0"
    "\376File was written by another process\0";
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
