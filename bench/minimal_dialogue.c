/* The floor for one three-answer run: the same system calls as orvantis
 * (standard output and test.tbl compared, console text, create, five line
 * writes, three reads, close), made directly, with nothing else linked in
 * or run at start-up. */
#define _GNU_SOURCE /* AT_EMPTY_PATH */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void put(int fd, const char *text) { (void)!write(fd, text, strlen(text)); }

int main(void) {
    static const char *prompts[] = {"\n    VALUE1: ", "    VALUE2: ", "    VALUE3: "};
    char input[4096], line[64];
    struct stat output, file;
    if (fstatat(1, "", &output, AT_EMPTY_PATH) == 0 && S_ISREG(output.st_mode) &&
        fstatat(AT_FDCWD, "test.tbl", &file, 0) == 0 && output.st_ino == file.st_ino)
        return 255;
    put(1, "                 Orvantis \n\nYour responses are placed in the file \"TEST.TBL\".  You can\n"
           "read them back using the Calvorine's TABLE() command.\n\n");
    int table = open("test.tbl", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    put(table, "Values to be read into Calvorine:\r\n");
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
        if (stop) next = stop + 1;
    }
    put(table, "\r\n");
    return close(table) == 0 ? 0 : 255;
}
