"""End-to-end cases: the built program, run in a fresh directory.

The program under test is ORVANTIS_PROGRAM, started through
ORVANTIS_EMULATOR when that is set (for example "wine"). ORVANTIS_TARGET
is "posix", "windows" or "dos"; on the last two the console writes its line
feeds as CR LF. The expected dialogue and file, and the table of answer
cases, come from tests/expected.py.
"""

import errno
import fcntl
import os
import pty
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty
import unittest

import expected
import fault_rule
from groups import applies_where

PROGRAM = os.path.abspath(os.environ["ORVANTIS_PROGRAM"])
EMULATOR = shlex.split(os.environ.get("ORVANTIS_EMULATOR", ""))
COMMAND = EMULATOR + [PROGRAM]
TARGET = os.environ.get("ORVANTIS_TARGET", "posix")
POSIX = TARGET == "posix"
# A POSIX program of another machine, run by QEMU's user-mode emulator:
# strace and valgrind would watch the emulator, not the program.
EMULATED_POSIX = POSIX and bool(EMULATOR)
WATCHED_EMULATOR = "strace and valgrind would watch the user-mode emulator's calls, not the program's"
ON_ITS_OWN_MACHINE = "to a POSIX program on its own machine, where strace and valgrind watch its calls"
WINDOWS = TARGET == "windows"
DOS = TARGET == "dos"
# The C library whose words the error lines give: glibc's, or musl's for
# the static program.
MUSL = os.environ.get("ORVANTIS_LIBC") == "musl"
IO_ERROR = b"I/O error" if MUSL else b"Input/output error"
SANITIZED = bool(os.environ.get("ORVANTIS_SANITIZED"))
# The reason given where another run has the table file: the POSIX
# program's own words, and wine's for a sharing violation.
IN_USE = b"File is in use by another process"
# The POSIX program's words where the name no longer led to the table file
# at the close.
REPLACED = b"File was removed or replaced by another process"
WINDOWS_SHARING_VIOLATION = b"Sharing violation"
# A guard against a hung program, not a measure of speed; a new wine
# prefix takes its time on the first start. Through an emulator it is only
# the outer limit: a DOS machine measures its own waits in its own time,
# and ends a hung run well before this.
TIMEOUT = 900 if os.environ.get("ORVANTIS_EMULATOR") else 30
# How long a screen may stay as it is while a case waits for it to change.
SCREEN_SETTLED = 30 if WINDOWS else 10


# The three answers that most cases give, as typed, and a table file that
# a case puts in the way.
ANSWER_INPUT = fault_rule.ANSWER_INPUT
ANSWERS = fault_rule.ANSWERS
AN_EARLIER_TABLE = b"an earlier table\r\n"

INTRODUCTION = expected.introduction(TARGET)
PROMPTS = expected.prompts(TARGET)
DIALOGUE = expected.dialogue(TARGET)
CLEAR_SCREEN = expected.CLEAR_SCREEN
SCREEN_LINES = expected.SCREEN_LINES
table = expected.table
table_lines = expected.table_lines


def error_line(what, reason):
    return expected.error_line(what, reason, TARGET)


class Run:
    def __init__(self, status, stdout, stderr, table_bytes):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.table = table_bytes


def read_table(directory):
    # DOS upper-cases the name it creates, and opens a file of either case.
    names = [name for name in os.listdir(directory) if (name.lower() if DOS else name) == "test.tbl"]
    path = os.path.join(directory, names[0]) if len(names) == 1 else None
    if path and os.path.isfile(path) and not os.path.islink(path):
        with open(path, "rb") as f:
            return f.read()
    return None


def run(stdin=b"", args=(), prepare=None, command=None, **popen):
    """Runs the program in a new directory with `stdin` on a pipe.

    `stdin` may instead be a file (or None, to inherit); `prepare(directory)`
    sets the directory up first; keyword arguments go to subprocess.run.
    """
    with tempfile.TemporaryDirectory() as directory:
        if prepare:
            prepare(directory)
        options = dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if isinstance(stdin, bytes):
            options["input"] = stdin
        else:
            options["stdin"] = stdin
        options.update(popen)
        done = subprocess.run(
            (command or COMMAND) + list(args), cwd=directory, timeout=TIMEOUT, **options
        )
        return Run(done.returncode, done.stdout, done.stderr, read_table(directory))


def end_session(process):
    """Kills a process started in a session of its own, and all it started:
    a program outlives the strace that traced it, if only strace is killed."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # all of it has ended


def run_traced(directory, paths, stdin, stdout, *strace_options, env=None, started=None):
    """Runs the program in `directory` under strace, tracing only the calls
    on `paths` (every call where there are none); `stdin` is bytes for a
    pipe, or a file or descriptor; `started()`, if given, runs once the
    program has started. Gives the finished process (its returncode None
    where it hung, and was ended), the names of the calls traced, and the
    table file's bytes."""
    log = os.path.join(directory, "strace.log")
    options = ["strace", "-f", "-qq", "-o", log] + [f"-P{path}" for path in paths]
    # LeakSanitizer cannot run while strace holds the process.
    env = dict(env or os.environ, ASAN_OPTIONS="detect_leaks=0")
    feed, given = (subprocess.PIPE, stdin) if isinstance(stdin, bytes) else (stdin, None)
    with subprocess.Popen(options + list(strace_options) + [PROGRAM], cwd=directory, env=env, stdin=feed,
                          stdout=stdout, stderr=subprocess.PIPE, start_new_session=True) as process:
        if started:
            started()
        try:
            output, errors = process.communicate(given, timeout=TIMEOUT)
            status = process.returncode
        except subprocess.TimeoutExpired:
            end_session(process)
            output, errors = process.communicate()
            status = None
    if not os.path.exists(log):
        raise AssertionError(f"strace {strace_options} did not run: {errors!r}")
    done = subprocess.CompletedProcess(process.args, status, output, errors)
    with open(log) as f:
        calls = [line.split()[1].split("(")[0] for line in f if "(" in line]
    return done, calls, read_table(directory)


class DialogueTest(unittest.TestCase):
    def assert_written(self, result, *answers, stdout=DIALOGUE):
        """A run that wrote the file; `stdout=None` when the console went elsewhere."""
        self.assertEqual(result.stderr, b"")
        if stdout is not None:
            self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.table, table(*answers))
        self.assertEqual(result.status, 0)

    def read_until(self, output, screen, ending, on_terminal):
        """Reads the output until it ends with `ending`, or to its end."""
        if ending is not None and on_terminal:
            ending = ending.replace(b"\n", b"\r\n")
        deadline = time.monotonic() + TIMEOUT
        while ending is None or not screen.endswith(ending):
            ready, _, _ = select.select([output], [], [], max(0, deadline - time.monotonic()))
            self.assertTrue(ready, "timed out waiting for %r; the screen holds %r" % (ending, screen))
            try:
                chunk = os.read(output, 4096)
            except OSError:  # the program has gone and closed the terminal
                chunk = b""
            if not chunk:
                self.assertIsNone(ending, "the output ended before %r" % ending)
                return screen
            screen += chunk
        return screen

    def answer_at_each_prompt(self, process, answers, before_last=None):
        """Types each answer once its prompt is out; `before_last()` runs
        just before the last one. Gives the output and standard error."""
        shown = b""
        try:
            for number, answer in enumerate(answers):
                shown = self.read_until(process.stdout.fileno(), shown, (INTRODUCTION if number == 0 else b"") +
                                        PROMPTS[number], False)
                if number == len(answers) - 1 and before_last:
                    before_last()
                process.stdin.write(answer + b"\n")
                process.stdin.flush()
            stdout, stderr = process.communicate(timeout=TIMEOUT)
        finally:
            process.kill()
            process.wait()
        return shown + stdout, stderr


# The answer cases that a DOS machine runs, each a boot of its own: the
# unit tests run every case at six read sizes, and these show that DOS's
# reads of a file give the reader what theirs do (line ends, bytes that
# are data, Ctrl-Z, the end of the input, a line longer than the cut).
DOS_ANSWER_CASES = {"three answers", "CR LF line ends", "NUL and high bytes", "Ctrl-Z ends the input",
                    "last line without its LF", "long line cut to 49 bytes"}


