// Feeds arbitrary bytes to the answer reader as standard input, writes the
// three answers to a table file in memory, and checks both against a
// plain model of the line rules.
//
// The first input byte chooses how many bytes each read may return, so
// that lines fall across read boundaries everywhere, and with its top bit
// whether the text is one-byte (DOS) rather than UTF-8; the rest is the
// input.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer.h"
#include "table_file.h"

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::size_t encoded_length(unsigned char lead) {
    return lead >= 0xF0 && lead < 0xF8   ? 4
           : lead >= 0xE0 && lead < 0xF0 ? 3
           : lead >= 0xC0 && lead < 0xE0 ? 2
                                         : 1;
}

// The answers that the rules give for `input`, worked out on the whole of
// it at once.
// What the answers are read from: the input up to its first Ctrl-Z.
std::string input_text(const std::string& input) { return input.substr(0, input.find('\x1a')); }

std::vector<std::string> model_answers(const std::string& input, bool text_is_utf8) {
    const std::string text = input_text(input);
    std::vector<std::string> answers;
    std::size_t from = 0;
    while (answers.size() < 3) {
        if (from >= text.size()) {
            answers.emplace_back();  // no input left
            continue;
        }
        const std::size_t line_feed = text.find('\n', from);
        std::string line =
            text.substr(from, line_feed == std::string::npos ? std::string::npos : line_feed - from);
        from = line_feed == std::string::npos ? text.size() : line_feed + 1;
        if (line_feed != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > answer_max_length) {
            // Byte 50 continues a character whose lead byte is within the
            // first 49: the answer ends before that lead byte.
            std::size_t cut = answer_max_length;
            if (text_is_utf8 && is_continuation(line[answer_max_length])) {
                std::size_t lead = answer_max_length - 1;
                while (lead > answer_max_length - 4 && is_continuation(line[lead])) --lead;
                if (!is_continuation(line[lead]) && lead + encoded_length(line[lead]) > answer_max_length)
                    cut = lead;
            }
            line.resize(cut);
        }
        answers.push_back(line);
    }
    return answers;
}

// True when `cut` falls inside a UTF-8 character that `line` holds whole.
bool splits_a_whole_character(const std::string& line, std::size_t cut) {
    for (std::size_t start = 0; start < line.size();) {
        std::size_t length = encoded_length(line[start]);
        for (std::size_t i = 1; i < length; ++i) {
            if (start + i >= line.size() || !is_continuation(line[start + i])) length = 1;
        }
        if (start < cut && cut < start + length) return true;
        start += length;
    }
    return false;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "answer_fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t read_size = 1 + data[0] % 64;
    const bool text_is_utf8 = (data[0] & 0x80) == 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::FILE* source = std::tmpfile();
    check(source != nullptr, "no temporary file");
    std::fwrite(input.data(), 1, input.size(), source);
    std::fflush(source);
    std::rewind(source);

    std::FILE* table_stream = std::tmpfile();
    check(table_stream != nullptr, "no temporary file");
    const int table = fileno(table_stream);

    std::vector<unsigned char> buffer(read_size);
    AnswerInput reader{fileno(source), buffer.data(), read_size, text_is_utf8};
    std::vector<std::string> answers;
    check(table_file_write_header(table) == 0, "header not written");
    for (int number = 1; number <= table_file_value_count; ++number) {
        char answer[answer_buffer_size];
        const std::size_t length = read_answer(reader, answer);
        check(length <= answer_max_length, "answer longer than 49 bytes");
        check(answer[length] == '\0', "answer not terminated");
        answers.emplace_back(answer, length);
        check(answers.back().find('\n') == std::string::npos, "answer holds a LF");
        check(table_file_write_value(table, number, answer, length) == 0, "value line not written");
    }
    check(table_file_write_closing_line(table) == 0, "closing line not written");
    std::string table_bytes;
    std::rewind(table_stream);
    char chunk[256];
    while (std::size_t count = std::fread(chunk, 1, sizeof chunk, table_stream))
        table_bytes.append(chunk, count);
    check(std::fclose(table_stream) == 0, "table not closed");
    std::fclose(source);

    check(answers == model_answers(input, text_is_utf8), "answers differ from the model");

    // Every answer is a prefix of its line, never cut inside a character
    // that the line had whole.
    const std::string text = input_text(input);
    std::size_t from = 0;
    for (const std::string& answer : answers) {
        if (from >= text.size()) break;
        std::size_t line_feed = text.find('\n', from);
        if (line_feed == std::string::npos) line_feed = text.size();
        const std::string line = text.substr(from, line_feed - from);
        check(line.compare(0, answer.size(), answer) == 0, "answer is not the start of its line");
        check(!text_is_utf8 || !splits_a_whole_character(line, answer.size()),
              "answer ends inside a character");
        from = line_feed + 1;
    }

    std::string expected = "Values to be read into Calvorine:\r\n";
    for (int number = 1; number <= table_file_value_count; ++number) {
        expected += "VALUE" + std::to_string(number) + ":   " + answers[number - 1] + "\r\n";
    }
    expected += "\r\n";
    check(table_bytes == expected, "table file not in its five-line form");
    return 0;
}
