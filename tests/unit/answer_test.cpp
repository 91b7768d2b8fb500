/*
 * Checks read_answer by handing it real descriptors (temporary files, a pipe, a socket pair) and
 * comparing successive answers with expected text. The reader object carries unread input from one
 * call to the next, so answers must be asked for in order and a new source needs a new reader.
 * Table-driven cases and the double-byte cases go through read_three, which varies the read size;
 * the remaining reader tests set up their own descriptor to control errors, packet sizes or what
 * stays unread. A separate test covers the lead-byte set on which the double-byte rule depends.
 */
#include "answer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "table_file.h"

namespace {

struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> answers;              // three, in order
    std::vector<std::string> single_byte_answers;  // what one-byte text gives
};

// The shared table of answer cases, as tests/expected.py writes it for
// this test: a line a case, its eight fields in hex, "-" for an empty one.
std::vector<Case> read_cases() {
    std::ifstream file(ORVANTIS_ANSWER_CASES);
    // A failed EXPECT does not stop the function, and ASSERT cannot be used where a value is
    // returned; an unreadable file therefore yields no lines and also fails the emptiness check
    // below.
    EXPECT_TRUE(file) << "cannot read " << ORVANTIS_ANSWER_CASES;
    std::vector<Case> cases;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string hex; words >> hex;) {
            std::string bytes;
            // Two digits make one byte, so "610A" becomes 'a' and LF. A "-" skips the loop but
            // still pushes an empty string, which keeps the later fields in their places.
            for (std::size_t at = 0; hex != "-" && at + 1 < hex.size(); at += 2) {
                bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
            }
            fields.push_back(bytes);
        }
        EXPECT_EQ(fields.size(), 8u) << line;
        // The iterator ranges below reach eight fields in, so a malformed line must be dropped
        // after it is reported.
        if (fields.size() != 8) continue;
        // Fields 0 and 1 are the name and input, 2 to 4 the UTF-8 answers, and 5 to 7 the one-byte
        // answers.
        cases.push_back({fields[0],
                         fields[1],
                         {fields.begin() + 2, fields.begin() + 5},
                         {fields.begin() + 5, fields.end()}});
    }
    // Without this, an empty table would let the test that loops over it pass having compared
    // nothing.
    EXPECT_FALSE(cases.empty());
    return cases;
}

std::string repeat(char byte, std::size_t count) { return std::string(count, byte); }

std::string pairs(const char* pair, std::size_t count) {
    std::string text;
    while (count-- > 0) text += pair;
    return text;
}

// Standard input as a file holding `bytes`, read at most `capacity`
// bytes at a time, so that every chunk boundary gets its turn.
std::vector<std::string> read_three(const std::string& bytes, std::size_t capacity, TextRule text) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // The reader uses the descriptor, not the stream: bytes still in the stream's buffer would be
    // missed, and the file offset must be back at the start.
    std::fflush(file);
    std::rewind(file);

    std::vector<unsigned char> buffer(capacity);
    // The reader works in this buffer across all three calls, so both are declared outside the
    // loop.
    AnswerInput input{{fileno(file), buffer.data(), capacity, text}};
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) {
        char answer[table_file_answer_max_length + 1];
        std::fill(std::begin(answer), std::end(answer), 'Z');  // stale bytes must not show
        std::size_t length = 0;
        EXPECT_EQ(read_answer(input, answer, sizeof answer, length), 0) << "the end of a file is no error";
        EXPECT_LE(length, table_file_answer_max_length);
        EXPECT_EQ(answer[length], '\0');
        // Building the string from the length keeps a NUL byte inside an answer, which would
        // otherwise end the comparison early.
        answers.emplace_back(answer, length);
    }
    std::fclose(file);
    return answers;
}

// A size of 1 puts a boundary between any two bytes, 50 is one more than the 49 an answer can
// hold, and 64 KiB takes a short input in one read.
constexpr std::size_t chunk_sizes[] = {1, 2, 3, 7, 50, 64 * 1024};

