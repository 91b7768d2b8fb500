#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform.h"

namespace {

constexpr int standard_input = STDIN_FILENO;
constexpr int standard_output = STDOUT_FILENO;
constexpr int standard_error = STDERR_FILENO;
constexpr int first_free_descriptor = STDERR_FILENO + 1;
constexpr char clear_screen_sequence[] = "\033[H\033[2J";
constexpr mode_t new_file_mode = 0666;  // less the umask
// The create's failure while another run holds the file: no errno value
// says so, and this one is never an errno value.
constexpr PlatformError file_in_use = -1;
constexpr char file_in_use_text[] = "File is in use by another process";
// The close's failure where the file does not hold what this run wrote
// alone: another process wrote it too (`orvantis | tee test.tbl`, or a
// run on another machine that shares the folder).
constexpr PlatformError file_changed = -2;
constexpr char file_changed_text[] = "File was written by another process";
// The close's failure where the name no longer leads to the file that
// this run wrote: its lines would be in a file that nobody can open.
constexpr PlatformError file_replaced = -3;
constexpr char file_replaced_text[] = "File was removed or replaced by another process";
constexpr char current_directory[] = ".";

unsigned char input_buffer[128 * 1024];
// What the table file is read back in: more than it holds.
constexpr std::size_t read_back_chunk = 256;
// The table file's name, whether this run made it, whether it was opened
// for reading too, and, where it was there before, its status at the
// create: one file is written at a time.
const char* table_name;
bool table_created;
bool table_readable;
struct stat table_status;

// The program's version, kept in it for `strings orvantis | grep '^orvantis '`.
[[gnu::used]] constexpr char version_text[] = "orvantis " ORVANTIS_VERSION;

// A terminal that takes control codes: not a pipe or file, not "dumb".
// (A string_view compares inline: each C library function that the
// program imports costs its start-up a symbol lookup.)
bool is_smart_terminal() {
    if (!isatty(standard_output)) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// Waits until `fd` takes `events` (POLLIN or POLLOUT), for a descriptor
// left non-blocking by whoever shares it; its flags are theirs too, so
// they stay as they are.
int wait_until_ready(int fd, short events) {
    pollfd request{fd, events, 0};
    while (poll(&request, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// What `call` gives, made again while a signal interrupts it (FUSE and NFS
// interrupt even an open, a truncate or a sync).
template <typename Call>
int made_again_if_interrupted(Call call) {
    int result;
    do result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// Writes all of `data`, resuming after signals and short writes, and
// waiting where the output is full for now; gives the errno value of a
// failure, or 0.
int write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t count = write(fd, data, length);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && would_block(errno)) {
            if (const int error = wait_until_ready(fd, POLLOUT)) return error;
            continue;
        }
        if (count < 0) return errno;
        if (count == 0) return EIO;  // no progress: never loop for ever
        data += count;
        length -= static_cast<std::size_t>(count);
    }
    return 0;
}

// Whether `fd` is the regular file or FIFO `file` itself.
bool is_same_file(int fd, const struct stat& file) {
    struct stat stream;
    return fstat(fd, &stream) == 0 && (stream.st_mode & S_IFMT) == (file.st_mode & S_IFMT) &&
           stream.st_dev == file.st_dev && stream.st_ino == file.st_ino;
}

// Puts the current directory, which holds the new file `fd`'s entry, on
// the disk: a file's sync need not write its name (minix's does not). A
// directory that cannot be synced (EINVAL) has nothing to write back. One
// that may be written but not read (a drop box, 0733) cannot be opened to
// sync: the sync of the file's whole file system writes the name instead.
int sync_current_directory(int fd) {
    const int directory =
        made_again_if_interrupted([] { return open(current_directory, O_RDONLY | O_DIRECTORY); });
    if (directory < 0 && errno == EACCES)
        return made_again_if_interrupted([fd] { return syncfs(fd); }) == 0 ? 0 : errno;
    if (directory < 0) return errno;
    const int synced = made_again_if_interrupted([directory] { return fsync(directory); });
    const int error = synced == 0 || errno == EINVAL ? 0 : errno;
    (void)close(directory);
    return error;
}

// The file `fd` moved to a number above the standard streams', so that
// nothing meant for the console can reach it; -1, with errno, if it was
// not open or cannot move.
int above_standard_streams(int fd) {
    if (fd < 0 || fd >= first_free_descriptor) return fd;
    const int moved = fcntl(fd, F_DUPFD, first_free_descriptor);
    const int error = errno;
    (void)close(fd);
    errno = error;
    return moved;
}

// The file `name`, which exists, opened for `access` (and made where it
// has gone since): non-blocking, so that a FIFO with no reader fails with
// ENXIO rather than waiting for one for ever (the writes then block as
// usual); and made again as a plain open where a lease (a file server's
// client holds the file) fails it at once, which then waits for the lease
// to be given back.
int open_existing(const char* name, int access) {
    int fd = made_again_if_interrupted(
        [name, access] { return open(name, access | O_CREAT | O_NONBLOCK, new_file_mode); });
    if (fd < 0 && would_block(errno))
        fd =
            made_again_if_interrupted([name, access] { return open(name, access | O_CREAT, new_file_mode); });
    return fd;
}

// Whether the `length` bytes at `a` and `b` are the same, eight at a
// time, the last eight overlapping those before: the check runs at every
// close, and a byte at a time costs a fifth of a run's instructions.
bool same_bytes(const char* a, const char* b, std::size_t length) {
    std::uint64_t x, y;
    if (length < sizeof x) {
        for (; length > 0; ++a, ++b, --length) {
            if (*a != *b) return false;
        }
        return true;
    }
    for (std::size_t at = 0;; at += sizeof x) {
        if (at > length - sizeof x) at = length - sizeof x;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        if (x != y) return false;
        if (at == length - sizeof x) return true;
    }
}

// Whether the regular file `fd` holds the `length` bytes of `written`
// alone, read from its start: a read of more than it should hold shows
// what was added, and one read takes all of a whole file.
int holds_alone(int fd, const char* written, std::size_t length) {
    char chunk[read_back_chunk];
    for (off_t at = 0; length > 0;) {
        const ssize_t got =
            made_again_if_interrupted([fd, &chunk, at] { return pread(fd, chunk, sizeof chunk, at); });
        if (got < 0) return errno;
        const auto count = static_cast<std::size_t>(got);
        if (count == 0 || count > length || !same_bytes(chunk, written, count)) return file_changed;
        written += count;
        length -= count;
        at += got;
    }
    return 0;
}

// Puts the table file on the disk, which the run's status promises, and
// checks that it holds what this run wrote alone. A FIFO or a device
// cannot be synced (EINVAL), nor written back (EROFS, ENOTSUP), and has
// nothing to lose or to read back; a regular file that cannot be written
// back has lost its lines. Its name must still lead to it (no other
// process removed or replaced it meanwhile), and a file that this run
// made has its name put on the disk too.
int close_table(int fd, const char* written, std::size_t length) {
    // An earlier file's identity is known from its create; a file read
    // back needs no length of its own.
    struct stat file = table_status;
    if ((table_created || !table_readable) && fstat(fd, &file) != 0) return errno;
    const bool regular = S_ISREG(file.st_mode);
    if (regular && !table_readable && static_cast<std::size_t>(file.st_size) != length) return file_changed;
    const int synced = made_again_if_interrupted([fd] { return fsync(fd); });
    if (synced != 0 && errno != EINVAL && (regular || (errno != EROFS && errno != ENOTSUP))) return errno;
    struct stat named;
    if (stat(table_name, &named) != 0) return errno == ENOENT || errno == ENOTDIR ? file_replaced : errno;
    if (named.st_dev != file.st_dev || named.st_ino != file.st_ino) return file_replaced;
    if (regular && table_readable) {
        if (const int error = holds_alone(fd, written, length)) return error;
    }
    return table_created ? sync_current_directory(fd) : 0;
}

}  // namespace

// A closed standard stream would hand its number to the table file: the
// table moves up itself (above_standard_streams), so no /dev/null (which
// an empty root lacks) fills them, and a closed standard input reads as
// the end of the input (platform_read). Console writes to a closed stream
// fail, as to a full one, unseen.
void platform_start_up() {
    // A reader that goes away must not end the run: writes to it fail
    // with EPIPE instead, and those failures are ignored. Likewise a write
    // past the file-size limit fails with EFBIG, which is told.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

void platform_clear_screen() {
    if (is_smart_terminal()) platform_write_output(clear_screen_sequence, sizeof clear_screen_sequence - 1);
}

void platform_write_output(const char* text, std::size_t length) {
    (void)write_all(standard_output, text, length);
}

void platform_write_error(const char* text, std::size_t length) {
    (void)write_all(standard_error, text, length);
}

PlatformError platform_standard_input(PlatformInput& input) {
    input = {standard_input, input_buffer, sizeof input_buffer, {utf8_cut_length, nullptr}};
    // Closed: it reads as the end.
    const int flags = fcntl(standard_input, F_GETFL);
    if (flags < 0) return 0;
    if ((flags & O_ACCMODE) == O_WRONLY) return EBADF;  // as read() would say
    struct stat stream;
    if (fstat(standard_input, &stream) == 0 && S_ISDIR(stream.st_mode)) return EISDIR;
    return 0;
}

PlatformError platform_read(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t& count) {
    for (;;) {
        const ssize_t got = read(file, buffer, size);
        if (got >= 0) {
            count = static_cast<std::size_t>(got);
            return 0;
        }
        if (errno == EINTR) continue;
        // A standard input that was closed has no input: as /dev/null,
        // it reads as the end.
        if (errno == EBADF && file == standard_input) {
            count = 0;
            return 0;
        }
        if (!would_block(errno)) return errno;
        if (const int error = wait_until_ready(file, POLLIN)) return error;
    }
}

StandardStream platform_stream_on_file(const char* name) {
    // A FIFO as well: one named test.tbl, read as standard input, would
    // give the run's own lines back as answers.
    struct stat file;
    if (stat(name, &file) != 0 || !(S_ISREG(file.st_mode) || S_ISFIFO(file.st_mode)))
        return no_standard_stream;
    if (is_same_file(standard_output, file)) return standard_output_stream;
    if (is_same_file(standard_input, file)) return standard_input_stream;
    return no_standard_stream;
}

PlatformError platform_create_file(const char* name, PlatformFile& file) {
    // O_EXCL first tells whether this run makes the file, whose name then
    // needs a sync of its own at the close. The file is opened for reading
    // too, to be read back at the close; one that this user may write but
    // not read, for writing alone, and then taken at its length. A FIFO
    // opened so would be its own reader: it is opened again, for writing
    // alone, which fails where it has no reader.
    int fd = made_again_if_interrupted(
        [name] { return open(name, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, new_file_mode); });
    const bool created = fd >= 0;
    bool readable = true;
    if (fd < 0 && errno == EEXIST) fd = open_existing(name, O_RDWR);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = open_existing(name, O_WRONLY);
    }
    fd = above_standard_streams(fd);
    if (fd < 0) return errno;
    struct stat& opened = table_status;
    if (!created && fstat(fd, &opened) != 0) {
        const int error = errno;
        (void)close(fd);
        return error;
    }
    if (!created && readable && S_ISFIFO(opened.st_mode)) {
        (void)close(fd);
        readable = false;
        fd = above_standard_streams(open_existing(name, O_WRONLY));
        if (fd < 0) return errno;
    }
    // The lock keeps another run from emptying the file while this one
    // writes it, until the close; where the file system has no locks, the
    // run goes on without. Only a regular file is locked: a device or a
    // FIFO (a link to /dev/null) is shared by every run on the machine, and
    // holds no table to spoil. O_NONBLOCK is the one status flag that the
    // file may have been opened with. Whatever can refuse the file comes
    // before the emptying, which is the last step: a refused file keeps its
    // lines. A FIFO or a device has no length to cut (EINVAL).
    int error = 0;
    if (fcntl(fd, F_SETFL, 0) < 0) {
        error = errno;
    } else if ((created || S_ISREG(opened.st_mode)) && flock(fd, LOCK_EX | LOCK_NB) < 0 &&
               would_block(errno)) {
        error = file_in_use;
    } else {
        if (made_again_if_interrupted([fd] { return ftruncate(fd, 0); }) < 0 && errno != EINVAL)
            error = errno;
    }
    if (error != 0) {
        (void)close(fd);
        return error;
    }
    file = fd;
    table_name = name;
    table_created = created;
    table_readable = readable;
    return 0;
}

PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length) {
    return write_all(file, data, length);
}

PlatformError platform_close_file(PlatformFile file, const char* written, std::size_t length) {
    int error = close_table(file, written, length);
    // Linux closes the descriptor even when close() is interrupted, and the
    // lines were on the disk before it.
    if (close(file) != 0 && errno != EINTR && error == 0) error = errno;
    return error;
}

const char* platform_error_text(PlatformError error) {
    if (error == file_in_use) return file_in_use_text;
    if (error == file_changed) return file_changed_text;
    if (error == file_replaced) return file_replaced_text;
    return std::strerror(error);
}