class Answers(DialogueTest):
    """Each input of the shared answer cases gives the console dialogue and
    the file it should; DOS text is in a one-byte code page, so it keeps
    exactly 49 bytes of a long line."""

    def test_cases(self):
        cases = expected.answer_cases()
        if DOS:
            cases = [case for case in cases if case[0] in DOS_ANSWER_CASES]
            self.assertEqual(len(cases), len(DOS_ANSWER_CASES), "a DOS case that answer_cases.txt does not hold")
        for name, stdin, answers, one_byte_answers in cases:
            with self.subTest(name):
                self.assert_written(run(stdin), *(one_byte_answers if DOS else answers))


class Arguments(DialogueTest):
    def test_arguments_change_nothing(self):
        for args in (["--help"], ["-x", "value with spaces", "test.tbl"], ["/?"]):
            with self.subTest(args=args):
                self.assert_written(run(ANSWER_INPUT, args=args), *ANSWERS)


class ExistingFile(DialogueTest):
    def test_earlier_file_is_replaced(self):
        def earlier(directory):
            with open(os.path.join(directory, "test.tbl"), "wb") as f:
                f.write(b"an earlier run's much longer content\r\n" * 1000)

        self.assert_written(run(ANSWER_INPUT, prepare=earlier), *ANSWERS)

    @unittest.skipUnless(POSIX, "POSIX file modes")
    def test_new_file_is_ordinary_and_honours_umask(self):
        for umask, mode in ((0o027, 0o100640), (0, 0o100666)):
            with self.subTest(umask=oct(umask)), tempfile.TemporaryDirectory() as directory:
                old = os.umask(umask)
                try:
                    subprocess.run(COMMAND, cwd=directory, input=b"", capture_output=True, timeout=TIMEOUT)
                finally:
                    os.umask(old)
                self.assertEqual(oct(os.lstat(os.path.join(directory, "test.tbl")).st_mode), oct(mode))

    def test_answers_from_a_file_beside_an_earlier_table(self):
        # The same file system as test.tbl, but not test.tbl: the run goes
        # ahead (on DOS, a file on the same disk).
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "test.tbl"), "wb") as f:
                f.write(AN_EARLIER_TABLE)
            answers = os.path.join(directory, "answers.txt")
            with open(answers, "wb") as f:
                f.write(ANSWER_INPUT)
            with open(answers, "rb") as stdin:
                done = subprocess.run(COMMAND, cwd=directory, stdin=stdin, capture_output=True, timeout=TIMEOUT)
            self.assert_written(Run(done.returncode, done.stdout, done.stderr, read_table(directory)),
                                *ANSWERS)


