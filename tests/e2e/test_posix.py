"""End-to-end cases of the POSIX programs alone (harness.py says how they
run): their descriptors, limits, FIFOs and surroundings, the system calls
failed by strace, and valgrind's memcheck. Registered for the Linux
builds only.
"""

import errno
import fcntl
import os
import pty
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import fault_rule
from groups import applies_where
from harness import (ANSWERS, ANSWER_INPUT, AN_EARLIER_TABLE, CLEAR_SCREEN, COMMAND, DIALOGUE, DialogueTest, EMULATED_POSIX, EMULATOR, INTRODUCTION, IN_USE, IO_ERROR, MUSL, ON_ITS_OWN_MACHINE, PROGRAM, PROMPTS, REPLACED, Run, SANITIZED, ScreenTest, TIMEOUT, WATCHED_EMULATOR, end_session, error_line, read_table, run, run_on_standard_input, run_traced, table, table_lines)


class PosixFailures(DialogueTest):
    """The failures that only POSIX can give."""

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
            with self.subTest(name):
                result = run_on_standard_input(open_stdin, earlier)
                self.assertEqual((result.stdout, result.stderr, result.status, result.table),
                                 (b"", message, 255, earlier))

    def test_write_that_fails(self):
        def full_disk(directory):
            os.symlink("/dev/full", os.path.join(directory, "test.tbl"))

        result = run(ANSWER_INPUT, prepare=full_disk)
        self.assertEqual(result.stdout, INTRODUCTION)
        self.assertEqual(result.stderr, error_line(b"write", b"No space left on device"))
        self.assertEqual(result.status, 255)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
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


@applies_where(not EMULATED_POSIX, ON_ITS_OWN_MACHINE)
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


@applies_where(not EMULATED_POSIX, ON_ITS_OWN_MACHINE)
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
    # The close reads the table back, in one read: the descriptor is open
    # for reading too.
    CREATE = ["write", "write", "open", "open", "stat", "fcntl", "flock", "ftruncate", "write"]
    CLOSE = ["write", "fsync", "stat", "pread64", "close", "exit_group"]
    FILE_ANSWERS = ["write", "read", "write", "write", "write", "write", "write"]
    OWN_CALLS = {"file": START + CREATE + FILE_ANSWERS + CLOSE,
                 "terminal": START + ["write"] + CREATE + ["write", "read", "write", "write", "read", "write",
                                                           "write", "read", "write"] + CLOSE,
                 "new file": ["rt_sigaction", "rt_sigaction", "stat", "fcntl", "stat", "ioctl"]
                 + ["write", "write", "open", "fcntl", "flock", "ftruncate", "write"] + FILE_ANSWERS
                 + ["write", "stat", "fsync", "stat", "pread64", "open", "fsync", "close", "close", "exit_group"]}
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


    def test_device_is_no_table_that_another_run_holds(self):
        # Two runs at once, each in a folder of its own whose test.tbl is a
        # link to the one /dev/null that they share.
        with tempfile.TemporaryDirectory() as first_folder, tempfile.TemporaryDirectory() as second_folder:
            runs = []
            try:
                for folder in (first_folder, second_folder):
                    os.symlink("/dev/null", os.path.join(folder, "test.tbl"))
                    process = subprocess.Popen(COMMAND, cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE)
                    runs.append(process)
                    # Each has made its table by the first prompt.
                    self.read_until(process.stdout.fileno(), b"", INTRODUCTION + PROMPTS[0], False)
                for process in runs:
                    _, stderr = process.communicate(ANSWER_INPUT, timeout=TIMEOUT)
                    self.assertEqual((process.returncode, stderr), (0, b""))
            finally:
                for process in runs:
                    process.kill()
                    process.wait()


# The user that the permission cases run the program as, in folders that
# root makes for it; and whether the kernel keeps one user from opening
# another's file in a sticky folder that all may write (protected_regular).
USER = 65534
AS_USER = ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups"]


def protected_regular():
    try:
        with open("/proc/sys/fs/protected_regular", encoding="ascii") as f:
            return int(f.read()) > 0
    except OSError:
        return False


@applies_where(os.geteuid() == 0 and not os.environ.get("ORVANTIS_TEST_USER"),
               "as root, who makes the folders and files of other users that the program then meets as a user")
