// DOS 2.0 or later, through its services alone: there is no C library.
// The environment is read in dos/environment.cpp, and errors are put into
// words in dos/error_text.cpp.

#include <cstring>

#include "console_text.h"
#include "dos/environment.h"
#include "dos/services.h"
#include "platform.h"

// Open Watcom inlines calls three deep; the services here nest deeper, and
// each one left out of line costs bytes that the program has not got.
#pragma inline_depth(6)

extern "C" {
// From dos/interrupt_handlers.asm; the first calls dos_end_run.
void dos_break_handler();
void dos_critical_error_handler();
// Where every run ends, with `status`: main's return (dos/start.asm), a
// break and an Abort.
void dos_end_run(unsigned char status);

// Shared with the handlers: the handler before theirs, which asks the
// user; the last critical error's code, or 0; what to do with the next
// (CriticalErrorMode); and whether a break came during the clear.
unsigned long dos_previous_critical_error_handler;
unsigned short dos_critical_error;
unsigned char dos_critical_error_mode;
unsigned char dos_broken_while_clearing;
}

namespace {

const dos::Handle standard_input = 0;
const dos::Handle standard_output = 1;
const dos::Handle standard_error = 2;
const unsigned char break_interrupt = 0x23;
const unsigned char critical_error_interrupt = 0x24;
const unsigned char exit_interrupted = 255;
// What a closed standard handle is opened on: AX=3D02h, reading and
// writing.
const char null_device[] = "NUL";
const unsigned char read_and_write = 2;
// The close's failure where the table file holds more or other than this
// run wrote; no DOS code is this one.
const PlatformError file_changed = 0xFE;
// What the table file is read back in: more than it holds.
const unsigned short read_back_chunk = 256;

const char interpreter_variable[] = "COMSPEC";
const char program_extension[] = ".com";
const char other_program_extension[] = ".exe";
// What folds a letter to lower case, and leaves a dot as it is.
const char lower_case_bit = 0x20;
const std::size_t interpreter_path_capacity = 128;
// What the interpreter is left beyond its own file: 64 KiB.
const unsigned long interpreter_working_paragraphs = 64ul * 1024 / dos::paragraph_size;
// The interpreter's command tail: its length, the text and a CR.
const char clear_screen_tail[] = "\x07 /C CLS\r";
// What the critical error handler does: asks the user; answers Ignore
// unasked, as the run ends; or the same once the user answered Abort,
// and the run is to end.
enum CriticalErrorMode { ask_the_user, ignore_unasked, aborted };

// Redirected input is read in few calls, and the rest of memory is left
// to the interpreter that clears the screen; the vectors wait here while
// it runs, before the first read.
union {
    unsigned char input[3 * 1024 + 512];
    dos::InterruptVector vectors[dos::interrupt_count];
} buffers;
// DOS code pages (437, 850, ...) have one byte per character.
const PlatformInput standard_input_source = {
    standard_input, buffers.input, sizeof buffers.input, {single_byte_cut_length, 0}};

// The table file from its create to its close, which a Ctrl-C closes too.
dos::Handle open_table;
bool table_is_open;

void write_error(const char* text) { write_console_text(standard_error, text, std::strlen(text)); }

// An Abort outside the table file and the answers, whose failures the
// dialogue tells, ends the run there, with the reason.
void end_if_aborted() {
    if (dos_critical_error_mode != aborted) return;
    write_error(message_prefix);
    write_error(platform_error_text(dos_critical_error));
    write_error("\n");
    dos_end_run(exit_interrupted);
}

// Whether the device information of `handle` has all the bits of `bits`.
bool is_device(dos::Handle handle, unsigned short bits) {
    unsigned short information;
    return dos::device_information(handle, information) == 0 && (information & bits) == bits;
}

// Readies a call on a file for error_of_call().
void clear_critical_error() { dos_critical_error = 0; }

// What a call on a file gave: where a critical error arose during it, its
// cause, whatever DOS then returned; otherwise DOS's own error, or 0.
PlatformError error_of_call(dos::Error error) {
    return dos_critical_error != 0 ? static_cast<PlatformError>(dos_critical_error) : error;
}

// A name that EXEC can run: one that ends in .COM or .EXE. EXEC would load
// any other file as a .COM, and jump into it.
bool names_a_program(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length < sizeof program_extension - 1) return false;
    const char* extension = path + length - (sizeof program_extension - 1);
    // The letter after the dot tells which of the two it can be.
    const char* wanted =
        (extension[1] | lower_case_bit) == program_extension[1] ? program_extension : other_program_extension;
    for (std::size_t i = 0; i < sizeof program_extension - 1; ++i) {
        if ((extension[i] | lower_case_bit) != wanted[i]) return false;
    }
    return true;
}

