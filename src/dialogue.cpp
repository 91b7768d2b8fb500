// orvantis: asks for three values and writes them to test.tbl for
// Calvorine's TABLE() command.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "answer.h"
#include "console.h"
#include "table_file.h"

namespace {

constexpr char banner[] = "                 Orvantis \n\n";
constexpr char instructions[] =
    "Your responses are placed in the file \"TEST.TBL\".  You can\n"
    "read them back using the Calvorine's TABLE() command.\n\n";
constexpr const char* prompts[table_file_value_count] = {"\n    VALUE1: ", "    VALUE2: ", "    VALUE3: "};

constexpr int exit_written = 0;
constexpr int exit_not_written = 255;
constexpr int standard_input_fd = 0;
constexpr std::size_t input_buffer_size = 128 * 1024;

unsigned char input_buffer[input_buffer_size];

// Console output is best effort: a full or vanished terminal must not
// change what reaches the table file, so its errors are not looked at.
void say(const char* text) { std::fputs(text, stdout); }

// One line on standard error, after whatever the dialogue has shown.
int fail(const char* what, int reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvantis: cannot %s %s: %s\n", what, table_file_name, std::strerror(reason));
    return exit_not_written;
}

}  // namespace

// Arguments are ignored: the dialogue and the file are always the same.
int main() {
    console_prepare();
    console_clear_screen();
    say(banner);
    say(instructions);

    std::FILE* table = table_file_open();
    if (table == nullptr) return fail("create", errno);
    // After a failed write the run stops; exit closes the file.
    if (int reason = table_file_write_header(table)) return fail("write", reason);

    AnswerInput input{standard_input_fd, input_buffer, sizeof input_buffer};
    char answer[answer_buffer_size];
    for (int number = 1; number <= table_file_value_count; ++number) {
        say(prompts[number - 1]);
        std::fflush(stdout);  // the prompt must be seen before the wait
        const std::size_t length = read_answer(input, answer);
        if (int reason = table_file_write_value(table, number, answer, length)) return fail("write", reason);
    }

    if (int reason = table_file_write_closing_line(table)) return fail("write", reason);
    if (int reason = table_file_close(table)) return fail("close", reason);
    return exit_written;
}