class Failures(DialogueTest):
    """A file that cannot be written is told on standard error, with 255."""

    def test_file_that_cannot_be_created(self):
        def directory_in_the_way(directory):
            os.mkdir(os.path.join(directory, "test.tbl"))

        # DOSBox gives "File not found" where DOS itself says "Access denied".
        reasons = {"posix": b"Is a directory", "windows": b"Access denied", "dosbox": b"File not found",
                   "msdos2": b"Access denied", "msdos4": b"Access denied", "freedos": b"Access denied",
                   "edrdos": b"Access denied", "edrdos-freecom": b"Access denied"}
        reason = reasons[os.environ["ORVANTIS_DOS_KERNEL"] if DOS else TARGET]
        with tempfile.TemporaryFile() as stdin:
            stdin.write(ANSWER_INPUT)
            stdin.seek(0)
            result = run(stdin=stdin, prepare=directory_in_the_way)
            if not DOS:  # DOSBox is given a copy of the input
                self.assertEqual(os.lseek(stdin.fileno(), 0, os.SEEK_CUR), 0, "no input is read")
        self.assertEqual(result.stdout, INTRODUCTION)
        self.assertEqual(result.stderr, error_line(b"create", reason))
        self.assertEqual(result.status, 255)

    @unittest.skipUnless(WINDOWS, "Windows' words in the user's language")
    def test_reason_in_the_users_language_and_the_consoles_code_page(self):
        # wine in a French locale: the console's (OEM) code page is 850, in
        # which the console and its tools read the words, not the ANSI 1252.
        result = run(ANSWER_INPUT, prepare=lambda directory: os.mkdir(os.path.join(directory, "test.tbl")),
                     env=dict(os.environ, LC_ALL="fr_FR.UTF-8"))
        self.assertEqual(result.stderr, error_line(b"create", "Accès refusé".encode("cp850")))
        self.assertEqual(result.status, 255)

    @unittest.skipUnless(POSIX, "POSIX descriptors")
    def test_standard_input_that_can_never_be_read_leaves_the_table(self):
        # As `orvantis < /`, `orvantis 0>/dev/null` (and nohup at a
        # terminal) and `orvantis < test.tbl` give it: refused before
        # anything is shown or written.
        earlier = AN_EARLIER_TABLE
        cases = (("a directory", lambda directory: os.open("/", os.O_RDONLY),
                  b"orvantis: cannot read standard input: Is a directory\n"),
                 ("open for writing only", lambda directory: os.open("/dev/null", os.O_WRONLY),
                  b"orvantis: cannot read standard input: Bad file descriptor\n"),
                 ("the table file", lambda directory: os.open(os.path.join(directory, "test.tbl"), os.O_RDONLY),
                  b"orvantis: standard input is test.tbl\n"))
        for name, open_stdin, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                with open(os.path.join(directory, "test.tbl"), "wb") as f:
                    f.write(earlier)
                stdin = open_stdin(directory)
                try:
                    done = subprocess.run(COMMAND, cwd=directory, stdin=stdin, capture_output=True, timeout=TIMEOUT)
                finally:
                    os.close(stdin)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr, message)
                self.assertEqual(done.returncode, 255)
                self.assertEqual(read_table(directory), earlier)

    @unittest.skipIf(DOS, "DOS cannot tell two handles onto one file apart")
    def test_standard_stream_that_is_the_table_file(self):
        # As `orvantis > test.tbl`, `>> test.tbl` and `< test.tbl` leave it:
        # the shell has emptied the file, or kept what it held. The Windows
        # program is run from a Unix shell here: wine's handles for its
        # descriptors do not tell their volume.
        earlier = AN_EARLIER_TABLE
        for stream, mode, left in (("output", "wb", b""), ("output", "ab", earlier), ("input", "rb", earlier)):
            with self.subTest(f"{stream}, {mode}"), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "test.tbl")
                with open(path, "wb") as f:
                    f.write(earlier)
                with open(path, mode) as f:
                    streams = dict(stdin=f) if stream == "input" else dict(input=ANSWER_INPUT, stdout=f)
                    done = subprocess.run(COMMAND, cwd=directory, stderr=subprocess.PIPE, timeout=TIMEOUT, **streams)
                self.assertEqual(done.stderr, expected.console(b"orvantis: standard %s is test.tbl\n" % stream.encode(),
                                                               TARGET))
                self.assertEqual(done.returncode, 255)
                self.assertEqual(read_table(directory), left)

    @unittest.skipUnless(WINDOWS, "cmd.exe's redirection")
    def test_standard_stream_into_the_table_file_is_refused(self):
        # As cmd.exe leaves TEST.TBL: emptied for ">", kept for ">>" and "<".
        earlier = AN_EARLIER_TABLE
        for redirection, stream, left in (("<in.txt >test.tbl", b"output", b""),
                                          ("<in.txt >>test.tbl", b"output", earlier),
                                          ("<test.tbl", b"input", earlier)):
            with self.subTest(redirection), tempfile.TemporaryDirectory() as directory:
                with open(os.path.join(directory, "in.txt"), "wb") as f:
                    f.write(b"a\r\nb\r\nc\r\n")
                with open(os.path.join(directory, "test.tbl"), "wb") as f:
                    f.write(earlier)
                program = "Z:" + PROGRAM.replace("/", "\\")
                done = subprocess.run(COMMAND[:-1] + ["C:\\windows\\system32\\cmd.exe", "/c",
                                                      f"{program} {redirection}"],
                                      cwd=directory, capture_output=True, timeout=TIMEOUT)
                self.assertEqual(done.stderr, b"orvantis: standard " + stream + b" is test.tbl\r\n")
                self.assertEqual(done.returncode, 255)
                self.assertEqual(read_table(directory), left)

    @unittest.skipUnless(WINDOWS, "Windows' sharing of open files")
    def test_table_file_held_by_another_program(self):
        # Held without write sharing, as a reader or a second run holds it.
        earlier = AN_EARLIER_TABLE

        def hold(directory):
            with open(os.path.join(directory, "test.tbl"), "wb") as f:
                f.write(earlier)

        program = "Z:" + PROGRAM.replace("/", "\\")
        result = run(ANSWER_INPUT, prepare=hold, command=COMMAND[:-1] + [os.environ["ORVANTIS_HOLD_FILE"], "test.tbl",
                                                                         program])
        self.assertEqual(result.stdout, INTRODUCTION)
        self.assertEqual(result.stderr, error_line(b"create", WINDOWS_SHARING_VIOLATION))
        self.assertEqual(result.status, 255)
        self.assertEqual(result.table, earlier)

    @unittest.skipUnless(WINDOWS, "Windows' sharing of open files")
    def test_table_file_cannot_be_removed_or_renamed_during_the_run(self):
        # The run's file is opened without delete sharing: another program's
        # del or ren fails while the run waits, and the lines stay named.
        with tempfile.TemporaryDirectory() as directory:
            def remove_and_rename():
                for command in ("del test.tbl", "ren test.tbl other.tbl"):
                    subprocess.run(COMMAND[:-1] + ["C:\\windows\\system32\\cmd.exe", "/c", command], cwd=directory,
                                   capture_output=True, timeout=TIMEOUT)

            process = subprocess.Popen(COMMAND, cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            stdout, stderr = self.answer_at_each_prompt(process, [*ANSWERS], remove_and_rename)
            self.assert_written(Run(process.returncode, stdout, stderr, read_table(directory)), *ANSWERS)
            self.assertEqual(sorted(os.listdir(directory)), ["test.tbl"])

    @unittest.skipUnless(WINDOWS, "Windows' standard handles")
    def test_detached_without_a_standard_input_to_read(self):
        # No standard input, or an invalid one, has no answers; one open for
        # writing only is refused before the file is touched.
        earlier = AN_EARLIER_TABLE
        for kind, status, message, left in (("none", 0, b"", table(b"", b"", b"")),
                                             ("invalid", 0, b"", table(b"", b"", b"")),
                                             ("write-only", 255, b"orvantis: cannot read standard input: "
                                                                 b"Access denied\r\n", earlier)):
            with self.subTest(kind), tempfile.TemporaryDirectory() as directory:
                with open(os.path.join(directory, "test.tbl"), "wb") as f:
                    f.write(earlier)
                program = "Z:" + PROGRAM.replace("/", "\\")
                done = subprocess.run(COMMAND[:-1] + [os.environ["ORVANTIS_START_DETACHED"], kind, program],
                                      cwd=directory, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
                self.assertEqual(done.stderr, message)
                self.assertEqual(done.returncode, status)
                self.assertEqual(read_table(directory), left)

    @unittest.skipUnless(POSIX, "needs /dev/full")
    def test_write_that_fails(self):
        def full_disk(directory):
            os.symlink("/dev/full", os.path.join(directory, "test.tbl"))

        result = run(ANSWER_INPUT, prepare=full_disk)
        self.assertEqual(result.stdout, INTRODUCTION)
        self.assertEqual(result.stderr, error_line(b"write", b"No space left on device"))
        self.assertEqual(result.status, 255)

    @unittest.skipUnless(POSIX and shutil.which("strace"), "needs strace")
    @unittest.skipIf(EMULATED_POSIX, WATCHED_EMULATOR)
    def test_close_that_fails(self):
        with tempfile.TemporaryDirectory() as scratch:
            directory = os.path.realpath(scratch)
            done, _, table_bytes = run_traced(directory, [os.path.join(directory, "test.tbl")], ANSWER_INPUT,
                                              subprocess.PIPE, "-einject=close:error=EIO")
        self.assertEqual(done.stdout, DIALOGUE)
        self.assertEqual(done.stderr, error_line(b"close", IO_ERROR))
        self.assertEqual(done.returncode, 255)
        self.assertEqual(table_bytes, table(*ANSWERS))


@applies_where(POSIX, "to the POSIX programs, with their file descriptors")
class BrokenConsole(DialogueTest):
    """Whatever happens to the console, the file and the status hold."""

    def test_standard_output_full(self):
        with open("/dev/full", "wb") as full:
            self.assert_written(run(ANSWER_INPUT, stdout=full), *ANSWERS, stdout=None)

    def test_standard_output_reader_gone(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            # subprocess restores SIGPIPE's default action in the child.
            self.assert_written(run(ANSWER_INPUT, stdout=writer), *ANSWERS, stdout=None)
        finally:
            os.close(writer)

    def test_standard_output_closed(self):
        self.assert_written(run(ANSWER_INPUT, command=["sh", "-c", 'exec "$@" >&-', "sh", *COMMAND]),
                            *ANSWERS, stdout=None)

    def test_standard_input_closed(self):
        result = run(None, command=["sh", "-c", 'exec "$@" <&-', "sh", *COMMAND])
        self.assert_written(result, b"", b"", b"")

    def test_standard_input_and_output_closed(self):
        # The table file, given the number 0, must not move to 1: the
        # dialogue would be written into it.
        result = run(None, command=["sh", "-c", 'exec "$@" <&- >&-', "sh", *COMMAND])
        self.assert_written(result, b"", b"", b"", stdout=None)


@applies_where(not DOS, "off DOS, which runs one program at a time: no pipe between two running ones, nor a "
               "pseudo-terminal; its console has cases of its own")
class Conversation(DialogueTest):
    """Each prompt is out before the program waits, so each answer is typed
    only once its prompt has been seen: at a terminal and on a pipe."""

    def converse(self, on_terminal, term=None):
        with tempfile.TemporaryDirectory() as directory:
            env = dict(os.environ)
            env.pop("TERM", None)
            if term is not None:
                env["TERM"] = term
            if on_terminal:
                master, slave = pty.openpty()
                process = subprocess.Popen(COMMAND, cwd=directory, env=env, stdin=slave, stdout=slave,
                                           stderr=slave, start_new_session=True)
                os.close(slave)
                output, keyboard = master, master
            else:
                process = subprocess.Popen(COMMAND, cwd=directory, env=env, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE)
                output, keyboard = process.stdout.fileno(), process.stdin.fileno()
            screen = b""
            try:
                for prompt, answer in zip(PROMPTS, ANSWERS):
                    screen = self.read_until(output, screen, prompt, on_terminal)
                    os.write(keyboard, answer + b"\n")
                screen = self.read_until(output, screen, None, on_terminal)
                status = process.wait(timeout=TIMEOUT)
            finally:
                process.kill()
                process.wait()
                if on_terminal:
                    os.close(master)
                else:
                    process.stdin.close()
                    process.stdout.close()
            return Run(status, screen, b"", read_table(directory))

    @unittest.skipUnless(POSIX, "POSIX pseudo-terminals; the Windows and DOS consoles have their own cases")
    def test_terminal_is_cleared_unless_dumb(self):
        # Each answer as the terminal echoes it; the terminal writes every LF as CR LF.
        dialogue = INTRODUCTION + b"".join(p + a + b"\n" for p, a in zip(PROMPTS, ANSWERS))
        for term, clear in (("xterm", CLEAR_SCREEN), ("dumb", b""), (None, b"")):
            with self.subTest(TERM=term):
                result = self.converse(True, term)
                self.assertEqual(result.stdout, clear + dialogue.replace(b"\n", b"\r\n"))
                self.assertEqual(result.table, table(*ANSWERS))
                self.assertEqual(result.status, 0)

    @unittest.skipIf(DOS, "DOS runs one program at a time: no pipe between two running ones")
    def test_pipe_gets_each_prompt_before_the_answer(self):
        result = self.converse(False, "xterm")
        self.assert_written(result, *ANSWERS)


@applies_where(POSIX and not EMULATED_POSIX, ON_ITS_OWN_MACHINE)
@unittest.skipUnless(shutil.which("strace"), "needs strace")
class InjectedFaults(DialogueTest):
    """Failures of the console and of standard input, whose exact output the
    sweep below does not look at."""

    def test_standard_input_failing_stops_the_run(self):
        for stdin_bytes, nth, answers in ((ANSWER_INPUT, 1, ()), (b"a\n", 2, (b"a",))):
            with self.subTest(stdin=stdin_bytes, nth=nth), tempfile.TemporaryDirectory() as scratch:
                directory = os.path.realpath(scratch)
                path = os.path.join(directory, "input")
                with open(path, "wb") as f:
                    f.write(stdin_bytes)
                with open(path, "rb") as stdin:
                    done, _, table_bytes = run_traced(directory, [path], stdin, subprocess.PIPE,
                                                       f"-einject=read:error=EIO:when={nth}")
                self.assertEqual(done.stdout, INTRODUCTION + b"".join(PROMPTS[:nth]))
                self.assertEqual(done.stderr, b"orvantis: cannot read standard input: " + IO_ERROR + b"\n")
                self.assertEqual(table_bytes, table_lines(answers))
                self.assertEqual(done.returncode, 255)

    def test_standard_error_closed_and_a_failed_write(self):
        # Had the table file taken the closed stream's number, the message
        # would land in it.
        with tempfile.TemporaryDirectory() as scratch:
            directory = os.path.realpath(scratch)
            done, _, table_bytes = run_traced(directory, [os.path.join(directory, "test.tbl")], ANSWER_INPUT,
                                              subprocess.DEVNULL, "-einject=write:error=ENOSPC:when=1",
                                              "sh", "-c", 'exec "$0" 2>&-')
            self.assertEqual(done.returncode, 255)
            self.assertEqual(table_bytes, b"")

    def test_sync_of_a_fifo_that_has_none(self):
        # A FIFO or a device keeps nothing to sync: whatever fsync says there
        # that is not about the data, the lines went, and the run ends in 0.
        for error in ("EINVAL", "EROFS", "EOPNOTSUPP"):  # the last is ENOTSUP, as strace names it
            with self.subTest(error=error), tempfile.TemporaryDirectory() as scratch:
                directory = os.path.realpath(scratch)
                fifo = os.path.join(directory, "test.tbl")
                os.mkfifo(fifo)
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    done, calls, _ = run_traced(directory, [fifo], ANSWER_INPUT, subprocess.DEVNULL,
                                                f"-einject=fsync:error={error}")
                    received = os.read(reader, 65536)
                finally:
                    os.close(reader)
                self.assertIn("fsync", calls)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(received, table(*ANSWERS))

    def test_standard_output_failing_changes_nothing(self):
        for error in ("EIO", "ENOSPC", "EPIPE"):
            with self.subTest(error=error), tempfile.TemporaryDirectory() as scratch:
                directory = os.path.realpath(scratch)
                path = os.path.join(directory, "console")
                with open(path, "wb") as stdout, tempfile.TemporaryFile() as stdin:
                    stdin.write(ANSWER_INPUT)
                    stdin.seek(0)
                    done, calls, table_bytes = run_traced(directory, [path], stdin, stdout,
                                                           f"-einject=write:error={error}")
                self.assertIn("write", calls)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(table_bytes, table(*ANSWERS))
                self.assertEqual(done.returncode, 0)


@applies_where(POSIX and not EMULATED_POSIX, ON_ITS_OWN_MACHINE)
@applies_where(not SANITIZED, "without the sanitizers, whose run-time makes hundreds of calls of its own, which would "
               "fail it, not the program")
@unittest.skipUnless(shutil.which("strace"), "needs strace")
class FaultSweep(unittest.TestCase):
    """Every system call of a run, the loader's and the C library's among
    them, failed in turn with each error that it plausibly gives, with the
    answers from a file, a pipe and a terminal, each run starting from an
    earlier test.tbl, and from a file with no test.tbl before, which the
    run makes: every outcome keeps the one rule of fault_rule.py."""

    # The errors each call is failed with; an interrupted call is never a
    # failure (the run must end in 0), nor is a stream that would block.
    ERRORS = {"open": ("EACCES", "EMFILE", "EROFS", "EINTR"), "close": ("EIO", "EINTR"),
              "read": ("EIO", "EINTR", "EAGAIN"), "write": ("EIO", "ENOSPC", "EFBIG", "EINTR", "EAGAIN"),
              "stat": ("EACCES", "EIO"), "fcntl": ("EINVAL",), "flock": ("EAGAIN", "ENOLCK", "EINTR"),
              "ftruncate": ("EPERM", "EIO", "EINTR"), "fsync": ("EIO", "EROFS", "ENOSPC", "EINVAL", "EINTR"),
              "ioctl": ("EIO",), "mmap": ("ENOMEM",), "mprotect": ("ENOMEM",), "brk": ("ENOMEM",),
              "munmap": ("EINVAL",), "rt_sigaction": ("EINVAL",), "pread64": ("EIO",), "poll": ("EINTR",)}
    OTHER_ERRORS = ("ENOSYS",)
    # One name for each call that the machines and C libraries name apart.
    NAMES = {"openat": "open", "newfstatat": "stat", "fstatat64": "stat", "statx": "stat", "fstat": "stat",
             "fstat64": "stat", "stat64": "stat", "fcntl64": "fcntl", "ftruncate64": "ftruncate"}
    # The calls that never return to fail.
    NOT_FAILED = ("execve", "exit_group")
    # musl's words; glibc's are Python's own (os.strerror).
    MUSL_TEXTS = {"EACCES": b"Permission denied", "EMFILE": b"No file descriptors available",
                  "EROFS": b"Read-only file system", "EIO": b"I/O error", "ENOSPC": b"No space left on device",
                  "EFBIG": b"File too large", "EINVAL": b"Invalid argument", "EPERM": b"Operation not permitted",
                  "ENOMEM": b"Out of memory", "ENOSYS": b"Function not implemented",
                  "ENOLCK": b"No locks available"}
    # The program's own calls in a clean run, its last ones: the list of
    # calls that the sweep fails does not rest on the program under test
    # alone. A terminal is cleared, and reads a line at a time. The create
    # tries a new file first; the close checks the name, and syncs the
    # directory of a file that the run made.
    START = ["rt_sigaction", "rt_sigaction", "stat", "stat", "stat", "fcntl", "stat", "ioctl"]
    CREATE = ["write", "write", "open", "open", "flock", "fcntl", "ftruncate", "write"]
    CLOSE = ["write", "stat", "fsync", "stat", "close", "exit_group"]
    FILE_ANSWERS = ["write", "read", "write", "write", "write", "write", "write"]
    OWN_CALLS = {"file": START + CREATE + FILE_ANSWERS + CLOSE,
                 "terminal": START + ["write"] + CREATE + ["write", "read", "write", "write", "read", "write",
                                                           "write", "read", "write"] + CLOSE,
                 "new file": ["rt_sigaction", "rt_sigaction", "stat", "fcntl", "stat", "ioctl"]
                 + ["write", "write", "open", "flock", "fcntl", "ftruncate", "write"] + FILE_ANSWERS
                 + ["write", "stat", "fsync", "stat", "open", "fsync", "close", "close", "exit_group"]}
    OWN_CALLS["pipe"] = OWN_CALLS["file"]

    def reasons(self, call, error):
        if call == "flock" and error == "EAGAIN":
            return [IN_USE]
        return [self.MUSL_TEXTS[error] if MUSL else os.strerror(getattr(errno, error)).encode()]

    def run_once(self, source, inject=None):
        """Runs the program under strace in a new directory that holds the
        earlier table (but for a "new file"), with the answers from
        `source`; gives its status, standard error, the table and the calls
        it made."""
        with tempfile.TemporaryDirectory() as scratch:
            directory = os.path.realpath(scratch)
            if source != "new file":
                with open(os.path.join(directory, "test.tbl"), "wb") as f:
                    f.write(fault_rule.EARLIER_TABLE)
            options = [f"-einject={inject}"] if inject else []
            env = dict(os.environ, TERM="xterm")
            started, drain = None, None
            if source in ("file", "new file"):
                path = os.path.join(directory, "answers")
                with open(path, "wb") as f:
                    f.write(ANSWER_INPUT)
                stdin, stdout = open(path, "rb"), subprocess.DEVNULL
            elif source == "pipe":
                stdin, writer = os.pipe()
                os.write(writer, ANSWER_INPUT)
                os.close(writer)
                stdout = subprocess.DEVNULL
            else:
                master, stdin = pty.openpty()
                os.write(master, ANSWER_INPUT)  # typed ahead
                stdout = stdin
                drain = threading.Thread(target=self.drain, args=(master,))

                def started():
                    os.close(stdin)
                    drain.start()
            try:
                done, calls, table_bytes = run_traced(directory, [], stdin, stdout, *options, env=env, started=started)
                if drain:
                    drain.join(TIMEOUT)
            finally:
                if source in ("file", "new file"):
                    stdin.close()
                elif source == "pipe":
                    os.close(stdin)
                else:
                    os.close(master)
            if done.returncode is None:
                return None, b"hung", None, []
            return done.returncode, done.stderr, table_bytes, calls

    @staticmethod
    def drain(master):
        """Reads the terminal's output, so that the program never waits on it."""
        while True:
            try:
                if not os.read(master, 4096):
                    return
            except OSError:
                return

    def test_every_call_failed_in_turn(self):
        runs = []
        for source, own_calls in self.OWN_CALLS.items():
            status, stderr, table_bytes, calls = self.run_once(source)
            self.assertIsNone(fault_rule.problem(status, stderr, table_bytes, []), source)
            names = [self.NAMES.get(call, call) for call in calls]
            self.assertEqual(names[-len(own_calls):], own_calls, f"{source}: the program's own calls")
            first_own = len(calls) - len(own_calls)
            for index, call in enumerate(calls):
                if call in self.NOT_FAILED:
                    continue
                nth = calls[: index + 1].count(call)
                for error in self.ERRORS.get(self.NAMES.get(call, call), self.OTHER_ERRORS):
                    # A sync of the table that failed, or its close, may
                    # have lost the lines on the way to the disk.
                    lost = (call == "fsync" and error not in ("EINVAL", "EINTR")) or (index == len(calls) - 2 and error == "EIO")
                    runs.append((source, call, nth, error, index < first_own, lost))

        def judge(run, outcome):
            source, call, nth, error, in_loader, lost = run
            status, stderr, table_bytes, _ = outcome
            # The program makes an interrupted call again, and waits for a
            # stream that would block, but a lock that is held refuses.
            again = not in_loader and (error == "EINTR" or (error == "EAGAIN" and call != "flock"))
            return fault_rule.problem(status, stderr, table_bytes, [] if again else self.reasons(call, error),
                                      in_loader, again, lost,
                                      earlier=None if source == "new file" else fault_rule.EARLIER_TABLE)

        wrong = fault_rule.sweep(runs, lambda run: self.run_once(run[0], f"{run[1]}:error={run[3]}:when={run[2]}"),
                                 judge)
        self.assertFalse(wrong, "\n" + "\n".join(wrong))


@applies_where(WINDOWS, "to the Windows program, under wine")
@unittest.skipUnless(os.environ.get("ORVANTIS_INJECT"), "needs the injector, tests/windows/inject.cpp (ORVANTIS_INJECT)")
class WindowsFaultSweep(unittest.TestCase):
    """Every call of the Windows program into the system that can fail,
    failed in turn by tests/windows/inject.cpp with each error that it
    plausibly gives, and every write made short, with the answers from a
    file, a pipe and the console, each run starting from an earlier
    TEST.TBL: every outcome keeps the one rule of fault_rule.py."""

    ACCESS_DENIED, INVALID_HANDLE, NOT_ENOUGH_MEMORY = 5, 6, 8
    ERRORS = {"CreateFileW": (ACCESS_DENIED, 32, NOT_ENOUGH_MEMORY),  # 32: a sharing violation
              "ReadFile": (30, NOT_ENOUGH_MEMORY),  # a read fault
              "WriteFile": (112, 29, "short"),  # the disk full, a write fault
              "FlushFileBuffers": (29, 1),  # 1: a device without buffers
              "NtQueryObject": (0xC0000022, 0xC0000008),  # access denied, an invalid handle
              "NtQueryInformationFile": (0xC0000022, 0xC0000008)}
    OTHER_ERRORS = (INVALID_HANDLE, NOT_ENOUGH_MEMORY)
    # The program's calls in a clean run, as a fixed list. The stream check
    # looks at the earlier table and at each standard stream, a console
    # is cleared by COMSPEC's interpreter and read a line at a time.
    CHECK = ["SetConsoleCtrlHandler", "CreateFileW", "GetFileType", "GetFileInformationByHandle", "CloseHandle",
             "GetStdHandle", "GetFileType", "GetStdHandle", "GetFileType"]
    REDIRECTED = ["GetStdHandle", "GetConsoleMode", "NtQueryObject", "GetStdHandle", "GetConsoleMode"]
    INTRODUCTION = ["GetStdHandle", "WriteFile", "GetStdHandle", "WriteFile", "CreateFileW", "WriteFile"]
    PROMPT, LINE = ["GetStdHandle", "WriteFile"], ["WriteFile"]
    CLOSE = ["WriteFile", "FlushFileBuffers", "CloseHandle"]
    # A file's identity is asked of the file system too where wine, whose
    # handle for a Unix descriptor it is, cannot tell its volume.
    OWN_CALLS = {"file": CHECK + ["GetFileInformationByHandle", "NtQueryInformationFile"] + REDIRECTED + INTRODUCTION +
                 PROMPT + ["ReadFile"] +
                 LINE + PROMPT + LINE + PROMPT + LINE + CLOSE,
                 "pipe": CHECK + REDIRECTED + INTRODUCTION + PROMPT + ["ReadFile"] + LINE + PROMPT + LINE + PROMPT +
                 LINE + CLOSE,
                 "console": CHECK + ["GetStdHandle", "GetConsoleMode", "GetConsoleCP", "GetStdHandle", "GetConsoleMode",
                                     "GetEnvironmentVariableW", "CreateProcessW", "WaitForSingleObject", "CloseHandle",
                                     "CloseHandle"] + INTRODUCTION + (PROMPT + ["ReadFile"] + LINE) * 3 + CLOSE}
    texts = {}

    def text(self, code):
        """The system's words for `code`, as the program gives them."""
        if code not in self.texts:
            done = subprocess.run(COMMAND[:-1] + [os.environ["ORVANTIS_INJECT"], "text", str(code)],
                                  capture_output=True, timeout=TIMEOUT)
            self.texts[code] = done.stdout.rstrip(b". \r\n")
        return self.texts[code]

    def run_once(self, source, nth=0, error=0):
        """Runs the program through the injector in a new directory that
        holds the earlier table, failing call `nth` with `error`; gives
        its status, standard error, the table and the calls it made."""
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "test.tbl"), "wb") as f:
                f.write(fault_rule.EARLIER_TABLE)
            with open(os.path.join(directory, "answers"), "wb") as f:
                f.write(ANSWER_INPUT)
            program = "Z:" + PROGRAM.replace("/", "\\")
            command = COMMAND[:-1] + [os.environ["ORVANTIS_INJECT"], "calls.log", str(nth), str(error), program]
            if source == "console":
                status, stderr = self.converse(command, directory)
            else:
                try:
                    if source == "file":
                        stdin = open(os.path.join(directory, "answers"), "rb")
                    else:
                        reader, writer = os.pipe()
                        os.write(writer, ANSWER_INPUT)
                        os.close(writer)
                        stdin = os.fdopen(reader, "rb")
                    done = subprocess.run(command, cwd=directory, stdin=stdin, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.PIPE, timeout=TIMEOUT)
                    status, stderr = done.returncode, done.stderr
                except subprocess.TimeoutExpired:
                    status, stderr = None, b"hung"
                finally:
                    stdin.close()
            log = os.path.join(directory, "calls.log")
            if not os.path.exists(log):
                return None, b"the injector did not run the program: " + stderr, None, []
            with open(log) as f:
                calls = f.read().split()
            return status, stderr, read_table(directory), calls

    @staticmethod
    def converse(command, directory):
        """Runs `command` at a console (wine's, on a terminal), typing each
        answer once its prompt is out, or once the screen has been still for
        a while, as a user would where the prompt never came; gives the
        status and standard error."""
        master, slave = pty.openpty()
        tty.setraw(slave)  # wine reads the keys as typed
        process = subprocess.Popen(command, cwd=directory, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                   start_new_session=True)
        os.close(slave)
        errors = []
        collect = threading.Thread(target=lambda: errors.append(process.stderr.read()))
        collect.start()
        screen, answered = b"", 0
        deadline = time.monotonic() + TIMEOUT
        still_since = time.monotonic()
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.2)
                chunk = b""
                if ready:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        pass
                    screen += chunk
                if chunk:
                    still_since = time.monotonic()
                elif process.poll() is not None:
                    break
                shown = b"VALUE%d:" % (answered + 1) in screen
                if answered < 3 and (shown or time.monotonic() - still_since > 2):
                    os.write(master, ANSWERS[answered] + b"\r")
                    answered += 1
                    still_since = time.monotonic()
            status = process.poll()
            if status is None:
                return None, b"hung"
        finally:
            process.kill()
            process.wait()
            os.close(master)
            collect.join(TIMEOUT)
            process.stderr.close()
        return status, errors[0] if errors else b""

    def test_every_call_failed_in_turn(self):
        runs = []
        for source, own_calls in self.OWN_CALLS.items():
            for _ in range(3):  # as the sweep's runs are tried again, below
                status, stderr, table_bytes, calls = self.run_once(source)
                if fault_rule.problem(status, stderr, table_bytes, []) is None:
                    break
            self.assertIsNone(fault_rule.problem(status, stderr, table_bytes, []), source)
            self.assertEqual(calls, own_calls, f"{source}: the program's calls")
            for nth, call in enumerate(calls, 1):
                for error in self.ERRORS.get(call, self.OTHER_ERRORS):
                    # A sync of the table that failed, or its close, may
                    # have lost the lines on the way to the disk.
                    lost = (call == "FlushFileBuffers" and error != 1) or (nth == len(calls) and call == "CloseHandle")
                    runs.append((source, call, nth, error, lost))

        def judge(run, outcome):
            source, call, nth, error, lost = run
            status, stderr, table_bytes, _ = outcome
            # A short write is written on; a failure of NtQueryObject is an
            # NTSTATUS, which the program never tells.
            again = error == "short"
            reasons = [] if again or call == "NtQueryObject" else [self.text(error)]
            return fault_rule.problem(status, stderr, table_bytes, reasons, made_again=again, may_have_lost=lost)

        # wine now and then fails a run of its own, at its console above all
        # (what is typed there is lost): a wrong outcome is tried again.
        wrong = fault_rule.sweep(runs, lambda run: self.run_once(run[0], run[2], run[3]), judge, tries=3)
        self.assertFalse(wrong, "\n" + "\n".join(wrong))