// The size of the file `name`, or 0 where it cannot be told; the search
// leaves it in the command tail, which the program does not read.
unsigned long file_size(const char* name) {
    if (dos::call_failed(dos_find_first_file(name))) return 0;
    return reinterpret_cast<const dos::FoundFile*>(program_prefix.command_tail)->size;
}

// Whether the largest free block holds the program `path`, its prefix
// and its working room: EXEC builds the prefix before it checks the fit,
// and FreeCOM with too little waits at a question for ever.
bool has_room_to_run(const char* path) {
    // An empty file is no program: MS-DOS 2.0's EXEC hangs on one.
    const unsigned long size = file_size(path);
    if (size == 0) return false;
    // A paragraph more than the file takes, at most.
    const unsigned long needed =
        dos::prefix_paragraphs + size / dos::paragraph_size + 1 + interpreter_working_paragraphs;
    return dos_get_largest_free_block() >= needed;
}

// A handle is an entry of the program's handle table, in its prefix, which
// names DOS's file entry; these change the table itself, which cannot fail.
bool is_closed_handle(dos::Handle handle) { return program_prefix.handles[handle] == dos::closed_handle; }

void forget_handle(dos::Handle handle) { program_prefix.handles[handle] = dos::closed_handle; }

PlatformError close_file(dos::Handle handle) {
    clear_critical_error();
    const PlatformError error = error_of_call(dos::close_file(handle));
    if (error != 0) {
        // DOS would close it again at the exit, under the interpreter's
        // handler, which faults on DOS 2: closed now, nothing asked. One
        // that DOS dropped, or that fails again, is forgotten, and the
        // buffers are written out.
        dos_critical_error_mode = ignore_unasked;
        if (is_closed_handle(handle) || dos::close_file(handle) != 0) {
            forget_handle(handle);
            dos_flush_buffers();
        }
    }
    return error;
}

// Whether the table file holds the `length` bytes of `written` alone,
// read back from its start in one read, which a file that holds more
// fills; a device has nothing to read back.
PlatformError holds_alone(dos::Handle handle, const char* written, std::size_t length) {
    if (is_device(handle, dos::device_is_character_device)) return 0;
    char chunk[read_back_chunk];
    unsigned short got = 0;
    clear_critical_error();
    dos::Error error = dos::seek_to_start(handle);
    if (error == 0) error = dos::read(handle, chunk, sizeof chunk, got);
    if (const PlatformError failed = error_of_call(error)) return failed;
    if (got != length) return file_changed;
    for (unsigned short at = 0; at < got; ++at) {
        if (chunk[at] != written[at]) return file_changed;
    }
    return 0;
}

const dos::InterruptVector __far* interrupt_vectors() {
    return reinterpret_cast<const dos::InterruptVector __far*>(dos::far_memory(0, 0));
}

// FreeCOM's CLS leaves vectors (INT 00h among them) pointing into the
// memory that it frees as it ends: each that points into the memory this
// program gave back is put back as it was.
void put_back_vectors_into_freed_memory() {
    const dos::InterruptVector __far* const vectors = interrupt_vectors();
    const dos::Segment given_back = dos::own_segment() + dos::used_paragraphs();
    for (unsigned number = 0; number < dos::interrupt_count; ++number) {
        const dos::Segment segment = static_cast<dos::Segment>(vectors[number] >> 16);
        if (vectors[number] != buffers.vectors[number] && segment >= given_back &&
            segment < program_prefix.memory_end) {
            dos_set_far_interrupt_vector(static_cast<unsigned char>(number), buffers.vectors[number]);
        }
    }
}

void run_interpreter_to_clear() {
    // Redirected output holds the dialogue alone; no COMSPEC, or one that
    // cannot be run, leaves the screen as it was.
    if (!is_device(standard_output, dos::device_is_character_device | dos::device_is_console_output)) return;
    char interpreter[interpreter_path_capacity];
    if (!environment_value(interpreter_variable, interpreter, sizeof interpreter)) return;
    if (!names_a_program(interpreter) || !has_room_to_run(interpreter)) return;
    dos::ExecParameters parameters;
    dos::set_exec_parameters(parameters, clear_screen_tail);
    // The interpreter's standard input is the console, standard output, so
    // that a question it asks (at a disk error) is never answered from the
    // answers, nor takes any of them: their file is taken out of the handle
    // table meanwhile, and put back once the console's handle there is
    // closed. Moves in the table cannot fail, and a duplicate of the file
    // is kept in use for good by PC-MOS once both are closed.
    const unsigned char answers_file = program_prefix.handles[standard_input];
    forget_handle(standard_input);
    dos::Handle console;
    // The lowest free handle, standard input's.
    if (dos::take_result(dos_duplicate_handle(standard_output), console) == 0) {
        const dos::InterruptVector __far* const vectors = interrupt_vectors();
        for (unsigned number = 0; number < dos::interrupt_count; ++number)
            buffers.vectors[number] = vectors[number];
        // A break while it runs, which the interpreter may take for its own,
        // ends the run once it has ended, as one at a prompt would.
        if (dos_exec(interpreter, &parameters) == 0 &&
            (dos_child_status() & dos::how_ended) != dos::ended_itself)
            dos_broken_while_clearing = 1;
        put_back_vectors_into_freed_memory();
        (void)dos_close_file(console);
    }
    program_prefix.handles[standard_input] = answers_file;
}

}  // namespace

