// orvantis: asks for three values and writes them to test.tbl for
// Calvorine's TABLE() command.

#include <cstring>

#include "answer.h"
#include "platform.h"
#include "table_file.h"

const char message_prefix[] = "orvantis: ";

namespace {

const char banner[] = "                 Orvantis \n\n";
const char instructions[] =
    "Your responses are placed in the file \"TEST.TBL\".  You can\n"
    "read them back using the Calvorine's TABLE() command.\n\n";
const char* const prompts[table_file_value_count] = {"\n    VALUE1: ", "    VALUE2: ", "    VALUE3: "};
const char standard_input_name[] = "standard input";
const char reason_separator[] = ": ";

const int exit_written = 0;
const int exit_not_written = 255;
const std::size_t error_line_capacity = 256;

// Console output is unbuffered, so each prompt is out before the wait.
void say(const char* text) { platform_write_output(text, std::strlen(text)); }

// Adds `text` to the error line, as much as its room takes, less 1 for
// its LF.
void append(char* line, std::size_t& length, const char* text) {
    const std::size_t room = error_line_capacity - 1 - length;
    std::size_t text_length = std::strlen(text);
    if (text_length > room) text_length = room;
    std::memcpy(line + length, text, text_length);
    length += text_length;
}

// One line on standard error, "orvantis: " and `what` `name`, then the
// reason where there is one (0 for none), such as
// "orvantis: cannot write test.tbl: No space left on device".
int fail(const char* what, const char* name, PlatformError reason) {
    char line[error_line_capacity];
    std::size_t length = 0;
    append(line, length, message_prefix);
    append(line, length, what);
    append(line, length, name);
    if (reason != 0) {
        append(line, length, reason_separator);
        append(line, length, platform_error_text(reason));
    }
    line[length++] = '\n';
    platform_write_error(line, length);
    return exit_not_written;
}

}  // namespace

// Arguments are ignored: the dialogue and the file are always the same.
int main() {
    platform_start_up();
    // Creating the table would empty the stream too: the dialogue would be
    // written into the table, or the table read back as the answers.
    switch (platform_stream_on_file(table_file_name)) {
        case standard_input_stream:
            return fail("standard input is ", table_file_name, 0);
        case standard_output_stream:
            return fail("standard output is ", table_file_name, 0);
        case no_standard_stream:
            break;
    }
    // An input that can never be read would leave an emptied table.
    PlatformInput source;
    if (PlatformError reason = platform_standard_input(source))
        return fail("cannot read ", standard_input_name, reason);
    platform_clear_screen();
    say(banner);
    say(instructions);

    PlatformFile table;
    if (PlatformError reason = table_file_open(table)) return fail("cannot create ", table_file_name, reason);
    // After a failed write or read the run stops; the exit closes the
    // file, which keeps the lines written before.
    if (PlatformError reason = table_file_write_header(table)) {
        return fail("cannot write ", table_file_name, reason);
    }

    AnswerInput input(source);
    char answer[table_file_answer_max_length + 1];
    for (int number = 1; number <= table_file_value_count; ++number) {
        say(prompts[number - 1]);
        std::size_t length;
        if (PlatformError reason = read_answer(input, answer, sizeof answer, length))
            return fail("cannot read ", standard_input_name, reason);
        if (PlatformError reason = table_file_write_value(table, number, answer, length)) {
            return fail("cannot write ", table_file_name, reason);
        }
    }

    if (PlatformError reason = table_file_write_closing_line(table)) {
        return fail("cannot write ", table_file_name, reason);
    }
    if (PlatformError reason = table_file_close(table)) return fail("cannot close ", table_file_name, reason);
    return exit_written;
}