@applies_where(POSIX, "to the POSIX programs, with their descriptors, limits and FIFOs")
class HostileSurroundings(DialogueTest):
    """What the program inherits or finds in its directory may be odd, but
    it never hangs, dies without a word, or loses an answer."""

    def test_non_blocking_input_is_waited_for(self):
        reader, writer = os.pipe()
        os.set_blocking(reader, False)  # as a parent may leave a shared pipe
        try:
            with tempfile.TemporaryDirectory() as directory:
                process = subprocess.Popen(COMMAND, cwd=directory, stdin=reader, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                # Typed once the program is at its first prompt, with nothing to read.
                shown = self.read_until(process.stdout.fileno(), b"", INTRODUCTION + PROMPTS[0], False)
                os.write(writer, ANSWER_INPUT)
                os.close(writer)
                writer = None
                stdout, stderr = process.communicate(timeout=TIMEOUT)
                stdout = shown + stdout
                self.assert_written(Run(process.returncode, stdout, stderr, read_table(directory)),
                                    *ANSWERS)
            self.assertFalse(os.get_blocking(reader), "the shared pipe's flags are left as they were")
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)

    def test_non_blocking_output_that_is_full_is_waited_for(self):
        # A pipe left non-blocking by whoever shares it, full when the run
        # starts, and read only after a pause: every byte still arrives.
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        filler = b""
        try:
            while True:
                filler += b"f" * os.write(writer, b"f" * 4096)
        except BlockingIOError:
            pass
        try:
            with tempfile.TemporaryDirectory() as directory:
                process = subprocess.Popen(COMMAND, cwd=directory, stdin=subprocess.PIPE, stdout=writer,
                                           stderr=subprocess.PIPE)
                os.close(writer)
                writer = None
                process.stdin.write(ANSWER_INPUT)
                process.stdin.close()
                time.sleep(0.5)  # the program meets the full pipe
                received = b""
                while chunk := os.read(reader, 65536):
                    received += chunk
                stderr = process.stderr.read()
                process.stderr.close()
                status = process.wait(timeout=TIMEOUT)
                self.assert_written(Run(status, received, stderr, read_table(directory)), *ANSWERS,
                                    stdout=filler + DIALOGUE)
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)

    def test_second_run_leaves_the_first_runs_file(self):
        with tempfile.TemporaryDirectory() as directory:
            first = subprocess.Popen(COMMAND, cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
            try:
                shown = self.read_until(first.stdout.fileno(), b"", INTRODUCTION + PROMPTS[0], False)
                first.stdin.write(b"a\n")
                first.stdin.flush()
                shown = self.read_until(first.stdout.fileno(), shown, PROMPTS[1], False)
                # Started while the first waits at VALUE2.
                second = subprocess.run(COMMAND, cwd=directory, input=b"x\ny\nz\n", capture_output=True,
                                        timeout=TIMEOUT)
                self.assertEqual(second.stdout, INTRODUCTION)
                self.assertEqual(second.stderr, error_line(b"create", IN_USE))
                self.assertEqual(second.returncode, 255)
                stdout, stderr = first.communicate(b"b\nc\n", timeout=TIMEOUT)
            finally:
                first.kill()
                first.wait()
            self.assert_written(Run(first.returncode, shown + stdout, stderr, read_table(directory)),
                                *ANSWERS)

    def test_table_file_removed_or_replaced_during_the_run(self):
        # By another program while the run waits at its last prompt: the
        # lines would be in a file that no name leads to.
        def save_over(directory):  # as an editor saves
            with open(os.path.join(directory, "new.tmp"), "wb") as f:
                f.write(b"other\n")
            os.rename(os.path.join(directory, "new.tmp"), os.path.join(directory, "test.tbl"))

        for name, change, left in (("removed", lambda directory: os.remove(os.path.join(directory, "test.tbl")), None),
                                   ("saved over", save_over, b"other\n"),
                                   ("its directory removed", shutil.rmtree, None)):
            with self.subTest(name), tempfile.TemporaryDirectory() as parent:
                directory = os.path.join(parent, "run")
                os.mkdir(directory)
                process = subprocess.Popen(COMMAND, cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                _, stderr = self.answer_at_each_prompt(process, [*ANSWERS], lambda: change(directory))
                self.assertEqual(stderr, error_line(b"close", REPLACED))
                self.assertEqual(process.returncode, 255)
                self.assertEqual(read_table(directory) if os.path.isdir(directory) else None, left)

    def test_table_file_removed_and_made_again_by_a_second_run(self):
        with tempfile.TemporaryDirectory() as directory:
            first = subprocess.Popen(COMMAND, cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)

            def second_run():
                os.remove(os.path.join(directory, "test.tbl"))
                second = subprocess.run(COMMAND, cwd=directory, input=b"x\ny\nz\n", capture_output=True,
                                        timeout=TIMEOUT)
                self.assert_written(Run(second.returncode, second.stdout, second.stderr, read_table(directory)),
                                    b"x", b"y", b"z")

            _, stderr = self.answer_at_each_prompt(first, [*ANSWERS], second_run)
            self.assertEqual(stderr, error_line(b"close", REPLACED))
            self.assertEqual(first.returncode, 255)
            self.assertEqual(read_table(directory), table(b"x", b"y", b"z"))

    def test_fifo_that_is_standard_input_is_refused(self):
        # `orvantis < test.tbl`, test.tbl a FIFO: the run would read its own
        # lines back as answers.
        with tempfile.TemporaryDirectory() as directory:
            fifo = os.path.join(directory, "test.tbl")
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            writer = os.open(fifo, os.O_WRONLY)
            try:
                os.write(writer, b"a\n")
                done = subprocess.run(COMMAND, cwd=directory, stdin=reader, capture_output=True, timeout=TIMEOUT)
                left = os.read(reader, 65536)
            finally:
                os.close(reader)
                os.close(writer)
        self.assertEqual(done.stderr, b"orvantis: standard input is test.tbl\n")
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.returncode, 255)
        self.assertEqual(left, b"a\n")

    def test_table_written_by_another_process_too(self):
        # The pipe form of "> test.tbl": tee writes the dialogue into the
        # table while the run writes its lines.
        with tempfile.TemporaryDirectory() as directory:
            process = subprocess.Popen(["sh", "-c", '"$@" | tee test.tbl', "sh", *COMMAND], cwd=directory,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            _, stderr = self.answer_at_each_prompt(process, [*ANSWERS])
        self.assertEqual(stderr, error_line(b"close", b"File was written by another process"))

    @unittest.skipUnless(shutil.which("strace") and shutil.which("mkfs.ext4"), "needs strace and mkfs.ext4")
    @unittest.skipIf(EMULATED_POSIX, WATCHED_EMULATOR)
    def test_file_system_gone_read_only_before_the_sync(self):
        # ext4 mounted errors=remount-ro turns read-only after an error; here
        # it does so between the last write and the sync, which strace holds
        # back for a while. The lines never reached the disk.
        with tempfile.TemporaryDirectory() as scratch:
            image, mount_point = os.path.join(scratch, "ext4.img"), os.path.join(scratch, "mounted")
            with open(image, "wb") as f:
                f.truncate(8 * 1024 * 1024)
            subprocess.run(["mkfs.ext4", "-q", image], check=True, timeout=TIMEOUT)
            os.mkdir(mount_point)
            mounted = subprocess.run(["mount", "-o", "loop,errors=remount-ro", image, mount_point],
                                     capture_output=True, timeout=TIMEOUT)
            if mounted.returncode != 0:
                self.skipTest("cannot mount a file system image here: " + mounted.stderr.decode().strip())
            try:
                process = subprocess.Popen(["strace", "-qq", "-o", "/dev/null", "-einject=fsync:delay_enter=2000000",
                                            PROGRAM], cwd=mount_point, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"),
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           start_new_session=True)

                def abort_after_the_last_write():
                    threading.Timer(1.0, subprocess.run, (["mount", "-o", "remount,abort", mount_point],),
                                    dict(timeout=TIMEOUT)).start()

                try:
                    _, stderr = self.answer_at_each_prompt(process, [*ANSWERS], abort_after_the_last_write)
                finally:
                    end_session(process)  # a program still running would keep the file system mounted
            finally:
                # Detached at once, even from a program that is still ending.
                subprocess.run(["umount", "--lazy", mount_point], timeout=TIMEOUT)
        self.assertEqual(stderr, error_line(b"close", b"Read-only file system"))
        self.assertEqual(process.returncode, 255)

    def test_table_file_under_a_lease_is_waited_for(self):
        # As a file server holds a file for a client: a read lease, given
        # back when the kernel asks for it with SIGIO.
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "test.tbl")
            with open(path, "wb") as f:
                f.write(AN_EARLIER_TABLE)
            holder = os.open(path, os.O_RDONLY)
            broken = []

            def give_back(signum, frame):
                broken.append(signum)
                fcntl.fcntl(holder, fcntl.F_SETLEASE, fcntl.F_UNLCK)

            previous = signal.signal(signal.SIGIO, give_back)
            try:
                fcntl.fcntl(holder, fcntl.F_SETLEASE, fcntl.F_RDLCK)
                done = subprocess.run(COMMAND, cwd=directory, input=ANSWER_INPUT, capture_output=True,
                                      timeout=TIMEOUT)
            finally:
                signal.signal(signal.SIGIO, previous)
                os.close(holder)
            self.assertEqual(broken, [signal.SIGIO], "the lease was asked back")
            self.assert_written(Run(done.returncode, done.stdout, done.stderr, read_table(directory)),
                                *ANSWERS)

    def test_without_dev_null_no_stream_reaches_the_file(self):
        # A mount namespace whose /dev is empty, as in a bare chroot or sandbox.
        if subprocess.run(["unshare", "-m", "true"], capture_output=True, timeout=TIMEOUT).returncode != 0:
            self.skipTest("unshare -m is not allowed here (it needs root)")
        script = 'mount -t tmpfs none /dev && exec "$@" %s'
        for closed, stdin, answers, stdout in (("<&-", b"", (b"", b"", b""), DIALOGUE),
                                               (">&-", ANSWER_INPUT, ANSWERS, b""),
                                               ("2>&-", ANSWER_INPUT, ANSWERS, DIALOGUE)):
            with self.subTest(closed=closed):
                result = run(stdin, command=["unshare", "-m", "sh", "-c", script % closed, "sh", *COMMAND])
                self.assert_written(result, *answers, stdout=stdout)

    @unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
    def test_file_size_limit_is_a_write_error(self):
        # The header and the first value line fit in 50 bytes; the second
        # line crosses the limit.
        result = run(ANSWER_INPUT, command=["prlimit", "--fsize=50", *COMMAND])
        self.assertEqual(result.stderr, error_line(b"write", b"File too large"))
        self.assertEqual(result.status, 255)
        self.assertEqual(result.table, table(*ANSWERS)[:50])
        self.assertEqual(result.stdout, INTRODUCTION + b"".join(PROMPTS[:2]))

    def test_fifo_without_a_reader_is_refused(self):
        result = run(ANSWER_INPUT, prepare=lambda directory: os.mkfifo(os.path.join(directory, "test.tbl")))
        self.assertEqual(result.stdout, INTRODUCTION)
        self.assertEqual(result.stderr, error_line(b"create", b"No such device or address"))
        self.assertEqual(result.status, 255)

    def test_fifo_with_a_reader_gets_the_lines(self):
        with tempfile.TemporaryDirectory() as directory:
            fifo = os.path.join(directory, "test.tbl")
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            try:
                done = subprocess.run(COMMAND, cwd=directory, input=ANSWER_INPUT, capture_output=True,
                                      timeout=TIMEOUT)
                received = os.read(reader, 65536)
            finally:
                os.close(reader)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.stdout, DIALOGUE)
        self.assertEqual(received, table(*ANSWERS))
        self.assertEqual(done.returncode, 0)