TEST(ReadAnswer, FollowsTheLineRulesAtEveryChunkSize) {
    for (const Case& c : read_cases()) {
        for (std::size_t capacity : chunk_sizes) {
            SCOPED_TRACE(c.name + ", reading " + std::to_string(capacity) + " bytes at a time");
            EXPECT_EQ(read_three(c.input, capacity, {utf8_cut_length, nullptr}), c.answers) << "UTF-8 text";
            EXPECT_EQ(read_three(c.input, capacity, {single_byte_cut_length, nullptr}), c.single_byte_answers)
                << "one-byte text";
        }
    }
}

// Code page 932's lead bytes: 81h-9Fh and E0h-FCh. Its trail bytes
// (40h-FCh) can be lead bytes too, so only a scan from the line's start
// tells which a byte is.
TextRule shift_jis() {
    // The returned rule points to this set, so it must outlive the call. Static storage starts it
    // zeroed, and filling it again on later calls changes nothing.
    static unsigned char lead_bytes[lead_byte_set_size];
    for (unsigned byte = 0; byte < 256; ++byte) {
        if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) {
            add_lead_byte(lead_bytes, static_cast<unsigned char>(byte));
        }
    }
    return {double_byte_cut_length, lead_bytes};
}

TEST(LeadByteSet, HoldsWhatIsAddedAndNothingElse) {
    for (unsigned added = 0; added < 256; ++added) {
        // A fresh zeroed set for each value means that a byte found in it can only come from the
        // two additions below.
        unsigned char set[lead_byte_set_size] = {};
        add_lead_byte(set, static_cast<unsigned char>(added));
        add_lead_byte(set, static_cast<unsigned char>(added));  // twice is once
        for (unsigned byte = 0; byte < 256; ++byte) {
            EXPECT_EQ(is_lead_byte(set, static_cast<unsigned char>(byte)), byte == added)
                << "byte " << byte << " in the set of " << added;
        }
    }
}

TEST(ReadAnswer, NeverSplitsADoubleByteCharacter) {
    // With 49 bytes of room, 48 letters and a pair need 50, so the pair is dropped whole. A lead
    // byte before CR LF is kept, since the line is 49 bytes once its ending is removed; before a
    // lone CR it pairs with the CR and goes. Thirty pairs keep 24, or 48 bytes. One literal is
    // split before "A" because a hex escape would take that letter as another digit.
    const struct {
        const char* name;
        std::string input;
        std::string answer;
    } cases[] = {
        {"pair ending at byte 49", repeat('a', 47) + "\x82\xa0\n", repeat('a', 47) + "\x82\xa0"},
        {"pair across the cut", repeat('a', 48) + "\x82\xa0\n", repeat('a', 48)},
        {"lead byte 49 after a pair of lead bytes", repeat('a', 46) + "\x82\x82\x82\xa0\n",
         repeat('a', 46) + "\x82\x82"},
        {"lead-range trail byte at 49",
         repeat('a', 47) + "\x82\x82"
                           "A\n",
         repeat('a', 47) + "\x82\x82"},
        {"lead byte last on a short line", repeat('a', 48) + "\x82\n", repeat('a', 48) + "\x82"},
        {"lead byte 49 before a CR LF", repeat('a', 48) + "\x82\r\n", repeat('a', 48) + "\x82"},
        {"lead byte 49 before a lone CR", repeat('a', 48) + "\x82\rb\n", repeat('a', 48)},
        {"one-byte characters", repeat('a', 60) + "\n", repeat('a', 49)},
        {"pairs only, of lead bytes", pairs("\x82\x82", 30) + "\n", pairs("\x82\x82", 24)},
        {"pairs only, with trail bytes below the leads", pairs("\x81\x40", 30) + "\n", pairs("\x81\x40", 24)},
        {"one-byte katakana at 49", repeat('a', 48) + "\xb1\xb1\n", repeat('a', 48) + "\xb1"},
    };
    for (const auto& c : cases) {
        for (std::size_t capacity : chunk_sizes) {
            SCOPED_TRACE(std::string(c.name) + ", reading " + std::to_string(capacity) + " bytes at a time");
            // The two empty answers show that the tail of a cut line is discarded and does not
            // come back as the next answer.
            EXPECT_EQ(read_three(c.input, capacity, shift_jis()),
                      (std::vector<std::string>{c.answer, "", ""}));
        }
    }
}

