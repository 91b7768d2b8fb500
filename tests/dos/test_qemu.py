"""The DOS program on a real DOS kernel, booted on a machine: the screen,
the failures, the critical errors and Ctrl-C that only a real DOS raises,
and the version and the package.

ORVANTIS_DOS_MACHINE is qemu (a PC in QEMU, qemu.py) or xt (an IBM PC/XT
with its 8088, in MAME, xt.py). ORVANTIS_DOS_KERNEL is msdos2 or freedos,
and its floppy image comes from ORVANTIS_MSDOS2_IMAGE or
ORVANTIS_FREEDOS_IMAGE (see machine.py); ORVANTIS_PROGRAM is orvantis.com,
ORVANTIS_DOS_HELPERS the directory of SCREEN.COM, and
ORVANTIS_CPACK_CONFIG the package configuration of its build. Every key is
typed once the screen shows what it answers.
"""

import os
import subprocess
import tempfile
import unittest
import zipfile

import dosbox
import expected
import machine
import qemu
import xt
from expected import table

MACHINE = {"qemu": qemu.Machine, "xt": xt.Machine}[os.environ.get("ORVANTIS_DOS_MACHINE", "qemu")]
KERNEL = os.environ["ORVANTIS_DOS_KERNEL"]
FREEDOS = KERNEL == "freedos"
PROGRAM = os.environ["ORVANTIS_PROGRAM"]
HELPERS = os.environ["ORVANTIS_DOS_HELPERS"]

ANSWERS = [b"Smith", b"5%", b"C:\\"]
EARLIER = [b"earlier output"]
INTRODUCTION = expected.dos_introduction()
# FreeCOM's CLS leaves the cursor on the second row.
CLEARED = [b""] if FREEDOS else []
# What the kernel's interpreter asks at a critical error, and the answers
# it offers other than Retry.
CRITICAL_QUESTION = b"(A)bort, (I)gnore, (R)etry, (F)ail?" if FREEDOS else b"Abort, Retry, Ignore?"
FINAL_ANSWERS = "aif" if FREEDOS else "ai"
# The answer that gives up without ending the program: DOS 2 has no Fail.
GIVE_UP_ANSWER = "f" if FREEDOS else "i"
# The reason the program gives for a disk that was taken out: the
# critical error's own, which QEMU's floppy drive makes a general failure
# (0Ch) under both kernels.
DRIVE_GONE_REASON = b"General failure"
# The reason the program gives for a write-protected disk, the critical
# error's own: MS-DOS 2.0 tells a general failure (0Ch) for it.
WRITE_PROTECTED_REASON = b"Write protected" if FREEDOS else b"General failure"