@applies_where(POSIX and MUSL, "to the static programs, which alone run in an empty root")
class EmptyRoot(DialogueTest):
    """Only a static program runs with nothing around it: no loader, no
    libraries, no /dev. A program of another machine has its emulator (a
    static one) beside it."""

    def test_runs_alone_in_an_empty_root(self):
        with tempfile.TemporaryDirectory() as directory:
            command = []
            for path in EMULATOR[:1] + [PROGRAM]:
                name = "orvantis" if path == PROGRAM else os.path.basename(path)
                shutil.copy(shutil.which(path) or path, os.path.join(directory, name))
                command.append("/" + name)
            done = subprocess.run(["chroot", directory, *command], input=ANSWER_INPUT, capture_output=True,
                                  timeout=TIMEOUT)
            if done.returncode == 125 and done.stderr.startswith(b"chroot:"):
                self.skipTest("chroot is not allowed here (it needs root): " + done.stderr.decode().strip())
            self.assert_written(Run(done.returncode, done.stdout, done.stderr, read_table(directory)),
                                *ANSWERS)
            self.assertEqual(sorted(os.listdir(directory)), sorted([name[1:] for name in command] + ["test.tbl"]))


@applies_where(POSIX and not EMULATED_POSIX, ON_ITS_OWN_MACHINE)
@applies_where(not SANITIZED, "without the sanitizers, which valgrind cannot run")
@unittest.skipUnless(shutil.which("valgrind"), "needs valgrind")
class Memcheck(DialogueTest):
    """No invalid or uninitialised memory use, on the paths that stress it."""

    def test_long_line_and_early_end_of_input(self):
        memcheck = ["valgrind", "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=all",
                    PROGRAM]
        for stdin, answers in ((b"x" * 200000 + "é\n".encode() + b"y", (b"x" * 49, b"y", b"")),
                               (b"a" * 48 + "é".encode(), (b"a" * 48, b"", b"")),
                               (b"", (b"", b"", b""))):
            with self.subTest(stdin=stdin[-8:]):
                self.assert_written(run(stdin, command=memcheck), *answers)


