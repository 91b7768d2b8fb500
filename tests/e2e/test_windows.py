"""End-to-end cases of the Windows program alone, under wine (harness.py
says how it runs): its files' sharing, its standard handles, its words
for a failure, and its calls into the system failed in turn by
tests/windows/inject.cpp. Registered for the Windows build only.
"""

import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import tty
import unittest

import fault_rule
from deadline import POLL_INTERVAL
from harness import (ANSWERS, ANSWER_INPUT, AN_EARLIER_TABLE, COMMAND, DialogueTest, INTRODUCTION, PROGRAM, Run, ScreenTest, TIMEOUT, WINDOWS_SHARING_VIOLATION, communicate, error_line, read_table, run, run_on_standard_input, table)


class WindowsFailures(DialogueTest):
    """The failures that only Windows can give, and its words for them."""

    def test_reason_in_the_users_language_and_the_consoles_code_page(self):
        # wine in a French locale: the console's (OEM) code page is 850, in
        # which the console and its tools read the words, not the ANSI 1252.
        result = run(ANSWER_INPUT, prepare=lambda directory: os.mkdir(os.path.join(directory, "test.tbl")),
                     env=dict(os.environ, LC_ALL="fr_FR.UTF-8"))
        self.assertEqual(result.stderr, error_line(b"create", "Accès refusé".encode("cp850")))
        self.assertEqual(result.status, 255)

    def test_reason_that_the_consoles_code_page_cannot_show(self):
        # Japanese words, at a console (wine's, on a terminal) set to code
        # page 437: in English.
        program = "Z:" + PROGRAM.replace("/", "\\")
        with tempfile.TemporaryDirectory() as directory:
            os.mkdir(os.path.join(directory, "test.tbl"))
            master, slave = pty.openpty()
            try:
                done = subprocess.run(COMMAND[:-1] + ["C:\\windows\\system32\\cmd.exe", "/c",
                                                      f"chcp 437 >nul & {program}"],
                                      cwd=directory, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                      env=dict(os.environ, LC_ALL="ja_JP.UTF-8"), timeout=TIMEOUT)
            finally:
                os.close(slave)
                os.close(master)
        self.assertEqual(done.stderr, error_line(b"create", b"Access denied"))
        self.assertEqual(done.returncode, 255)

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