@unittest.skipUnless(shutil.which("setpriv"), "needs setpriv")
class Permissions(DialogueTest):
    """The program run as an ordinary user in folders and files whose
    modes and owners refuse it some of what root may do."""

    # The folder's mode and owner ("user" or "root"), test.tbl's mode and
    # owner, or None for no earlier table, and whether the run must write
    # the table (0) or be refused at the create, the earlier one kept.
    CASES = (("drop box", 0o733, "root", None, True),
             ("drop box, an earlier table", 0o733, "root", (0o666, "root"), True),
             ("own folder that may be written, not read", 0o333, "user", None, True),
             ("own folder that may not be written, a new table", 0o555, "user", None, False),
             ("own folder that may not be written, a writable table", 0o555, "user", (0o644, "user"), True),
             ("sticky folder, another user's table that all may write", 0o1777, "root", (0o666, "root"),
              not protected_regular()),
             ("sticky folder, another user's table", 0o1777, "root", (0o644, "root"), False),
             ("read-only table", 0o755, "user", (0o444, "user"), False),
             ("write-only table", 0o755, "user", (0o222, "user"), True))

    def folder(self, scratch, mode, owner, earlier):
        """A folder below `scratch`, with test.tbl as `earlier` says."""
        os.chmod(scratch, 0o755)
        folder = os.path.join(scratch, "folder")
        os.mkdir(folder)
        if earlier:
            path = os.path.join(folder, "test.tbl")
            with open(path, "wb") as f:
                f.write(AN_EARLIER_TABLE)
            os.chmod(path, earlier[0])
            if earlier[1] == "user":
                os.chown(path, USER, USER)
        if owner == "user":
            os.chown(folder, USER, USER)
        os.chmod(folder, mode)
        return folder

    def test_folders_and_files_as_a_user(self):
        for name, mode, owner, earlier, written in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                folder = self.folder(scratch, mode, owner, earlier)
                done = subprocess.run(AS_USER + COMMAND, cwd=folder, input=ANSWER_INPUT, capture_output=True,
                                      timeout=TIMEOUT)
                path = os.path.join(folder, "test.tbl")
                table_bytes = read_table(folder) if os.path.exists(path) else None
                if written:
                    self.assert_written(Run(done.returncode, done.stdout, done.stderr, table_bytes), *ANSWERS)
                else:
                    self.assertEqual(done.stderr, error_line(b"create", b"Permission denied"))
                    self.assertEqual(done.returncode, 255)
                    self.assertEqual(table_bytes, AN_EARLIER_TABLE if earlier else None)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    @unittest.skipIf(EMULATED_POSIX, WATCHED_EMULATOR)
    def test_drop_box_whose_file_system_cannot_be_synced(self):
        # The folder cannot be opened to sync the new name: the file
        # system is, and its failure is the close's.
        with tempfile.TemporaryDirectory() as scratch:
            folder = self.folder(scratch, 0o733, "root", None)
            # LeakSanitizer cannot run while strace holds the process.
            done = subprocess.run(AS_USER + ["strace", "-f", "-qq", "-o", "/dev/null", "-einject=syncfs:error=EIO",
                                             PROGRAM], cwd=folder, input=ANSWER_INPUT, capture_output=True,
                                  env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"), timeout=TIMEOUT)
            self.assertEqual(done.stdout, DIALOGUE)
            self.assertEqual(done.stderr, error_line(b"close", IO_ERROR))
            self.assertEqual(done.returncode, 255)
            self.assertEqual(read_table(folder), table(*ANSWERS))


@applies_where(MUSL, "to the static programs, which alone run in an empty root")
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


@applies_where(not EMULATED_POSIX, ON_ITS_OWN_MACHINE)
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


class NewFile(DialogueTest):
    """A new test.tbl is an ordinary file, with the mode the umask leaves."""

    def test_new_file_is_ordinary_and_honours_umask(self):
        for umask, mode in ((0o027, 0o100640), (0, 0o100666)):
            with self.subTest(umask=oct(umask)), tempfile.TemporaryDirectory() as directory:
                old = os.umask(umask)
                try:
                    subprocess.run(COMMAND, cwd=directory, input=b"", capture_output=True, timeout=TIMEOUT)
                finally:
                    os.umask(old)
                self.assertEqual(oct(os.lstat(os.path.join(directory, "test.tbl")).st_mode), oct(mode))


class Terminal(DialogueTest):
    """At a pseudo-terminal, each answer typed once its prompt has been seen."""

    def test_terminal_is_cleared_unless_dumb(self):
        # Each answer as the terminal echoes it; the terminal writes every LF as CR LF.
        dialogue = INTRODUCTION + b"".join(p + a + b"\n" for p, a in zip(PROMPTS, ANSWERS))
        for term, clear in (("xterm", CLEAR_SCREEN), ("dumb", b""), (None, b"")):
            with self.subTest(TERM=term):
                result = self.converse(True, term)
                self.assertEqual(result.stdout, clear + dialogue.replace(b"\n", b"\r\n"))
                self.assertEqual(result.table, table(*ANSWERS))
                self.assertEqual(result.status, 0)


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class PosixScreen(ScreenTest):
    """A terminal that cannot be cleared is left as it is."""

    def test_dumb_terminal_is_not_cleared(self):
        self.assert_shown(COMMAND, ["TERM=dumb"], cleared=False)