# Ctrl-C reaches the pane's shell too: caught, it goes on to the status,
# and the program still meets the signal as it was.
PANE_SCRIPT = """\
trap : INT
echo "earlier output"
"$@"
echo $? > status
exec sleep 3600
"""


@applies_where(not DOS, "off DOS, whose screen has cases of its own")
@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class Screen(unittest.TestCase):
    """The dialogue on a terminal screen, under tmux: what a user sees."""

    def show(self, command, env, answers, prepare=None, interrupt=False):
        """Runs `command` in a new tmux pane and types each answer at its
        prompt, then Ctrl-C at the next prompt if `interrupt`;
        `prepare(directory)` sets the directory up first. Gives the screen,
        the exit status, the table file and the directory's names."""
        with tempfile.TemporaryDirectory() as directory:
            if prepare:
                prepare(directory)
            with open(os.path.join(directory, "pane.sh"), "w") as f:
                f.write(PANE_SCRIPT)
            tmux = ["tmux", "-S", os.path.join(directory, "tmux.socket")]
            subprocess.run(tmux + ["-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30",
                                   "-c", directory] + ["env"] + env + ["sh", "pane.sh"] + command,
                           check=True, timeout=TIMEOUT)
            status_path = os.path.join(directory, "status")
            self.ended = lambda: os.path.exists(status_path) and os.path.getsize(status_path) > 0
            try:
                for number, answer in enumerate(answers, 1):
                    self.wait_for_prompt(tmux, number)
                    subprocess.run(tmux + ["send-keys", "-l", answer], check=True, timeout=TIMEOUT)
                    subprocess.run(tmux + ["send-keys", "Enter"], check=True, timeout=TIMEOUT)
                if interrupt:
                    self.wait_for_prompt(tmux, len(answers) + 1)
                    subprocess.run(tmux + ["send-keys", "C-c"], check=True, timeout=TIMEOUT)
                self.wait_for(tmux, lambda lines: self.ended(), "the end of the run")
                lines = self.capture(tmux)
                with open(status_path) as f:
                    status = int(f.read())
                return lines, status, read_table(directory), os.listdir(directory)
            finally:
                subprocess.run(tmux + ["kill-server"], timeout=TIMEOUT)

    def wait_for_prompt(self, tmux, number):
        prompt = expected.prompt_row(number).rstrip()
        self.wait_for(tmux, lambda lines: prompt in [line.rstrip() for line in lines], f"the prompt {prompt!r}")

    def capture(self, tmux):
        pane = subprocess.run(tmux + ["capture-pane", "-p", "-N"], check=True, capture_output=True,
                              timeout=TIMEOUT).stdout.split(b"\n")
        lines = [line if line.strip() else b"" for line in pane]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def wait_for(self, tmux, condition, what):
        """Waits until `condition(lines)` holds for the screen; fails at once
        where the run has ended without it, or the screen has stayed as it
        is for SCREEN_SETTLED seconds, as when the program waits for an
        answer at a prompt that is not the one awaited."""
        deadline = time.monotonic() + TIMEOUT
        last, since = None, time.monotonic()
        while True:
            # Whether it had ended is known before the screen is read: a run
            # that ends between the two has shown all it will.
            ended = self.ended()
            lines = self.capture(tmux)
            if condition(lines):
                return
            now = time.monotonic()
            if lines != last:
                last, since = lines, now
            failure = ("the run ended" if ended else
                       f"the screen stayed as it was for {SCREEN_SETTLED} s" if now - since > SCREEN_SETTLED else
                       "timed out" if now > deadline else None)
            self.assertIsNone(failure, f"{failure} before {what}; the screen holds {lines!r}")
            time.sleep(0.05)

    def expected(self, answers, cleared):
        typed = [expected.prompt_row(n) + answer.encode() for n, answer in enumerate(answers, 1)]
        return ([] if cleared else [b"earlier output"]) + SCREEN_LINES + typed

    def assert_shown(self, command, env, cleared, prepare=None):
        answers = ["Smith", "%s 100%", "C:\\x\\y"]
        lines, status, table_bytes, names = self.show(command, env, answers, prepare)
        expected_lines = self.expected(answers, cleared)
        if WINDOWS:  # wine's console draws no trailing spaces
            lines, expected_lines = ([line.rstrip(b" ") for line in each] for each in (lines, expected_lines))
        self.assertEqual(lines, expected_lines)
        self.assertEqual(table_bytes, table(*(answer.encode() for answer in answers)))
        self.assertEqual(status, 0)
        return names

    def test_screen_is_cleared_for_the_dialogue(self):
        self.assert_shown(COMMAND, ["TERM=screen"], cleared=True)

    def test_control_c_at_a_prompt_keeps_the_lines_before(self):
        # SIGINT ends the POSIX program, as a shell shows it (128 + 2); the
        # Windows program ends with 255, as on DOS.
        _, status, table_bytes, _ = self.show(COMMAND, ["TERM=screen"], ["Smith"], interrupt=True)
        self.assertEqual(table_bytes, table_lines((b"Smith",)))
        self.assertEqual(status, 255 if WINDOWS else 130)

    @unittest.skipUnless(POSIX, "TERM is for POSIX terminals")
    def test_dumb_terminal_is_not_cleared(self):
        self.assert_shown(COMMAND, ["TERM=dumb"], cleared=False)

    def with_comspec(self, comspec):
        """The program started with COMSPEC set to `comspec` (unset when
        empty): wine sets it from its own registry, so cmd sets it for the
        program. wine's own cmd, by its full path, as one may be planted."""
        program = "Z:" + PROGRAM.replace("/", "\\")
        return COMMAND[:-1] + ["C:\\windows\\system32\\cmd.exe", "/c", f"set COMSPEC={comspec}&& {program}"]

    @unittest.skipUnless(WINDOWS, "COMSPEC is for Windows")
    def test_missing_command_interpreter_leaves_the_screen(self):
        self.assert_shown(self.with_comspec("C:\\nowhere\\missing.exe"), ["TERM=screen"], cleared=False)

    @unittest.skipUnless(WINDOWS, "COMSPEC is for Windows")
    def test_interpreter_runs_only_by_its_full_path(self):
        def plant(directory):
            shutil.copyfile(os.environ["ORVANTIS_PLANTED_CMD"], os.path.join(directory, "cmd.exe"))

        for comspec in ("", "cmd.exe", "cmd"):
            with self.subTest(COMSPEC=comspec):
                names = self.assert_shown(self.with_comspec(comspec), ["TERM=screen"], cleared=False, prepare=plant)
                self.assertNotIn("planted-cmd-ran", names)

    @unittest.skipUnless(WINDOWS, "a Windows console's code page")
    def test_console_code_page_decides_the_cut(self):
        # The console gives typed text in its code page, 437 here: "ß" is
        # the one byte E1h, which UTF-8 would take for a 3-byte lead.
        answers = ["a" * 48 + "ßé", "x", "y"]
        _, status, table_bytes, _ = self.show(COMMAND, ["TERM=screen"], answers)
        self.assertEqual(table_bytes, table(b"a" * 48 + b"\xe1", b"x", b"y"))
        self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