class UnixShell(DialogueTest):
    """The Windows program run from a Unix shell, whose descriptors wine
    hands it as handles that tell no volume, nor always what they are."""

    def test_unrelated_file_with_the_table_files_index_is_not_refused(self):
        # test.tbl and standard input, each the first file of a new ext4:
        # one inode number on two file systems.
        with tempfile.TemporaryDirectory() as scratch:
            folders = []
            try:
                for name in ("table", "answers"):
                    image, folder = os.path.join(scratch, name + ".img"), os.path.join(scratch, name)
                    with open(image, "wb") as f:
                        f.truncate(8 * 1024 * 1024)
                    subprocess.run(["mkfs.ext4", "-q", image], check=True, timeout=TIMEOUT)
                    os.mkdir(folder)
                    mounted = subprocess.run(["mount", "-o", "loop", image, folder], capture_output=True,
                                             timeout=TIMEOUT)
                    if mounted.returncode != 0:
                        self.skipTest("cannot mount a file system image here: " + mounted.stderr.decode().strip())
                    folders.append(folder)
                table_path, answers_path = os.path.join(folders[0], "test.tbl"), os.path.join(folders[1], "answers")
                with open(table_path, "wb") as f:
                    f.write(AN_EARLIER_TABLE)
                with open(answers_path, "wb") as f:
                    f.write(ANSWER_INPUT)
                self.assertEqual(os.stat(table_path).st_ino, os.stat(answers_path).st_ino)
                with open(answers_path, "rb") as stdin:
                    done = subprocess.run(COMMAND, cwd=folders[0], stdin=stdin, capture_output=True, timeout=TIMEOUT)
                self.assert_written(Run(done.returncode, done.stdout, done.stderr, read_table(folders[0])), *ANSWERS)
            finally:
                for folder in folders:
                    subprocess.run(["umount", "--lazy", folder], timeout=TIMEOUT)

    def test_standard_input_that_can_never_be_read_leaves_the_table(self):
        # `orvantis.exe 0>>w.txt` and `orvantis.exe < folder`: refused
        # before TEST.TBL is touched, in Windows' words for either.
        earlier = AN_EARLIER_TABLE
        for name, open_stdin in (("open for writing only", lambda directory: os.open(
                                     os.path.join(directory, "w.txt"), os.O_WRONLY | os.O_APPEND | os.O_CREAT)),
                                 ("a folder", lambda directory: os.open(directory, os.O_RDONLY))):
            with self.subTest(name):
                result = run_on_standard_input(open_stdin, earlier)
                self.assertEqual((result.stdout, result.stderr, result.status, result.table),
                                 (b"", b"orvantis: cannot read standard input: Access denied\r\n", 255, earlier))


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
              "SetFilePointerEx": (25, INVALID_HANDLE),  # a seek error
              "WriteFile": (112, 29, "short"),  # the disk full, a write fault
              "FlushFileBuffers": (29, 1),  # 1: a device without buffers
              "NtQueryObject": (0xC0000022, 0xC0000008),  # access denied, an invalid handle
              "NtQueryInformationFile": (0xC0000022, 0xC0000008)}
    OTHER_ERRORS = (INVALID_HANDLE, NOT_ENOUGH_MEMORY)
    # The program's calls in a clean run, as a fixed list. The stream check
    # looks at the earlier table and at each standard stream, a console
    # is cleared by COMSPEC's interpreter and read a line at a time.
    IDENTITY = ["GetFileSizeEx", "GetFileTime", "GetFileInformationByHandle"]
    CHECK = ["SetConsoleCtrlHandler", "CreateFileW", "GetFileType", *IDENTITY, "CloseHandle", "GetStdHandle",
             "GetFileType", "GetStdHandle", "GetFileType"]
    # Redirected input is checked for a read at all; a file's, by a read of
    # no bytes.
    REDIRECTED = ["GetStdHandle", "GetConsoleMode", "NtQueryObject", "GetFileType"]
    CLEAR = ["GetStdHandle", "GetConsoleMode"]
    INTRODUCTION = ["GetStdHandle", "WriteFile", "GetStdHandle", "WriteFile", "CreateFileW", "WriteFile"]
    PROMPT, LINE = ["GetStdHandle", "WriteFile"], ["WriteFile"]
    # The close reads the table back from its start: all of it, then its end.
    CLOSE = ["WriteFile", "FlushFileBuffers", "GetFileType", "SetFilePointerEx", "ReadFile", "ReadFile", "CloseHandle"]
    # A file's identity is asked of the file system too where wine, whose
    # handle for a Unix descriptor it is, cannot tell its volume.
    OWN_CALLS = {"file": CHECK + IDENTITY + ["NtQueryInformationFile"] + REDIRECTED + ["ReadFile"] + CLEAR +
                 INTRODUCTION + PROMPT + ["ReadFile"] + LINE + PROMPT + LINE + PROMPT + LINE + CLOSE,
                 "pipe": CHECK + REDIRECTED + CLEAR + INTRODUCTION + PROMPT + ["ReadFile"] + LINE + PROMPT + LINE +
                 PROMPT + LINE + CLOSE,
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
                    process = subprocess.Popen(command, cwd=directory, stdin=stdin, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.PIPE)
                    _, stderr = communicate(process)
                    status = process.returncode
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
        answer once its prompt is out, or once the calls' log shows the
        program at the read for it, as a user would type where a failed
        call kept the prompt off the screen; gives the status and standard
        error."""
        master, slave = pty.openpty()
        tty.setraw(slave)  # wine reads the keys as typed
        process = subprocess.Popen(command, cwd=directory, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                   start_new_session=True)
        os.close(slave)
        log = os.path.join(directory, "calls.log")

        def reads():
            try:
                with open(log) as f:
                    return f.read().split().count("ReadFile")
            except FileNotFoundError:
                return 0

        screen, answered = b"", 0
        deadline = time.monotonic() + TIMEOUT
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], POLL_INTERVAL)
                chunk = b""
                if ready:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        pass
                    screen += chunk
                if not chunk and process.poll() is not None:
                    break
                if answered < 3 and (b"VALUE%d:" % (answered + 1) in screen or reads() > answered):
                    os.write(master, ANSWERS[answered] + b"\r")
                    answered += 1
            if process.poll() is None:
                return None, b"hung"
            _, stderr = communicate(process)
            return process.returncode, stderr
        finally:
            process.kill()
            process.wait()
            os.close(master)
            process.stderr.close()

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


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class WindowsScreen(ScreenTest):
    """COMSPEC's interpreter and the console's code page, on wine's console."""

    def test_missing_command_interpreter_leaves_the_screen(self):
        self.assert_shown(self.with_comspec("C:\\nowhere\\missing.exe"), ["TERM=screen"], cleared=False)

    def test_interpreter_runs_only_by_its_full_path(self):
        def plant(directory):
            shutil.copyfile(os.environ["ORVANTIS_PLANTED_CMD"], os.path.join(directory, "cmd.exe"))

        for comspec in ("", "cmd.exe", "cmd"):
            with self.subTest(COMSPEC=comspec):
                names = self.assert_shown(self.with_comspec(comspec), ["TERM=screen"], cleared=False, prepare=plant)
                self.assertNotIn("planted-cmd-ran", names)

    def test_console_code_page_decides_the_cut(self):
        # The console gives typed text in its code page, 437 here: "ß" is
        # the one byte E1h, which UTF-8 would take for a 3-byte lead.
        answers = ["a" * 48 + "ßé", "x", "y"]
        _, status, table_bytes, _ = self.show(COMMAND, ["TERM=screen"], answers)
        self.assertEqual(table_bytes, table(b"a" * 48 + b"\xe1", b"x", b"y"))
        self.assertEqual(status, 0)
