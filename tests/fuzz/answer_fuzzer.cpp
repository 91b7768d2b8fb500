// Feeds arbitrary bytes to the answer reader as standard input, reads
// three answers, and checks the properties that every answer has, then
// the answers against a plain model of the rules. The table file that
// they go into has tests of its own.
//
// The first input byte chooses how many bytes each read may return, so
// that lines fall across read boundaries everywhere, and with its top two
// bits the text rule: UTF-8 (00, 01), one-byte text (10) or double-byte
// text with code page 932's lead bytes (11). The rest is the input.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer.h"
#include "table_file.h"

namespace {

constexpr std::size_t max_length = table_file_answer_max_length;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::size_t encoded_length(unsigned char lead) {
    return lead >= 0xF0 && lead < 0xF8   ? 4
           : lead >= 0xE0 && lead < 0xF0 ? 3
           : lead >= 0xC0 && lead < 0xE0 ? 2
                                         : 1;
}

bool is_shift_jis_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The set of code page 932's lead bytes, made once.
const unsigned char* shift_jis_lead_bytes() {
    static unsigned char lead_bytes[lead_byte_set_size];
    static const bool made = [] {
        for (unsigned byte = 0; byte < 256; ++byte) {
            if (is_shift_jis_lead(static_cast<unsigned char>(byte)))
                add_lead_byte(lead_bytes, static_cast<unsigned char>(byte));
        }
        return true;
    }();
    (void)made;
    return lead_bytes;
}

// The text rules that the model knows.
enum Encoding { encoding_utf8, encoding_single_byte, encoding_double_byte };

Encoding encoding_of(unsigned char choice) {
    switch (choice >> 6) {
        case 2:
            return encoding_single_byte;
        case 3:
            return encoding_double_byte;
        default:
            return encoding_utf8;
    }
}

TextRule text_rule(Encoding encoding) {
    switch (encoding) {
        case encoding_single_byte:
            return {single_byte_cut_length, nullptr};
        case encoding_double_byte:
            return {double_byte_cut_length, shift_jis_lead_bytes()};
        case encoding_utf8:
            break;
    }
    return {utf8_cut_length, nullptr};
}

// What the answers are read from: the input up to its first Ctrl-Z.
std::string input_text(const std::string& input) { return input.substr(0, input.find('\x1a')); }

// The lines of the input as the answers see them, without their LF (and
// the CR before it), until the input runs out.
std::vector<std::string> input_lines(const std::string& input) {
    const std::string text = input_text(input);
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size() && lines.size() < table_file_value_count;) {
        const std::size_t line_feed = text.find('\n', from);
        std::string line =
            text.substr(from, line_feed == std::string::npos ? std::string::npos : line_feed - from);
        from = line_feed == std::string::npos ? text.size() : line_feed + 1;
        if (line_feed != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The length of each character of `line` in turn, by the text rule:
// 1 for a byte that does not begin a whole character of its own.
std::vector<std::size_t> characters(const std::string& line, Encoding encoding) {
    std::vector<std::size_t> lengths;
    for (std::size_t start = 0; start < line.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(line[start]);
        if (encoding == encoding_utf8) {
            length = encoded_length(lead);
            for (std::size_t i = 1; i < length; ++i) {
                if (start + i >= line.size() || !is_continuation(line[start + i])) length = 1;
            }
        } else if (encoding == encoding_double_byte && is_shift_jis_lead(lead) && start + 1 < line.size()) {
            length = 2;
        }
        lengths.push_back(length);
        start += length;
    }
    return lengths;
}

// True when `cut` falls inside a character that `line` holds whole.
bool splits_a_character(const std::string& line, std::size_t cut, Encoding encoding) {
    std::size_t start = 0;
    for (std::size_t length : characters(line, encoding)) {
        if (start < cut && cut < start + length) return true;
        start += length;
    }
    return false;
}

// The answers that the rules give for `input`, worked out on the whole of
// it at once.
std::vector<std::string> model_answers(const std::string& input, Encoding encoding) {
    std::vector<std::string> answers;
    for (std::string line : input_lines(input)) {
        if (line.size() > max_length) {
            std::size_t cut = 0;
            if (encoding == encoding_double_byte) {
                // Whole characters, from the line's start, while they fit.
                for (std::size_t length : characters(line, encoding)) {
                    if (cut + length > max_length) break;
                    cut += length;
                }
            } else {
                cut = max_length;
                // Byte 50 continues a character whose lead byte is within
                // the first 49: the answer ends before that lead byte.
                if (encoding == encoding_utf8 && is_continuation(line[max_length])) {
                    std::size_t lead = max_length - 1;
                    while (lead > max_length - 4 && is_continuation(line[lead])) --lead;
                    if (!is_continuation(line[lead]) && lead + encoded_length(line[lead]) > max_length)
                        cut = lead;
                }
            }
            line.resize(cut);
        }
        answers.push_back(line);
    }
    answers.resize(table_file_value_count);  // no input left: empty answers
    return answers;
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
    const Encoding encoding = encoding_of(data[0]);
    const TextRule text = text_rule(encoding);
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::FILE* source = std::tmpfile();
    check(source != nullptr, "no temporary file");
    std::fwrite(input.data(), 1, input.size(), source);
    std::fflush(source);
    std::rewind(source);

    std::vector<unsigned char> buffer(read_size);
    AnswerInput reader{{fileno(source), buffer.data(), read_size, text}};
    std::vector<std::string> answers;
    for (int number = 1; number <= table_file_value_count; ++number) {
        char answer[max_length + 1];
        std::size_t length = 0;
        check(read_answer(reader, answer, sizeof answer, length) == 0, "the file not read");
        check(length <= max_length, "answer longer than 49 bytes");
        check(answer[length] == '\0', "answer not terminated");
        answers.emplace_back(answer, length);
        check(answers.back().find('\n') == std::string::npos, "answer holds a LF");
    }
    std::fclose(source);

    // The properties first, each failing by its own name.
    // Every answer is a prefix of its line, never cut inside a character
    // that the line had whole (one-byte text has no such characters).
    const std::vector<std::string> lines = input_lines(input);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        check(lines[i].compare(0, answers[i].size(), answers[i]) == 0, "answer is not the start of its line");
        check(!splits_a_character(lines[i], answers[i].size(), encoding), "answer ends inside a character");
    }
    for (std::size_t i = lines.size(); i < answers.size(); ++i)
        check(answers[i].empty(), "answer after the input");

    // Then the model, which says how much of each line is kept.
    check(answers == model_answers(input, encoding), "answers differ from the model");
    return 0;
}