void write_console_chunk(int handle, const char* chunk, std::size_t length) {
    unsigned short written;
    (void)dos::write(static_cast<dos::Handle>(handle), chunk, static_cast<unsigned short>(length), written);
}

void platform_start_up() {
    // DOS gives a .COM program all free memory; it keeps only what it
    // uses, so that the interpreter that clears the screen has room.
    (void)dos_resize_own_memory(dos::used_paragraphs());
    // Ctrl-C ends the run with 255, not DOS's silent 0, and a critical
    // error fails the call instead of aborting the program.
    dos_set_interrupt_vector(break_interrupt, dos_break_handler);
    dos_previous_critical_error_handler = dos_get_interrupt_vector(critical_error_interrupt);
    dos_set_interrupt_vector(critical_error_interrupt, dos_critical_error_handler);
    // A standard handle that the parent closed would be given to the table
    // file: NUL fills each, as an open takes the lowest free handle.
    for (dos::Handle handle = standard_input; handle <= standard_error; ++handle) {
        if (is_closed_handle(handle)) (void)dos_open_file(null_device, read_and_write);
    }
}

// The table, if it is still open (after a failure, a break or an Abort),
// is closed under the program's own handler, which keeps the lines written
// so far.
void dos_end_run(unsigned char status) {
    if (table_is_open) {
        table_is_open = false;
        (void)close_file(open_table);
    }
    dos_exit(status);
}

void platform_clear_screen() {
    run_interpreter_to_clear();
    if (dos_broken_while_clearing) dos_end_run(exit_interrupted);
    end_if_aborted();
}

void platform_write_output(const char* text, std::size_t length) {
    write_console_text(standard_output, text, length);
    // FreeDOS may carry on with the write after an Abort.
    end_if_aborted();
}

// The run's last words: no critical error may cut them off (a missing
// printer that the console echoes to), and none is asked.
void platform_write_error(const char* text, std::size_t length) {
    dos_critical_error_mode = ignore_unasked;
    write_console_text(standard_error, text, length);
}

PlatformError platform_standard_input(PlatformInput& input) {
    input = standard_input_source;
    // "<NUL" is DOS's way to give no input, but FreeDOS answers every read
    // of NUL with zero bytes, never with the end: read none at all.
    if (is_device(standard_input, dos::device_is_character_device | dos::device_is_null)) input.capacity = 0;
    return 0;
}

PlatformError platform_read(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t& count) {
    unsigned short got = 0;
    clear_critical_error();
    if (const PlatformError error = error_of_call(
            dos::read(static_cast<dos::Handle>(file), buffer, static_cast<unsigned short>(size), got))) {
        return error;
    }
    count = got;
    return 0;
}

StandardStream platform_stream_on_file(const char*) { return no_standard_stream; }

PlatformError platform_create_file(const char* name, PlatformFile& file) {
    dos::Handle handle;
    clear_critical_error();
    PlatformError error = error_of_call(dos::create_file(name, handle));
    if (error == 0) {
        file = open_table = handle;
        table_is_open = true;
    }
    // Multitasking MS-DOS 4.0 refuses a file that another session has open
    // as "Drive not ready", with no device's error: where the drive then
    // finds the file, that was a sharing violation.
    if (error == dos::drive_not_ready && dos_critical_error == 0 &&
        !dos::call_failed(dos_find_first_file(name))) {
        error = dos::sharing_violation;
    }
    return error;
}

// In one call, as a size has 16 bits here, and never one of 0 bytes,
// which would cut the file off instead. DOS 2 reports a full disk only as
// a write that puts fewer bytes than asked.
PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length) {
    if (length == 0) return 0;
    unsigned short written = 0;
    clear_critical_error();
    if (const PlatformError error = error_of_call(
            dos::write(static_cast<dos::Handle>(file), data, static_cast<unsigned short>(length), written))) {
        return error;
    }
    return written < length ? dos::insufficient_disk_space : 0;
}

PlatformError platform_close_file(PlatformFile file, const char* written, std::size_t length) {
    const dos::Handle handle = static_cast<dos::Handle>(file);
    const PlatformError error = holds_alone(handle, written, length);
    table_is_open = false;
    const PlatformError closed = close_file(handle);
    return error != 0 ? error : closed;
}
