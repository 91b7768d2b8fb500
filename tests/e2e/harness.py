"""How the end-to-end cases run the built program: in a fresh directory,
through its emulator, with the dialogue, the file and the screen that
expected.py gives, and what the cases share.

The program under test is ORVANTIS_PROGRAM, started through
ORVANTIS_EMULATOR when that is set (for example "wine"). ORVANTIS_TARGET
is "posix", "windows" or "dos"; on the last two the console writes its line
feeds as CR LF. The expected dialogue and file, and the table of answer
cases, come from tests/expected.py.
"""

import os
import select
import shlex
import signal
import subprocess
import tempfile
import time
import unittest

import expected
import fault_rule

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


def run_on_standard_input(open_stdin, earlier):
    """Runs the program in a new directory that holds `earlier` as
    test.tbl, with standard input the descriptor that
    `open_stdin(directory)` opens, and no answers."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "test.tbl"), "wb") as f:
            f.write(earlier)
        stdin = open_stdin(directory)
        try:
            done = subprocess.run(COMMAND, cwd=directory, stdin=stdin, capture_output=True, timeout=TIMEOUT)
        finally:
            os.close(stdin)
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

    def type_at_each_prompt(self, output, keyboard, answers, on_terminal=False, before_last=None):
        """Types each answer and a line end at `keyboard` once its prompt is
        out on `output`; `before_last()` runs just before the last one.
        Gives what the output showed."""
        shown = b""
        for number, answer in enumerate(answers):
            shown = self.read_until(output, shown, (INTRODUCTION if number == 0 else b"") + PROMPTS[number],
                                    on_terminal)
            if number == len(answers) - 1 and before_last:
                before_last()
            os.write(keyboard, answer + b"\n")
        return shown

    def answer_at_each_prompt(self, process, answers, before_last=None):
        """Types each answer once its prompt is out, on the pipes of
        `process`; `before_last()` runs just before the last one. Gives the
        output and standard error."""
        try:
            shown = self.type_at_each_prompt(process.stdout.fileno(), process.stdin.fileno(), answers,
                                             before_last=before_last)
            stdout, stderr = process.communicate(timeout=TIMEOUT)
        finally:
            process.kill()
            process.wait()
        return shown + stdout, stderr
