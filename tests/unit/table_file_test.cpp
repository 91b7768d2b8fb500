#include "table_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string read_all(std::FILE* file) {
    // The writes through the descriptor left the shared offset at the end of the file.
    std::rewind(file);
    std::string bytes;
    char chunk[256];
    while (std::size_t count = std::fread(chunk, 1, sizeof chunk, file)) bytes.append(chunk, count);
    return bytes;
}

std::string table_with(const std::vector<std::string>& answers) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    const int table = fileno(file);
    EXPECT_EQ(table_file_write_header(table), 0);
    // Values are numbered from 1 but answers from 0, so the caller must pass at least
    // table_file_value_count strings.
    for (int number = 1; number <= table_file_value_count; ++number) {
        const std::string& answer = answers[number - 1];
        EXPECT_EQ(table_file_write_value(table, number, answer.data(), answer.size()), 0);
    }
    EXPECT_EQ(table_file_write_closing_line(table), 0);
    std::string bytes = read_all(file);
    std::fclose(file);
    return bytes;
}

TEST(TableFile, HasFiveCrLfLinesWithTheAnswersAsData) {
    const std::string header = "Values to be read into Calvorine:\r\n";
    const std::string long_answer(table_file_answer_max_length, 'x');
    // The s suffix keeps what follows a zero byte, where a plain literal would stop. An answer of
    // "\r" gives "\r\r\n", as nothing is escaped.
    struct Case {
        std::vector<std::string> answers;
        std::string body;  // the three value lines
    } cases[] = {
        {{"", "", ""}, "VALUE1:   \r\nVALUE2:   \r\nVALUE3:   \r\n"},
        {{"a", "b", "c"}, "VALUE1:   a\r\nVALUE2:   b\r\nVALUE3:   c\r\n"},
        {{"%s%n%d", "\\n\\", " x "}, "VALUE1:   %s%n%d\r\nVALUE2:   \\n\\\r\nVALUE3:    x \r\n"},
        {{"a\0b"s, "\r", "\xff"}, "VALUE1:   a\0b\r\nVALUE2:   \r\r\nVALUE3:   \xff\r\n"s},
        {{long_answer, "", long_answer},
         "VALUE1:   " + long_answer + "\r\nVALUE2:   \r\nVALUE3:   " + long_answer + "\r\n"},
    };
    for (const Case& c : cases) {
        const std::string bytes = table_with(c.answers);
        EXPECT_EQ(bytes, header + c.body + "\r\n");
        // The fixed part is 35 bytes of header, three value lines of 12 and a closing line of 2:
        // 73.
        EXPECT_EQ(bytes.size(), 73 + c.answers[0].size() + c.answers[1].size() + c.answers[2].size());
    }
}

TEST(TableFile, WriteFailureGivesTheReason) {
    // test.tbl as a link to /dev/full, in a folder of its own: every write
    // fails, and the device has nothing to sync.
    char folder[] = "/tmp/table_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const int back = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(chdir(folder), 0);
    ASSERT_EQ(symlink("/dev/full", "test.tbl"), 0);
    PlatformFile full;
    EXPECT_EQ(table_file_open(full), 0);
    EXPECT_EQ(table_file_write_header(full), ENOSPC);
    EXPECT_EQ(table_file_write_value(full, 2, "x", 1), ENOSPC);
    EXPECT_EQ(table_file_write_closing_line(full), ENOSPC);
    EXPECT_EQ(table_file_close(full), 0);
    EXPECT_EQ(unlink("test.tbl"), 0);
    EXPECT_EQ(fchdir(back), 0);
    EXPECT_EQ(rmdir(folder), 0);
    (void)close(back);
}

}  // namespace
