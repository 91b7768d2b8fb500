"""End-to-end cases that every build shares: the built program, run in a
fresh directory, as its users meet it (harness.py says how). What only
one platform can do is in test_posix.py and test_windows.py, which only
that platform's builds register.
"""

import os
import pty
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

import expected
from deadline import ScreenWatch
from groups import applies_where
from harness import (ANSWERS, ANSWER_INPUT, AN_EARLIER_TABLE, CLEAR_SCREEN, COMMAND, DOS, DialogueTest, INTRODUCTION, POSIX, PROGRAM, PROMPTS, Run, SCREEN_LINES, SCREEN_SETTLED, TARGET, TIMEOUT, WINDOWS, error_line, read_table, run, table, table_lines)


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

        # DOSBox gives "File not found" where every DOS kernel says "Access
        # denied".
        if DOS:
            reason = b"File not found" if os.environ["ORVANTIS_DOS_KERNEL"] == "dosbox" else b"Access denied"
        else:
            reason = {"posix": b"Is a directory", "windows": b"Access denied"}[TARGET]
        with tempfile.TemporaryFile() as stdin:
            stdin.write(ANSWER_INPUT)
            stdin.seek(0)
            result = run(stdin=stdin, prepare=directory_in_the_way)
            if not DOS:  # DOSBox is given a copy of the input
                self.assertEqual(os.lseek(stdin.fileno(), 0, os.SEEK_CUR), 0, "no input is read")
        self.assertEqual(result.stdout, INTRODUCTION)
        self.assertEqual(result.stderr, error_line(b"create", reason))
        self.assertEqual(result.status, 255)


    @unittest.skipIf(DOS, "DOS runs one program at a time")
    def test_table_written_over_by_another_run_with_answers_of_the_same_lengths(self):
        # As two runs in one shared folder leave it (a network drive keeps
        # no lock): the other's first answer over this run's, while this
        # run waits at its last prompt; the file is of the length it wrote.
        with tempfile.TemporaryDirectory() as directory:
            def write_over():
                with open(os.path.join(directory, "test.tbl"), "r+b") as f:
                    f.seek(len(table(b"", b"", b"").split(b"VALUE1:   ")[0] + b"VALUE1:   "))
                    f.write(b"X" * len(ANSWERS[0]))

            process = subprocess.Popen(COMMAND, cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            _, stderr = self.answer_at_each_prompt(process, [*ANSWERS], write_over)
        self.assertEqual(stderr, error_line(b"close", b"File was written by another process"))
        self.assertEqual(process.returncode, 255)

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