class Run:
    """One boot of the kernel: the screen at the end, the exit status, and
    the files left on A: (or B:, where the run took place there)."""

    def __init__(self, floppy, drive):
        self.screen = dosbox.screen_rows(floppy.get("SCREEN.TXT"))
        self.status = int(floppy.get("STATUS.TXT"))
        self.files = drive.files()

    def file(self, name):
        return self.files.get(name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def is_question(row):
    return row.startswith(CRITICAL_QUESTION)


class KernelTest(unittest.TestCase):
    def run_program(self, command="ORVANTIS", setup=(), prepare=None, drive_b=None, read_only=False,
                    interact=None, config=None, on_b=True):
        """Shows "earlier output" on a cleared screen, runs the batch lines
        `setup`, then `command` (on B: if `drive_b` prepares one, a copy of
        the kernel's floppy emptied, unless not `on_b`), and dumps the
        screen. `prepare(floppy)` readies A: first, `interact(machine)`
        types at the running program."""
        with tempfile.TemporaryDirectory() as scratch:
            floppy = machine.Floppy(machine.image(KERNEL), scratch, "A.IMG")
            floppy.put("ORVANTIS.COM", read(PROGRAM))
            for helper in ("SCREEN", "HOLE", "PAUSE"):
                floppy.put(helper + ".COM", read(os.path.join(HELPERS, helper.lower() + ".com")))
            if prepare:
                prepare(floppy)
            second = None
            if drive_b:
                second = machine.Floppy(machine.image(KERNEL), scratch, "B.IMG")
                second.empty()
                drive_b(second)
            pc = MACHINE(floppy, second, read_only)
            # MS-DOS 2.0's COMSPEC names no drive, and the run on B: needs one.
            to_b = ["SET COMSPEC=A:\\COMMAND.COM", "B:"] if drive_b and on_b else []
            pc.boot(["CLS", "ECHO earlier output", *setup, *to_b, command,
                     *dosbox.status_lines("A:\\STATUS.TXT", ["A:", "SCREEN >SCREEN.TXT", "HALT"])],
                    config)
            try:
                if interact:
                    interact(pc)
                pc.finish()
            finally:
                pc.kill()
            return Run(floppy, second if drive_b and on_b else floppy)

    @staticmethod
    def prompt_shown(number):
        return lambda rows: bool(rows) and rows[-1] == b"    VALUE%d:" % number

    def answer(self, machine, answers):
        for number, answer in enumerate(answers, 1):
            machine.wait_for_screen(self.prompt_shown(number), f"the prompt for VALUE{number}")
            machine.type(answer.decode() + "\n")

    def typed_run(self, setup=()):
        return self.run_program(setup=setup, interact=lambda machine: self.answer(machine, ANSWERS))

    def assert_written(self, run, answers=ANSWERS):
        self.assertEqual(run.file("TEST.TBL"), table(*answers))
        self.assertEqual(run.status, 0)


class Screen(KernelTest):
    def test_typed_dialogue_on_a_cleared_screen(self):
        run = self.typed_run()
        self.assertEqual(run.screen, CLEARED + expected.dos_screen(ANSWERS))
        self.assert_written(run)

    def test_without_a_command_interpreter_the_screen_stays(self):
        for setup in ("SET COMSPEC=A:\\NOWHERE\\MISSING.COM", "SET COMSPEC="):
            with self.subTest(setup):
                run = self.typed_run([setup])
                self.assertEqual(run.screen, EARLIER + expected.dos_screen(ANSWERS))
                self.assert_written(run)

    def test_redirected_output_leaves_the_screen(self):
        run = self.run_program("ORVANTIS <A:\\STDIN.TXT >A:\\STDOUT.TXT",
                               prepare=lambda floppy: floppy.put("STDIN.TXT", b"a\r\nb\r\nc\r\n"))
        self.assertEqual(run.screen, EARLIER)
        self.assertEqual(run.file("STDOUT.TXT"), expected.dialogue("dos"))
        self.assert_written(run, [b"a", b"b", b"c"])


    def test_interpreter_that_is_not_a_program_is_not_run(self):
        run = self.run_program(setup=["SET COMSPEC=A:\\NOTES.TXT"],
                               prepare=lambda floppy: floppy.put("NOTES.TXT", b"Not a program.\r\n" * 20),
                               interact=lambda machine: self.answer(machine, ANSWERS))
        self.assertEqual(run.screen, EARLIER + expected.dos_screen(ANSWERS))
        self.assert_written(run)


class LowMemory(KernelTest):
    """Run by HOLE.COM in a hole of free memory with a block of another
    program right after it: nothing past the hole changes, and DOS goes on
    (the batch after it runs)."""

    def test_in_a_hole(self):
        stdin = b"a\r\nb\r\nc\r\n"
        # The prompts, and the answers that redirected input does not echo.
        dialogue = expected.screen_rows(expected.dialogue("dos").split(b"\r\n"))
        for size, enough in ((4096, False), (6144, False), (10224, True)):
            with self.subTest(hole=size):
                run = self.run_program(f"HOLE {size} <STDIN.TXT", prepare=lambda floppy: floppy.put("STDIN.TXT", stdin))
                self.assertEqual(run.file("HOLE.TXT"), b"intact\r\n")
                if enough:
                    # Too little is left to run the interpreter: the screen stays.
                    self.assertEqual(run.screen, EARLIER + dialogue)
                    self.assert_written(run, [b"a", b"b", b"c"])
                else:
                    self.assertEqual(run.screen, EARLIER + [b"orvantis: not enough memory"])
                    self.assertEqual(run.status, 255)
                    self.assertIsNone(run.file("TEST.TBL"))


@unittest.skipUnless(MACHINE.can_eject, "this machine cannot take a disk out while it runs")
class DisksTakenOut(KernelTest):
    """A disk taken out in mid-run: whatever the user answers, the run ends
    with the reason and 255, and DOS asks nothing once the program has
    ended."""

    def test_standard_input_before_the_first_read(self):
        def interact(machine):
            # PAUSE.COM, run to clear the screen, holds the program.
            machine.wait_for_screen(lambda rows: b"PAUSED" in rows, "the pause")
            machine.eject_b()
            machine.type(" ")
            machine.wait_for_screen(lambda rows: any(is_question(row) for row in rows), "the question")
            machine.type("a")

        run = self.run_program("ORVANTIS <B:IN.TXT", setup=["SET COMSPEC=A:\\PAUSE.COM"],
                               drive_b=lambda floppy: floppy.put("IN.TXT", b"a\r\nb\r\nc\r\n"), on_b=False,
                               interact=interact)
        self.assertEqual(run.screen[-1], b"orvantis: cannot read standard input: " + DRIVE_GONE_REASON)
        self.assertEqual(run.status, 255)
        self.assertEqual(run.file("TEST.TBL"), expected.table_lines(()))

    def test_table_file_before_the_close(self):
        def interact(machine):
            self.answer(machine, ANSWERS[:2])
            machine.wait_for_screen(self.prompt_shown(3), "the prompt for VALUE3")
            machine.eject_b()
            machine.type(ANSWERS[2].decode() + "\n")
            machine.answer_every_question(is_question, GIVE_UP_ANSWER)

        run = self.run_program(drive_b=lambda floppy: None, interact=interact)
        self.assertEqual(run.status, 255)
        (failure,) = [at for at, row in enumerate(run.screen) if row.startswith(b"orvantis: ")]
        self.assertEqual(run.screen[failure], b"orvantis: cannot close test.tbl: " + DRIVE_GONE_REASON)
        self.assertEqual([row for row in run.screen[failure:] if is_question(row)], [], "asked again")


class Failures(KernelTest):
    def test_read_only_table_file_is_kept(self):
        earlier = b"an earlier table\r\n"

        def read_only_table(floppy):
            floppy.put("TEST.TBL", earlier)
            floppy.attribute("+r", "TEST.TBL")

        run = self.run_program(prepare=read_only_table)
        self.assertEqual(run.screen, CLEARED + INTRODUCTION + [b"orvantis: cannot create test.tbl: Access denied"])
        self.assertEqual(run.status, 255)
        self.assertEqual(run.file("TEST.TBL"), earlier)

    def test_full_disk(self):
        def fill(floppy):
            floppy.put("FILLER.DAT", bytes(floppy.free_bytes()))

        run = self.run_program(drive_b=fill)
        self.assertEqual(run.screen, CLEARED + INTRODUCTION + [b"orvantis: cannot write test.tbl: Disk full"])
        self.assertEqual(run.status, 255)


class CriticalErrors(KernelTest):
    """A write-protected B: makes DOS ask; whatever the answer, the run
    ends with the reason and 255, and Retry asks again."""

    @staticmethod
    def questions(rows):
        return [row for row in rows if is_question(row)]

    def answered(self, keys):
        def interact(machine):
            for asked, key in enumerate(keys, 1):
                machine.wait_for_screen(lambda rows: len(self.questions(rows)) == asked, f"question {asked}")
                machine.type(key)

        return self.run_program(drive_b=lambda floppy: None, read_only=True, interact=interact)

    def test_every_answer_fails_the_call(self):
        for keys in [answer for answer in FINAL_ANSWERS] + ["r" + answer for answer in FINAL_ANSWERS]:
            with self.subTest(keys=keys):
                run = self.answered(keys)
                self.assertEqual(len(self.questions(run.screen)), len(keys), run.screen)
                self.assertEqual(run.screen[-1], b"orvantis: cannot create test.tbl: " + WRITE_PROTECTED_REASON)
                self.assertEqual(run.status, 255)


class ControlC(KernelTest):
    def test_at_each_prompt(self):
        for number in (1, 2, 3):
            with self.subTest(prompt=number):
                def interact(machine):
                    self.answer(machine, ANSWERS[: number - 1])
                    machine.wait_for_screen(self.prompt_shown(number), f"the prompt for VALUE{number}")
                    machine.type(keys=["ctrl-c"])

                run = self.run_program(interact=interact)
                shown = expected.dos_screen(ANSWERS[: number - 1]) + [b"    VALUE%d: ^C" % number]
                self.assertEqual(run.screen, CLEARED + shown)
                self.assertEqual(run.status, 255)
                self.assertEqual(run.file("TEST.TBL"), expected.table_lines(ANSWERS[: number - 1]))


@unittest.skipUnless(FREEDOS, "FreeDOS's VERSION= and its package tools")
class Versions(KernelTest):
    def test_dos_1_is_refused(self):
        run = self.run_program(config=["VERSION=1.0"])
        self.assertIn(b"Incorrect DOS version", run.screen)
        self.assertIsNone(run.file("TEST.TBL"))

    def test_package_runs_from_its_folder(self):
        with tempfile.TemporaryDirectory() as packages:
            subprocess.run(["cpack", "--config", os.environ["ORVANTIS_CPACK_CONFIG"], "-G", "ZIP", "-B", packages],
                           check=True, capture_output=True, timeout=120)
            (package,) = [name for name in os.listdir(packages) if name.endswith(".zip")]
            with zipfile.ZipFile(os.path.join(packages, package)) as archive:
                # In the zip's order: each folder before what it holds.
                members = [(name, archive.read(name)) for name in archive.namelist()]

        def unzip(floppy):
            for name, data in members:
                if name.endswith("/"):
                    floppy.make_directory(name.rstrip("/"))
                else:
                    floppy.put(name, data)
            floppy.put("STDIN.TXT", b"a\r\nb\r\nc\r\n")

        run = self.run_program("BIN\\ORVANTIS <STDIN.TXT >STDOUT.TXT", prepare=unzip)
        self.assertEqual(run.file("STDOUT.TXT"), expected.dialogue("dos"))
        self.assert_written(run, [b"a", b"b", b"c"])


if __name__ == "__main__":
    unittest.main()