TEST(ReadAnswer, KeepsToTheRoomItIsGiven) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("abcdefgh\nxy\n", file);
    // Rewinding also writes out the stream's buffered text, so the descriptor sees both lines from
    // the start.
    std::rewind(file);
    unsigned char buffer[16];
    AnswerInput input{{fileno(file), buffer, sizeof buffer, {utf8_cut_length, nullptr}}};
    // Room for three characters and the terminating NUL: "defgh" is skipped, and the next call
    // starts at "xy".
    char answer[4];
    std::size_t length = 0;
    EXPECT_EQ(read_answer(input, answer, sizeof answer, length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(answer, "abc");
    EXPECT_EQ(read_answer(input, answer, sizeof answer, length), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_STREQ(answer, "xy");
    std::fclose(file);
}

TEST(ReadAnswer, ReadErrorEndsTheInputAndIsTold) {
    unsigned char buffer[16];
    AnswerInput input{
        {-1, buffer, sizeof buffer, {utf8_cut_length, nullptr}}};  // every read fails with EBADF
    char answer[table_file_answer_max_length + 1] = "stale";
    // The nonzero length and the stale text show that a failed read still resets both outputs.
    std::size_t length = 1;
    EXPECT_EQ(read_answer(input, answer, sizeof answer, length), EBADF);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(answer, "");
    EXPECT_EQ(read_answer(input, answer, sizeof answer, length), EBADF) << "told again, and nothing read";
}

TEST(ReadAnswer, NothingIsReadAfterCtrlZ) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    ASSERT_EQ(write(fds[1],
                    "a\x1a"
                    "b\n",
                    4),
              4);
    unsigned char buffer[1];  // Ctrl-Z comes before "b" in its own read
    AnswerInput input{{fds[0], buffer, sizeof buffer, {utf8_cut_length, nullptr}}};
    char answer[table_file_answer_max_length + 1];
    std::size_t length = 0;
    EXPECT_EQ(read_answer(input, answer, sizeof answer, length), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(read_answer(input, answer, sizeof answer, length), 0);
    EXPECT_EQ(length, 0u);
    char rest[4];
    // A count of 2 proves that the second call took nothing from the pipe; one more one-byte read
    // would have left only the LF.
    EXPECT_EQ(read(fds[0], rest, sizeof rest), 2);  // "b\n" is still in the pipe
    close(fds[0]);
    close(fds[1]);
}

TEST(ReadAnswer, SkipsALongLineOnlyThroughWhatTheLastReadGave) {
    // Reads of 110, 60 and 6 bytes, one packet each: the second, shorter
    // read leaves the first's line feed at 100 further on in the buffer,
    // which the skip of the long second line must not take for its end.
    int fds[2];
    // Sequenced packets keep their boundaries, so one read returns one packet even where the
    // buffer has room for more; a pipe or stream could join them.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    const std::string reads[] = {repeat('a', 99) + "\n" + repeat('b', 10), repeat('b', 60), "bbb\nc\n"};
    for (const std::string& bytes : reads)
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    // Larger than the longest packet, 110 bytes, because the part of a packet that does not fit in
    // a read is lost.
    unsigned char buffer[128];
    AnswerInput input{{fds[0], buffer, sizeof buffer, {utf8_cut_length, nullptr}}};
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) {
        char answer[table_file_answer_max_length + 1];
        std::size_t length = 0;
        EXPECT_EQ(read_answer(input, answer, sizeof answer, length), 0);
        answers.emplace_back(answer, length);
    }
    // The second line is 10 + 60 + 3 = 73 bytes, cut to 49. Stopping its skip at the stale line
    // feed would make the third answer start with leftover "b" bytes instead of "c".
    EXPECT_EQ(answers, (std::vector<std::string>{repeat('a', 49), repeat('b', 49), "c"}));
    close(fds[0]);
}

}  // namespace
