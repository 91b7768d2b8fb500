/* The floor for one three-answer run: the same system calls as orvantis
 * (test.tbl looked at, standard input checked, console text, create (a new
 * file first, for reading too), lock and empty, five line writes, three
 * reads, sync, the name checked, the file read back, a new file's
 * directory synced, and close), made directly,
 * with nothing else linked in or run at start-up. */
#define _GNU_SOURCE /* AT_EMPTY_PATH */
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static void put(int fd, const char *text) { (void)!write(fd, text, strlen(text)); }

int main(void) {
    static const char *prompts[] = {"\n    VALUE1: ", "    VALUE2: ", "    VALUE3: "};
    char input[4096], line[64];
    struct stat file, stream;
    if (fstatat(AT_FDCWD, "test.tbl", &file, 0) == 0 && S_ISREG(file.st_mode)) {
        for (int fd = 1; fd >= 0; --fd) {
            if (fstatat(fd, "", &stream, AT_EMPTY_PATH) == 0 && S_ISREG(stream.st_mode) &&
                stream.st_dev == file.st_dev && stream.st_ino == file.st_ino)
                return 255;
        }
    }
    int flags = fcntl(0, F_GETFL);
    if (flags >= 0 && ((flags & O_ACCMODE) == O_WRONLY ||
                       (fstatat(0, "", &stream, AT_EMPTY_PATH) == 0 && S_ISDIR(stream.st_mode))))
        return 255;
    put(1, "                 Orvantis \n\nYour responses are placed in the file \"TEST.TBL\".  You can\n"
           "read them back using the Calvorine's TABLE() command.\n\n");
    int table = open("test.tbl", O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0666);
    const int created = table >= 0;
    if (!created) table = open("test.tbl", O_RDWR | O_CREAT | O_NONBLOCK, 0666);
    if ((!created && fstatat(table, "", &stream, AT_EMPTY_PATH) != 0) || fcntl(table, F_SETFL, 0) < 0 ||
        flock(table, LOCK_EX | LOCK_NB) < 0 || ftruncate(table, 0) < 0)
        return 255;
    char written[256];
    size_t length_written = 0;
    static const char header[] = "Values to be read into Calvorine:\r\n";
    put(table, header);
    memcpy(written, header, sizeof header - 1);
    length_written += sizeof header - 1;
    ssize_t have = read(0, input, sizeof input);
    char *next = input, *end = input + (have > 0 ? have : 0);
    for (int i = 0; i < 3; ++i) {
        put(1, prompts[i]);
        char *stop = memchr(next, '\n', (size_t)(end - next));
        size_t length = stop ? (size_t)(stop - next) : 0;
        memcpy(line, "VALUE1:   ", 10);
        line[5] = (char)('1' + i);
        memcpy(line + 10, next, length);
        memcpy(line + 10 + length, "\r\n", 2);
        (void)!write(table, line, 12 + length);
        memcpy(written + length_written, line, 12 + length);
        length_written += 12 + length;
        if (stop) next = stop + 1;
    }
    put(table, "\r\n");
    memcpy(written + length_written, "\r\n", 2);
    length_written += 2;
    if ((created && fstatat(table, "", &stream, AT_EMPTY_PATH) != 0) || fsync(table) != 0 ||
        fstatat(AT_FDCWD, "test.tbl", &file, 0) != 0 || file.st_ino != stream.st_ino)
        return 255;
    char back[256];
    if (pread(table, back, sizeof back, 0) != (ssize_t)length_written || memcmp(back, written, length_written) != 0)
        return 255;
    if (created) {
        int directory = open(".", O_RDONLY | O_DIRECTORY);
        if (directory < 0 || fsync(directory) != 0) return 255;
        (void)close(directory);
    }
    return close(table) == 0 ? 0 : 255;
}
