"""End-to-end cases that every build shares: the built program, run in a
fresh directory, as its users meet it (harness.py says how). What only
one platform can do is in test_posix.py and test_windows.py, which only
that platform's builds register.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import expected
from groups import applies_where
from harness import (ANSWERS, ANSWER_INPUT, AN_EARLIER_TABLE, COMMAND, DOS, DialogueTest, INTRODUCTION, Run, ScreenTest, TARGET, TIMEOUT, WINDOWS, error_line, read_table, run, table, table_lines)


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
    only once its prompt has been seen on a pipe; test_posix.py has the
    terminal's case."""

    def test_pipe_gets_each_prompt_before_the_answer(self):
        result = self.converse(False, "xterm")
        self.assert_written(result, *ANSWERS)


@applies_where(not DOS, "off DOS, whose screen has cases of its own")
@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class Screen(ScreenTest):
    """The dialogue on a terminal screen, under tmux: what a user sees."""

    def test_screen_is_cleared_for_the_dialogue(self):
        self.assert_shown(COMMAND, ["TERM=screen"], cleared=True)

    def test_control_c_at_a_prompt_keeps_the_lines_before(self):
        # SIGINT ends the POSIX program, as a shell shows it (128 + 2); the
        # Windows program ends with 255, as on DOS.
        _, status, table_bytes, _ = self.show(COMMAND, ["TERM=screen"], ["Smith"], interrupt=True)
        self.assertEqual(table_bytes, table_lines((b"Smith",)))
        self.assertEqual(status, 255 if WINDOWS else 130)


if __name__ == "__main__":
    unittest.main()
