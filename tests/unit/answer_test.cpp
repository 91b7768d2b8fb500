#include "answer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> answers;  // three, in order
    // Where one-byte text (DOS code pages) keeps other answers: exactly 49
    // bytes of a long line. Empty when the answers are the same.
    std::vector<std::string> single_byte_answers = {};
};

std::string repeat(char byte, std::size_t count) { return std::string(count, byte); }

const std::vector<Case> cases = {
    {"plain lines", "a\nb\nc\n", {"a", "b", "c"}},
    {"empty lines", "\n\n\n", {"", "", ""}},
    {"CR LF line ends", "a\r\nb\r\nc\r\n", {"a", "b", "c"}},
    {"CR not before LF is data", "a\rb\n\r\r\n\r", {"a\rb", "\r", "\r"}},
    {"spaces and format characters", "  x  \n%s%n\\\n\t\n", {"  x  ", "%s%n\\", "\t"}},
    {"NUL and high bytes", "a\0b\n\xff\n\0\n"s, {"a\0b"s, "\xff", "\0"s}},
    {"Ctrl-Z ends the input",
     "ab\x1a"
     "cd\nef\n",
     {"ab", "", ""}},
    {"Ctrl-Z at a line start", "x\n\x1a\ny\n", {"x", "", ""}},
    {"fewer lines than prompts", "only\n", {"only", "", ""}},
    {"no input", "", {"", "", ""}},
    {"last line without LF", "a\nb", {"a", "b", ""}},
    {"last line a lone CR", "a\n\r", {"a", "\r", ""}},
    {"earlier answer does not leak", "a long first answer\n\nz\n", {"a long first answer", "", "z"}},
    {"49 bytes kept whole", repeat('x', 49) + "\ny\nz\n", {repeat('x', 49), "y", "z"}},
    {"long line cut at 49", repeat('x', 60) + "\ny\nz\n", {repeat('x', 49), "y", "z"}},
    {"49 bytes and CR LF", repeat('x', 49) + "\r\ny\n", {repeat('x', 49), "y", ""}},
    {"48 bytes and CR LF", repeat('x', 48) + "\r\ny\n", {repeat('x', 48), "y", ""}},
    {"CR as byte 49 of a long line", repeat('x', 48) + "\r\r\ny\n", {repeat('x', 48) + "\r", "y", ""}},
    {"Ctrl-Z in the cut-off part", repeat('x', 60) + "\x1ay\nz\n", {repeat('x', 49), "", ""}},
    {"long line at the end of input", repeat('x', 70), {repeat('x', 49), "", ""}},
    {"very long line", repeat('x', 300000) + "\ny\nz\n", {repeat('x', 49), "y", "z"}},
    {"2-byte character ending at 49", repeat('a', 47) + "\xc3\xa9\n", {repeat('a', 47) + "\xc3\xa9", "", ""}},
    {"2-byte character across 49",
     repeat('a', 48) + "\xc3\xa9\n",
     {repeat('a', 48), "", ""},
     {repeat('a', 48) + "\xc3", "", ""}},
    {"3-byte character across 49",
     repeat('a', 47) + "\xe2\x82\xac\n",
     {repeat('a', 47), "", ""},
     {repeat('a', 47) + "\xe2\x82", "", ""}},
    {"3-byte character from 49",
     repeat('a', 48) + "\xe2\x82\xac\n",
     {repeat('a', 48), "", ""},
     {repeat('a', 48) + "\xe2", "", ""}},
    {"4-byte character across 49",
     repeat('a', 46) + "\xf0\x9f\x98\x80\n",
     {repeat('a', 46), "", ""},
     {repeat('a', 46) + "\xf0\x9f\x98", "", ""}},
    {"character starting at 50", repeat('a', 49) + "\xc3\xa9\n", {repeat('a', 49), "", ""}},
    {"stray continuation at 50", repeat('a', 47) + "\xc3\xa9\xa9\n", {repeat('a', 47) + "\xc3\xa9", "", ""}},
    {"continuations without a lead",
     repeat('a', 46) + "\x80\x80\x80\x80\n",
     {repeat('a', 46) + "\x80\x80\x80", "", ""}},
};

// Standard input as a file holding `bytes`, read at most `capacity`
// bytes at a time, so that every chunk boundary gets its turn.
std::vector<std::string> read_three(const std::string& bytes, std::size_t capacity, bool text_is_utf8) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    std::rewind(file);

    std::vector<unsigned char> buffer(capacity);
    AnswerInput input{fileno(file), buffer.data(), capacity, text_is_utf8};
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) {
        char answer[answer_buffer_size];
        std::fill(std::begin(answer), std::end(answer), 'Z');  // stale bytes must not show
        const std::size_t length = read_answer(input, answer);
        EXPECT_LE(length, answer_max_length);
        EXPECT_EQ(answer[length], '\0');
        answers.emplace_back(answer, length);
    }
    std::fclose(file);
    return answers;
}

TEST(ReadAnswer, FollowsTheLineRulesAtEveryChunkSize) {
    for (const Case& c : cases) {
        for (std::size_t capacity : {1, 2, 3, 7, 50, 64 * 1024}) {
            SCOPED_TRACE(std::string(c.name) + ", reading " + std::to_string(capacity) + " bytes at a time");
            EXPECT_EQ(read_three(c.input, capacity, true), c.answers) << "UTF-8 text";
            const auto& single_byte = c.single_byte_answers.empty() ? c.answers : c.single_byte_answers;
            EXPECT_EQ(read_three(c.input, capacity, false), single_byte) << "one-byte text";
        }
    }
}

TEST(ReadAnswer, ReadErrorEndsTheInput) {
    unsigned char buffer[16];
    AnswerInput input{-1, buffer, sizeof buffer, true};  // every read fails with EBADF
    char answer[answer_buffer_size] = "stale";
    EXPECT_EQ(read_answer(input, answer), 0u);
    EXPECT_STREQ(answer, "");
    EXPECT_TRUE(input.ended);
}

TEST(ReadAnswer, NothingIsReadAfterCtrlZ) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1],
                    "a\x1a"
                    "b\n",
                    4),
              4);
    unsigned char buffer[1];  // Ctrl-Z comes before "b" in its own read
    AnswerInput input{fds[0], buffer, sizeof buffer, true};
    char answer[answer_buffer_size];
    EXPECT_EQ(read_answer(input, answer), 1u);
    EXPECT_EQ(read_answer(input, answer), 0u);
    char rest[4];
    EXPECT_EQ(read(fds[0], rest, sizeof rest), 2);  // "b\n" is still in the pipe
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
