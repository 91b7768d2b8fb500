// The DOS program's words for DOS's error codes: plain C++, so tested here
// rather than on a DOS machine.

#include <gtest/gtest.h>

#include <string>

#include "platform.h"

namespace {

struct ErrorText {
    PlatformError code;
    const char* text;
};

TEST(DosErrorText, KnownCodesInWordsAndOthersByNumber) {
    const ErrorText cases[] = {
        {0x01, "Invalid function"},
        {0x02, "File not found"},
        {0x03, "Path not found"},
        {0x04, "Too many open files"},
        {0x05, "Access denied"},
        {0x06, "Invalid handle"},
        {0x13, "Write protected"},
        {0x14, "Unknown unit"},
        {0x15, "Drive not ready"},
        {0x16, "Unknown command"},
        {0x17, "Data error"},
        {0x18, "Bad request structure length"},
        {0x19, "Seek error"},
        {0x1A, "Unknown media type"},
        {0x1B, "Sector not found"},
        {0x1C, "Printer out of paper"},
        {0x1D, "Write fault"},
        {0x1E, "Read fault"},
        {0x1F, "General failure"},
        {0x20, "Sharing violation"},
        {0x21, "Lock violation"},
        {0x22, "Invalid disk change"},
        {0x23, "FCB unavailable"},
        {0x24, "Sharing buffer overflow"},
        {0x26, "Out of input"},
        {0x27, "Disk full"},
        // Not in the list: between its codes, past them, and the largest.
        {0x07, "DOS error 7"},
        {0x25, "DOS error 37"},
        {0x53, "DOS error 83"},
        {0x54, "DOS error 84"},
        {0xFFFF, "DOS error 65535"},
    };
    for (const ErrorText& c : cases) EXPECT_EQ(std::string(platform_error_text(c.code)), c.text) << c.code;
}

}  // namespace
