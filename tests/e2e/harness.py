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
import pty
import select
import selectors
import shlex
import signal
import subprocess
import tempfile
import termios
import time
import unittest

import expected
import fault_rule
from deadline import ScreenWatch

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


def communicate(process, given=b""):
    """Popen.communicate(given) as far as the end of `process`, not of its
    pipes: wine's own processes that a run starts, its desktop and its
    services, keep the pipes that they inherit open for seconds after it.
    Gives the process's output and its errors, each None where not a pipe;
    kills it at TIMEOUT, raising subprocess.TimeoutExpired."""
    outputs = {stream: [] for stream in (process.stdout, process.stderr) if stream}
    pending = memoryview(given or b"")
    # One that has been waited for already has no process to open.
    ended = process.poll() is not None
    with selectors.DefaultSelector() as selector:
        end = None if ended else os.pidfd_open(process.pid)
        if end is not None:
            selector.register(end, selectors.EVENT_READ)
        for stream in outputs:
            os.set_blocking(stream.fileno(), False)
            selector.register(stream, selectors.EVENT_READ)
        if process.stdin and pending:
            os.set_blocking(process.stdin.fileno(), False)
            selector.register(process.stdin, selectors.EVENT_WRITE)
        elif process.stdin:
            process.stdin.close()
        deadline = time.monotonic() + TIMEOUT
        try:
            while True:
                # Once it has ended, what it wrote is all in the pipes.
                ready = selector.select(0 if ended else max(0, deadline - time.monotonic()))
                if not ready and ended:
                    break
                if not ready:
                    process.kill()
                    raise subprocess.TimeoutExpired(process.args, TIMEOUT)
                for key, _ in ready:
                    if key.fileobj == end:
                        selector.unregister(end)
                        ended = True
                    elif key.fileobj is process.stdin:
                        try:
                            pending = pending[os.write(process.stdin.fileno(), pending):]
                        except BrokenPipeError:
                            pending = pending[:0]
                        if not pending:
                            selector.unregister(process.stdin)
                            process.stdin.close()
                    else:
                        data = os.read(key.fileobj.fileno(), 65536)
                        outputs[key.fileobj].append(data)
                        if not data:
                            selector.unregister(key.fileobj)
        finally:
            if end is not None:
                os.close(end)
    process.wait()
    for stream in outputs:
        stream.close()
    return tuple(b"".join(outputs[stream]) if stream else None for stream in (process.stdout, process.stderr))


def run(stdin=b"", args=(), prepare=None, command=None, **popen):
    """Runs the program in a new directory with `stdin` on a pipe.

    `stdin` may instead be a file (or None, to inherit); `prepare(directory)`
    sets the directory up first; keyword arguments go to subprocess.Popen.
    """
    with tempfile.TemporaryDirectory() as directory:
        if prepare:
            prepare(directory)
        options = dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        options["stdin"] = subprocess.PIPE if isinstance(stdin, bytes) else stdin
        options.update(popen)
        process = subprocess.Popen((command or COMMAND) + list(args), cwd=directory, **options)
        stdout, stderr = communicate(process, stdin if isinstance(stdin, bytes) else b"")
        return Run(process.returncode, stdout, stderr, read_table(directory))


def run_on_standard_input(open_stdin, earlier):
    """Runs the program in a new directory that holds `earlier` as
    test.tbl, with standard input the descriptor that
    `open_stdin(directory)` opens, and no answers."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "test.tbl"), "wb") as f:
            f.write(earlier)
        stdin = open_stdin(directory)
        try:
            process = subprocess.Popen(COMMAND, cwd=directory, stdin=stdin, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
        finally:
            os.close(stdin)
        stdout, stderr = communicate(process)
        return Run(process.returncode, stdout, stderr, read_table(directory))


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

    def converse(self, on_terminal, term=None):
        """Runs the program with its answers typed once each prompt has been
        seen, at a pseudo-terminal or on a pipe, with TERM `term` (unset if
        None)."""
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
            try:
                screen = self.type_at_each_prompt(output, keyboard, ANSWERS, on_terminal)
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


# Ctrl-C reaches the pane's shell too: caught, it goes on to the status,
# and the program still meets the signal as it was.
PANE_SCRIPT = """\
trap : INT
echo "earlier output"
"$@"
echo $? > status
exec sleep 3600
"""


class ScreenTest(unittest.TestCase):
    """The dialogue on a terminal screen, under tmux: what a user sees.
    Shared by the groups of screen cases."""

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
            pane_tty = subprocess.run(tmux + ["display", "-p", "#{pane_tty}"], check=True, capture_output=True,
                                      text=True, timeout=TIMEOUT).stdout.strip()
            self.terminal = os.open(pane_tty, os.O_RDONLY | os.O_NOCTTY)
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
                os.close(self.terminal)
                subprocess.run(tmux + ["kill-server"], timeout=TIMEOUT)

    def wait_for_prompt(self, tmux, number):
        """Waits for the prompt, and under wine for its console to read the
        terminal: it turns the terminal's echo off only as the program
        reads, after the prompt is shown, and keys typed before that are
        echoed by the terminal and again by the console."""
        prompt = expected.prompt_row(number).rstrip()

        def ready(lines):
            shown = prompt in [line.rstrip() for line in lines]
            return shown and not (WINDOWS and termios.tcgetattr(self.terminal)[3] & termios.ECHO)
        self.wait_for(tmux, ready, f"the prompt {prompt!r}")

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
        answer at a prompt that is not the one awaited. The program runs at
        the host's pace, so the host's clock measures it."""
        ScreenWatch(lambda: self.capture(tmux), time.monotonic).until(condition, what, TIMEOUT, SCREEN_SETTLED,
                                                                       self.ended)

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

    def with_comspec(self, comspec):
        """The program started with COMSPEC set to `comspec` (unset when
        empty): wine sets it from its own registry, so cmd sets it for the
        program. wine's own cmd, by its full path, as one may be planted."""
        program = "Z:" + PROGRAM.replace("/", "\\")
        return COMMAND[:-1] + ["C:\\windows\\system32\\cmd.exe", "/c", f"set COMSPEC={comspec}&& {program}"]
