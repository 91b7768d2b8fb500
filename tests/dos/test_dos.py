"""The DOS program on a DOS machine, as its user meets it: the screen, the
failures, what only a real DOS raises (critical errors, Ctrl-C, disks
taken out, too little memory), the interpreter it runs, and on FreeDOS
the version and the package.

ORVANTIS_DOS_MACHINE is the machine: dosbox (DOSBox, dosbox.py), qemu (a
PC in QEMU, qemu.py) or xt (an IBM PC/XT with its 8088, in MAME, xt.py).
ORVANTIS_DOS_KERNEL is the DOS it runs: dosbox for DOSBox's own, or
msdos2, msdos4, freedos, edrdos, edrdos-freecom, pcmos (in QEMU alone) or
mtdos4 (on the XT alone), booted from the floppy image that its setting
names, ORVANTIS_MSDOS2_IMAGE and the others (see machine.py).
ORVANTIS_PROGRAM is orvantis.com, ORVANTIS_DOS_HELPERS the directory of
the DOS helpers, ORVANTIS_CPACK_CONFIG the package configuration of its
build, and ORVANTIS_FDINST_DIR the folder of FreeDOS's package installer
FDINST16 (by default as tests/shared-data.env has it).

A case that needs what the machine cannot do is skipped there, saying
why. How the keys reach the program is the machine's: typed once the
screen shows what they answer, or put into the keyboard buffer before the
program starts.
"""

import concurrent.futures
import dataclasses
import io
import os
import subprocess
import tempfile
import unittest
import zipfile

import expected
import fault_rule
import machine
from expected import table
from groups import applies_where

MACHINE_NAME = os.environ.get("ORVANTIS_DOS_MACHINE", "qemu")
KERNEL = os.environ["ORVANTIS_DOS_KERNEL"]
MACHINE = machine.machine_class(MACHINE_NAME, KERNEL)
FREEDOS = KERNEL == "freedos"
PROGRAM = os.environ["ORVANTIS_PROGRAM"]
HELPERS = os.environ["ORVANTIS_DOS_HELPERS"]

# FreeDOS's package installer, FDINST16 (ORVANTIS_FDINST_DIR), and
# SvarDOS's, PKG (ORVANTIS_SVARDOS_DIR).
FDINST = os.path.join(machine.setting("ORVANTIS_FDINST_DIR"), "FDINST16.EXE")
SVARDOS_DIR = machine.setting("ORVANTIS_SVARDOS_DIR")
PKG = os.path.join(SVARDOS_DIR, "PKG.EXE")
# The keyboard buffer holds 15 keys, Enter included.
ANSWERS = [b"Smith", b"5%", b"C:\\"]
EARLIER = [b"earlier output"]
# A table file that a case puts in the way.
AN_EARLIER_TABLE = b"an earlier table\r\n"
INTRODUCTION = expected.dos_introduction()


@dataclasses.dataclass(frozen=True, kw_only=True)
class Kernel:
    """What a kernel and its interpreter do differently."""

    # The rows that CLS leaves above the cursor.
    cleared: list = dataclasses.field(default_factory=list)
    # How the interpreter's question at a critical error begins, the
    # answers it offers other than Retry, and the one that gives up without
    # ending the program (DOS 2 has no Fail).
    question: bytes = None
    final_answers: str = ""
    give_up: str = None
    # The reasons that the program gives, the critical error's own, for a
    # write-protected disk and for one taken out (which QEMU's floppy drive
    # makes a general failure, 0Ch); and the interpreter's own words, above
    # its question, for the create on a write-protected B:.
    write_protected: bytes = None
    drive_gone: bytes = b"General failure"
    write_protect_error: bytes = None
    # With no serial port or printer attached: the device whose writes raise
    # a critical error, and the reason that the program gives for it; the
    # device whose reads raise one; and whether the console's echo to a
    # missing printer (Ctrl-P) raises one.
    failing_device: str = None
    failing_device_reason: bytes = None
    failing_input: str = None
    printer_echo_fails: bool = False
    # What a close that failed with the disk out leaves, which no program
    # can mend: FreeDOS drops the handle and keeps its file entry in use,
    # for good; EDR-DOS writes the file's cluster into the FAT once the
    # disk is back, which no directory entry then leads to (a lost cluster).
    # EDR-DOS's own shell asks at that write before it runs the next
    # program on B:, where FreeCOM does not: given up, it is not lost.
    keeps_entry_of_failed_close: bool = False
    # How a batch file runs PAUSE.COM from A: while B: is the current
    # drive: MS-DOS 2.0's COMMAND.COM runs no program named by a path from
    # the root, and EDR-DOS's shell takes A:PAUSE.COM for its own PAUSE.
    pause_command: str = "A:\\PAUSE.COM"
    loses_cluster_of_failed_close: bool = False
    asks_at_the_lost_clusters_write: bool = False
    # PC-MOS asks in a box over the screen, which it takes away once
    # answered, the cursor back where it was; a Retry's box may come back
    # before the screen is read again, so the questions cannot be counted.
    asks_in_a_box: bool = False
    # Whether a critical error can be answered: the multitasking MS-DOS 4.0
    # beta, outside its session manager, stops at one ("HardErr: no
    # handler").
    asks_at_critical_errors: bool = True
    # Whether a Ctrl-C stays in the BIOS's keyboard buffer, where PAUSE.COM
    # looks for it: PC-MOS and the multitasking MS-DOS 4.0 beta take every
    # key out into buffers of their own.
    keys_stay_in_the_bios_buffer: bool = True
    # The hole of free memory that the program runs in; the beta's EXEC
    # needs more of it: 11,264 bytes are too few, 16 KiB enough.
    hole_that_is_enough: str = "10496"
    # Whether the interpreter runs in about 90 KB beside the program, as
    # MS-DOS 2.0's 15 KB one and the beta's do.
    interpreter_is_small: bool = False


KERNELS = {
    # DOSBox raises no critical errors.
    "dosbox": Kernel(drive_gone=None),
    "msdos2": Kernel(question=b"Abort, Retry, Ignore?", final_answers="ai", give_up="i",
                     pause_command="A:PAUSE.COM", interpreter_is_small=True,
                     write_protected=b"General failure", write_protect_error=b"Disk error writing drive B",
                     failing_device="PRN", failing_device_reason=b"General failure", printer_echo_fails=True),
    # "Abort, Retry, Fail?", with Ignore where DOS allows it.
    "msdos4": Kernel(question=b"Abort, Retry, ", final_answers="af", give_up="f", write_protected=b"Write protected",
                     write_protect_error=b"Write protect error writing drive B", failing_input="AUX"),
    "edrdos": Kernel(question=b"Abort, ", final_answers="af", give_up="f", write_protected=b"Write protected",
                     drive_gone=b"Unknown media type", write_protect_error=b"Write protect error writing drive B",
                     loses_cluster_of_failed_close=True, asks_at_the_lost_clusters_write=True),
    # FreeCOM's CLS leaves the cursor on the second row.
    "edrdos-freecom": Kernel(cleared=[b""], question=b"(A)bort, ", final_answers="af", give_up="f",
                             write_protected=b"Write protected", drive_gone=b"Unknown media type",
                             write_protect_error=b"Error writing to drive B: root area: "
                                                 b"write-protection violation attempted",
                             loses_cluster_of_failed_close=True),
    # FreeDOS asks at a read of AUX, as it looks for a Ctrl-C there, and
    # its driver gives a code that is no error (FreeCOM: "Unknown error
    # code"), as MS-DOS 4.00's does at a read.
    "freedos": Kernel(cleared=[b""], question=b"(A)bort, (I)gnore, (R)etry, (F)ail?", final_answers="aif",
                      give_up="f", write_protected=b"Write protected",
                      write_protect_error=b"Error writing to drive B: DOS area: write-protection violation attempted",
                      failing_device="AUX", failing_device_reason=b"General failure", failing_input="AUX",
                      keeps_entry_of_failed_close=True),
    # Its box's question offers Abort and Retry alone, and Abort gives up
    # the call without ending the program.
    "pcmos": Kernel(question=b"Enter A to abort or R to retry", final_answers="a", give_up="a",
                    write_protected=b"Write protected", asks_in_a_box=True, keeps_entry_of_failed_close=True,
                    keys_stay_in_the_bios_buffer=False),
    "mtdos4": Kernel(asks_at_critical_errors=False, keys_stay_in_the_bios_buffer=False, hole_that_is_enough="16K",
                     interpreter_is_small=True),
}
# Every kernel that tests/shared-data.env lists needs its entry here.
assert set(KERNELS) == {"dosbox", *machine.kernels()}, "test_dos.KERNELS and tests/shared-data.env name other kernels"
THIS_KERNEL = KERNELS[KERNEL]
# The memory that doc/DEVELOPING.md says the program keeps, about 10 KiB
# (10,192 bytes; about 10 KB in the DOS users' README.TXT), with a little
# room.
PROGRAM_MEMORY_BYTES = 10 * 1024


def needs(capability, what):
    """A group or a case that applies only on a machine that can do
    `capability`, which has `what`."""
    return applies_where(getattr(MACHINE, capability), f"on a machine with {what}, which {MACHINE_NAME} has not")


# A group or a case that answers DOS's questions at critical errors.
asks_at_critical_errors = applies_where(THIS_KERNEL.asks_at_critical_errors,
                                        "on a DOS that asks at a critical error, which this one stops at")


def is_question(row):
    return THIS_KERNEL.question in row


def read(path):
    with open(path, "rb") as f:
        return f.read()


def package(suffix):
    """The DOS package whose name ends in `suffix`, as this build makes it:
    FreeDOS's (-dos.zip) or SvarDOS's (.svp)."""
    with tempfile.TemporaryDirectory() as packages:
        subprocess.run(["cpack", "--config", os.environ["ORVANTIS_CPACK_CONFIG"], "-G", "ZIP", "-B", packages],
                       check=True, capture_output=True, timeout=120)
        (name,) = [name for name in os.listdir(packages) if name.endswith(suffix)]
        return read(os.path.join(packages, name))


class Run:
    """One run of the machine: the screen at the end, the exit status, and
    the files left on A: (or B:, where the program ran there)."""

    def __init__(self, drive_a, drive, screen, status):
        self.screen = screen
        self.status = status
        self.files = drive.files()
        self.files_on_a = self.files if drive is drive_a else drive_a.files()

    def file(self, name):
        return self.files.get(name)

    def file_on_a(self, name):
        return self.files_on_a.get(name)


class DosTest(unittest.TestCase):
    def run_program(self, command="ORVANTIS", setup=(), prepare=None, drive_b=None, read_only=False,
                    answers=None, interact=None, config=None, on_b=True, after=(), lost_on_b=0):
        """Shows "earlier output" on a cleared screen, runs the batch lines
        `setup`, then `command` (on B: if `drive_b` prepares one, empty,
        unless not `on_b`), then the batch lines `after`, and dumps the
        screen. `prepare(drive)` readies
        A: first; `answers` are typed at the prompts; `interact(pc)`
        types at the running program, where the machine can be typed at.
        A run whose emulator crashed, or whose DOS did not reach the batch
        file, is made again, afresh. Each floppy must be as fsck.fat found
        it before, but for the `lost_on_b` clusters that B: may lose."""
        return machine.with_tries(lambda: self.run_once_on_the_machine(command, setup, prepare, drive_b, read_only,
                                                                        answers, interact, config, on_b, after,
                                                                        lost_on_b))

    def run_once_on_the_machine(self, command, setup, prepare, drive_b, read_only, answers, interact, config, on_b,
                                after, lost_on_b):
        with tempfile.TemporaryDirectory() as scratch:
            drive_a = MACHINE.drive(KERNEL, scratch, "A")
            drive_a.put_files({"ORVANTIS.COM": read(PROGRAM)} | {
                helper + ".COM": read(os.path.join(HELPERS, helper.lower() + ".com"))
                for helper in ("SCREEN", "HOLE", "PAUSE", "PROBE", "KEYS", "CLOSE", "HOLD", "ASK", "FAULT", "TABLES")})
            if prepare:
                prepare(drive_a)
            second = None
            if drive_b:
                second = MACHINE.drive(KERNEL, scratch, "B")
                second.empty()
                drive_b(second)
            typing = []
            if answers is not None and MACHINE.live:
                interact = lambda pc: pc.answer_prompts(answers)  # noqa: E731
            elif answers is not None:
                drive_a.put("KEYS.TXT", b"".join(answer + b"\n" for answer in answers))
                typing = ["KEYS <A:\\KEYS.TXT", "IF ERRORLEVEL 1 ECHO the keys do not fit"]
            # Whatever a run meets, a disk taken out or failing among it,
            # DOS leaves each floppy as fsck.fat found it.
            floppies = [drive for drive in (drive_a, second) if drive]
            before = [drive.checked() for drive in floppies]
            pc = MACHINE(drive_a, second, read_only)
            # MS-DOS 2.0's COMSPEC names no drive, and the run on B: needs one.
            to_b = ["SET COMSPEC=A:\\COMMAND.COM", "B:"] if drive_b and on_b else []
            # The screen as the machine halts, where it keeps it; else as
            # SCREEN.COM dumps it.
            dump = [] if MACHINE.screen_kept_after_halt else ["A:", "SCREEN >SCREEN.TXT"]
            end = (machine.halt_lines([*after, *dump]) if MACHINE.status_kept_after_halt else
                   machine.status_lines("A:\\STATUS.TXT", [*after, *dump, "HALT"]))
            pc.boot(["CLS", "ECHO earlier output", *setup, *typing, *to_b, command, *end], config)
            try:
                with pc.faults_of_the_boot():
                    if interact:
                        interact(pc)
                    pc.finish()
            finally:
                pc.kill()
            if lost_on_b:
                before[1] = (1, [f"Reclaimed {lost_on_b} unused cluster{'s' * (lost_on_b > 1)}", "",
                                 "Leaving filesystem unchanged."])
            for drive, found in zip(floppies, before):
                checked = drive.checked()
                if lost_on_b and drive is second:  # what the clusters hold in bytes, as the floppy has them
                    checked = (checked[0], [line.split(" (")[0] for line in checked[1]])
                self.assertEqual(checked, found, f"fsck.fat -n of {os.path.basename(drive.path)}")
            screen = pc.screen() if MACHINE.screen_kept_after_halt else machine.dump_rows(drive_a.get("SCREEN.TXT"))
            status = pc.halt_status() if MACHINE.status_kept_after_halt else int(drive_a.get("STATUS.TXT"))
            return Run(drive_a, second if drive_b and on_b else drive_a, screen, status)

    def assert_written(self, run, answers=ANSWERS):
        self.assertEqual(run.file("TEST.TBL"), table(*answers))
        self.assertEqual(run.status, 0)

    def assert_asked(self, run, questions):
        """The screen at the end shows the `questions` that DOS asked, where
        DOS leaves them there."""
        shown = 0 if THIS_KERNEL.asks_in_a_box else questions
        self.assertEqual(sum(map(is_question, run.screen)), shown, run.screen)


class Screen(DosTest):
    def test_typed_dialogue_on_a_cleared_screen(self):
        run = self.run_program(answers=ANSWERS)
        self.assertEqual(run.screen, THIS_KERNEL.cleared + expected.dos_screen(ANSWERS))
        self.assert_written(run)

    def test_without_a_command_interpreter_the_screen_stays(self):
        for setup in ("SET COMSPEC=A:\\NOWHERE\\MISSING.COM", "SET COMSPEC="):
            with self.subTest(setup):
                run = self.run_program(setup=[setup], answers=ANSWERS)
                self.assertEqual(run.screen, EARLIER + expected.dos_screen(ANSWERS))
                self.assert_written(run)

    def test_interpreter_that_is_not_a_program_is_not_run(self):
        run = self.run_program(setup=["SET COMSPEC=A:\\NOTES.TXT"], answers=ANSWERS,
                               prepare=lambda drive: drive.put("NOTES.TXT", b"Not a program.\r\n" * 20))
        self.assertEqual(run.screen, EARLIER + expected.dos_screen(ANSWERS))
        self.assert_written(run)

    def test_empty_interpreter_is_not_run(self):
        run = self.run_program(setup=["SET COMSPEC=A:\\EMPTY.COM"], answers=ANSWERS,
                               prepare=lambda drive: drive.put("EMPTY.COM", b""))
        self.assertEqual(run.screen, EARLIER + expected.dos_screen(ANSWERS))
        self.assert_written(run)

    def test_redirected_output_leaves_the_screen(self):
        run = self.run_program("ORVANTIS <A:\\STDIN.TXT >A:\\STDOUT.TXT",
                               prepare=lambda drive: drive.put("STDIN.TXT", b"a\r\nb\r\nc\r\n"))
        self.assertEqual(run.screen, EARLIER)
        self.assert_written(run, [b"a", b"b", b"c"])


class ShortInput(DosTest):
    """Input that ends early, with the screen cleared by the interpreter,
    which must not touch the answers."""

    def assert_written_on_a_cleared_screen(self, command, answers, prepare=None):
        run = self.run_program(command, prepare=prepare)
        banner = THIS_KERNEL.cleared + [expected.trimmed_row(b"                 Orvantis ")]
        self.assertEqual(run.screen[:len(banner)], banner)
        self.assert_written(run, answers)

    def test_file_that_ends_early(self):
        for name, data, answers in (("two lines", b"a\r\nb\r\n", (b"a", b"b", b"")),
                                    ("no line end after the last", b"a\r\nb\r\nc", (b"a", b"b", b"c")),
                                    ("empty", b"", (b"", b"", b""))):
            with self.subTest(name):
                self.assert_written_on_a_cleared_screen("ORVANTIS <A:\\IN.TXT", answers,
                                                        lambda drive, data=data: drive.put("IN.TXT", data))

    @needs("pipes", "pipes in its shell")
    def test_pipe(self):
        # DOS's pipe is a file as well.
        self.assert_written_on_a_cleared_screen("ECHO Smith| ORVANTIS", (b"Smith", b"", b""))


@needs("sweeps", "room for a boot a case")
class AnswersOnTheScreen(DosTest):
    def test_cases_with_the_screen_cleared(self):
        # The end-to-end cases send the dialogue to a file; here it is on
        # the screen, which the interpreter clears while the answers wait.
        cases = expected.answer_cases()

        def run_case(case):
            _, stdin, _, answers = case
            run = self.run_program("ORVANTIS <A:\\IN.TXT", prepare=lambda drive: drive.put("IN.TXT", stdin))
            return run.file("TEST.TBL"), run.status, table(*answers)

        with concurrent.futures.ThreadPoolExecutor(max_workers=fault_rule.workers()) as pool:
            for (name, *_), (table_bytes, status, wanted) in zip(cases, pool.map(run_case, cases)):
                with self.subTest(name):
                    self.assertEqual(table_bytes, wanted)
                    self.assertEqual(status, 0)


class CommandInterpreter(DosTest):
    @needs("live", "keyboard to answer the interpreter's question")
    def test_asks_its_question_at_the_console(self):
        # The answers are redirected; the interpreter's question is
        # answered at the keyboard, and takes none of them.
        def interact(pc):
            pc.wait_for_screen(lambda rows: b"ASKING" in rows, "the interpreter's question")
            pc.type("y\n")

        run = self.run_program("ORVANTIS <A:\\IN.TXT", setup=["SET COMSPEC=A:\\ASK.COM"], interact=interact,
                               prepare=lambda drive: drive.put("IN.TXT", b"a\r\nb\r\nc\r\n"))
        self.assertEqual(run.file("ASKED.TXT"), b"y\r\n")
        self.assert_written(run, [b"a", b"b", b"c"])

    def test_is_run_with_cls_and_has_room(self):
        # PROBE.COM does not clear the screen, and fails: the run goes on.
        run = self.run_program(setup=["SET COMSPEC=A:\\PROBE.COM"], answers=ANSWERS)
        self.assertEqual(run.screen, EARLIER + expected.dos_screen(ANSWERS))
        self.assert_written(run)
        report = run.file("PROBE.TXT")
        self.assertEqual(report[:-2], b"\x07 /C CLS\r")
        paragraphs = int.from_bytes(report[-2:], "little")
        self.assertLessEqual(paragraphs * 16, PROGRAM_MEMORY_BYTES, "the program keeps only what it needs")


@needs("dos_memory", "DOS's own memory blocks: its EXEC refuses a hole, or runs a program in it, as DOS does not")
class LowMemory(DosTest):
    """Run by HOLE.COM in a hole of free memory with a block of another
    program right after it: nothing past the hole changes, and DOS goes on
    (the batch after it runs)."""

    def test_in_a_hole(self):
        stdin = b"a\r\nb\r\nc\r\n"
        # The prompts, and the answers that redirected input does not echo.
        dialogue = expected.trimmed_rows(expected.dialogue("dos").split(b"\r\n"))
        for size, enough in (("4096", False), ("6144", False), (THIS_KERNEL.hole_that_is_enough, True)):
            with self.subTest(hole=size):
                run = self.run_program(f"HOLE {size} <STDIN.TXT", prepare=lambda drive: drive.put("STDIN.TXT", stdin))
                if enough:
                    # Too little is left to run the interpreter: the screen stays.
                    self.assertEqual(run.file("HOLE.TXT"), b"intact\r\n")
                    self.assertEqual(run.screen, EARLIER + dialogue)
                    self.assert_written(run, [b"a", b"b", b"c"])
                    continue
                # MS-DOS and FreeDOS start a .COM that fits in the hole,
                # which then says it has too little; EDR-DOS's loader,
                # which counts the file in 512-byte pages and adds one and
                # a stack, does not start it at 4,096 bytes. DOS is intact
                # either way.
                self.assertIn(run.file("HOLE.TXT"), (b"intact\r\n", b"not run\r\n"))
                started = run.file("HOLE.TXT") == b"intact\r\n"
                self.assertEqual(run.screen, EARLIER + ([b"orvantis: not enough memory"] if started else []))
                self.assertEqual(run.status, 255 if started else 1)
                self.assertIsNone(run.file("TEST.TBL"))

    def test_interpreter_is_left_room_to_work(self):
        # About 90 KB free beside the program: room for MS-DOS 2.0's
        # 15 KB interpreter and the 64 KiB it is left, not for MS-DOS
        # 4.00's or for FreeCOM, which given less than about 105 KB beside
        # its file would fail and wait for ever.
        run = self.run_program("HOLE 100K <STDIN.TXT", prepare=lambda drive: drive.put("STDIN.TXT", b"a\r\nb\r\nc\r\n"))
        dialogue = expected.trimmed_rows(expected.dialogue("dos").split(b"\r\n"))
        self.assertEqual(run.file("HOLE.TXT"), b"intact\r\n")
        self.assertEqual(run.screen, (THIS_KERNEL.cleared if THIS_KERNEL.interpreter_is_small else EARLIER) + dialogue)
        self.assert_written(run, [b"a", b"b", b"c"])


@needs("dos_memory", "DOS's own memory blocks and tables")
class DosLeftAsItWas(DosTest):
    def test_tables_around_a_run_that_clears_the_screen(self):
        # TABLES.COM dumps the interrupt vectors, the memory blocks and the
        # file table before the run and after it: the interpreter that the
        # run ran to clear the screen (FreeCOM) may leave vectors in the
        # memory that DOS then frees, and PC-MOS keeps the entry of a file
        # whose handle was duplicated.
        answers = b"a\r\nb\r\nc\r\n"
        run = self.run_program("ORVANTIS <A:\\IN.TXT", setup=["TABLES >A:\\BEFORE.TXT"],
                               after=["TABLES >A:\\AFTER.TXT"], prepare=lambda drive: drive.put("IN.TXT", answers))
        self.assert_written(run, [b"a", b"b", b"c"])
        self.assertEqual(run.screen[: len(THIS_KERNEL.cleared) + 1], THIS_KERNEL.cleared + [INTRODUCTION[0]],
                         "the screen was cleared")
        before, after = run.file("BEFORE.TXT").split(b"\r\n"), run.file("AFTER.TXT").split(b"\r\n")
        self.assertEqual(len(before), len(after), (before, after))
        self.assertEqual([(b, a) for b, a in zip(before, after) if b != a], [])


@applies_where(MACHINE.file_attributes or MACHINE.fillable_disk,
               f"on a machine with read-only files or a disk that can be full, which {MACHINE_NAME} has not")
class Failures(DosTest):
    @needs("file_attributes", "read-only files")
    def test_read_only_table_file_is_kept(self):
        earlier = AN_EARLIER_TABLE

        def read_only_table(drive):
            drive.put("TEST.TBL", earlier)
            drive.attribute("+r", "TEST.TBL")

        run = self.run_program(prepare=read_only_table)
        self.assertEqual(run.screen,
                         THIS_KERNEL.cleared + INTRODUCTION + [b"orvantis: cannot create test.tbl: Access denied"])
        self.assertEqual(run.status, 255)
        self.assertEqual(run.file("TEST.TBL"), earlier)

    @needs("fillable_disk", "disk that can be full")
    def test_full_disk(self):
        def fill(drive):
            drive.put("FILLER.DAT", bytes(drive.free_bytes()))

        run = self.run_program(drive_b=fill)
        self.assertEqual(run.screen,
                         THIS_KERNEL.cleared + INTRODUCTION + [b"orvantis: cannot write test.tbl: Disk full"])
        self.assertEqual(run.status, 255)


@needs("critical_errors", "critical errors")
@asks_at_critical_errors
@needs("write_protect", "write-protected drive")
@needs("live", "keyboard to answer DOS's question at")
class CriticalErrors(DosTest):
    """A write-protected B: makes DOS ask; whatever the answer, the run
    ends with the reason and 255, and Retry asks again."""

    def answered(self, keys):
        def interact(pc):
            for asked, key in enumerate(keys, 1):
                pc.answer_question(is_question, key, asked)

        return self.run_program(drive_b=lambda drive: None, read_only=True, interact=interact)

    def test_every_answer_fails_the_call(self):
        answers = THIS_KERNEL.final_answers
        retried = [] if THIS_KERNEL.asks_in_a_box else ["r" + answer for answer in answers]
        for keys in [answer for answer in answers] + retried:
            with self.subTest(keys=keys):
                run = self.answered(keys)
                self.assert_asked(run, len(keys))
                self.assertEqual(run.screen[-1], b"orvantis: cannot create test.tbl: " + THIS_KERNEL.write_protected)
                self.assertEqual(run.status, 255)

    @applies_where(not THIS_KERNEL.asks_in_a_box, "on a DOS that leaves its question on the screen")
    def test_the_question_is_the_systems_own(self):
        # The interpreter's handler, which the program's asks first, reads
        # what DOS handed over, the device's header among them.
        run = self.answered(THIS_KERNEL.final_answers[-1])
        (asked,) = [at for at, row in enumerate(run.screen) if is_question(row)]
        self.assertEqual(run.screen[asked - 1], THIS_KERNEL.write_protect_error)


@needs("device_errors", "printer or serial port missing")
@asks_at_critical_errors
@needs("live", "keyboard to answer DOS's question at")
@applies_where(THIS_KERNEL.failing_device or THIS_KERNEL.failing_input or THIS_KERNEL.printer_echo_fails,
               "on a DOS that asks at a missing printer or serial port")
class MissingDevices(DosTest):
    """Output to or input from a device that is not there, or the console's
    echo to a missing printer: Abort, and Fail, end the run at once, after
    one question, with the reason and 255, the table file holding what was
    written, and the program's message whole; Ignore is obeyed, and the
    run goes on."""

    # The answers that give up at a device: Abort, and Fail where DOS
    # offers it.
    GIVING_UP = "a" + "f" * ("f" in THIS_KERNEL.final_answers)

    @applies_where(THIS_KERNEL.failing_device, "on a DOS that asks at output to a missing device")
    def test_giving_up_at_output_to_a_missing_device(self):
        earlier = AN_EARLIER_TABLE

        def prepare(drive):
            drive.put("IN.TXT", b"a\r\nb\r\nc\r\n")
            drive.put("TEST.TBL", earlier)

        for key in self.GIVING_UP:
            with self.subTest(answer=key):
                run = self.run_program(f"ORVANTIS <IN.TXT >{THIS_KERNEL.failing_device}", prepare=prepare,
                                       interact=lambda pc: pc.answer_every_question(is_question, key))
                self.assert_asked(run, 1)
                self.assertEqual(run.screen[-1], b"orvantis: " + THIS_KERNEL.failing_device_reason)
                self.assertEqual(run.status, 255)
                self.assertEqual(run.file("TEST.TBL"), earlier)

    @applies_where(THIS_KERNEL.failing_input, "on a DOS that asks at input from a missing device")
    def test_giving_up_at_input_from_a_missing_device(self):
        # The drivers give a code that is no error; FreeDOS, answered Fail,
        # would read again and ask again, for ever.
        for key in self.GIVING_UP:
            with self.subTest(answer=key):
                run = self.run_program(f"ORVANTIS <{THIS_KERNEL.failing_input}",
                                       interact=lambda pc: pc.answer_every_question(is_question, key))
                self.assert_asked(run, 1)
                self.assertEqual(run.screen[-1], b"orvantis: cannot read standard input: General failure")
                self.assertEqual(run.status, 255)
                self.assertEqual(run.file("TEST.TBL"), expected.table_lines(()))

    @applies_where(THIS_KERNEL.printer_echo_fails, "on a DOS that asks at the echo to a missing printer")
    def test_printer_echo_at_a_prompt(self):
        for key in "ia":
            with self.subTest(answer=key):
                def interact(pc):
                    pc.wait_for_prompt(1)
                    pc.type(keys=["ctrl-p"])
                    pc.type("S")
                    pc.answer_question(is_question, key, 1)
                    if key == "i":
                        pc.wait_for_screen(lambda rows: rows[-1].startswith(THIS_KERNEL.question) and
                                           rows[-1].endswith(b"i"), "the answer")
                        pc.type(keys=["ctrl-p"])
                        pc.type("mith\n")
                        pc.answer_prompts(ANSWERS[1:], 2)

                run = self.run_program(interact=interact)
                self.assert_asked(run, 1)
                if key == "i":
                    self.assert_written(run)
                else:
                    self.assertEqual(run.screen[-1], b"orvantis: cannot read standard input: General failure")
                    self.assertEqual(run.status, 255)
                    self.assertEqual(run.file("TEST.TBL"), expected.table_lines(()))


@needs("critical_errors", "critical errors")
@asks_at_critical_errors
@needs("live", "keyboard to answer DOS's question at")
class DriverErrors(DosTest):
    def test_code_that_no_dos_defines(self):
        # BAD.SYS fails every write with the code FFh: told as General
        # failure, not as whatever DOS error the sum of it and DOS 3's 19
        # gives in a byte (18, or 0, which is no failure at all).
        with tempfile.TemporaryDirectory() as scratch:
            driver = os.path.join(scratch, "BAD.SYS")
            subprocess.run(["nasm", "-f", "bin", "-o", driver, os.path.join(os.path.dirname(__file__), "bad_device.asm")],
                           check=True, capture_output=True, timeout=60)
            code = read(driver)

        def prepare(drive):
            drive.put("BAD.SYS", code)
            drive.put("IN.TXT", b"a\r\nb\r\nc\r\n")

        run = self.run_program("ORVANTIS <IN.TXT >BAD", prepare=prepare, config=["DEVICE=BAD.SYS"],
                               interact=lambda pc: pc.answer_every_question(is_question, "a"))
        self.assert_asked(run, 1)
        self.assertEqual(run.screen[-1], b"orvantis: General failure")
        self.assertEqual(run.status, 255)


@applies_where(KERNEL == "msdos4", "on MS-DOS 4.00, whose floppy has SHARE.EXE: MS-DOS 2.0 shares no files, and "
               "the other floppies have no SHARE")
@needs("live", "keyboard to answer DOS's question at")
class Sharing(DosTest):
    def test_table_file_that_another_program_holds(self):
        earlier = AN_EARLIER_TABLE
        run = self.run_program("HOLD", setup=["SHARE"], prepare=lambda drive: drive.put("TEST.TBL", earlier),
                               interact=lambda pc: pc.answer_every_question(is_question, THIS_KERNEL.give_up))
        self.assertEqual(run.screen[-1], b"orvantis: cannot create test.tbl: Sharing violation")
        self.assertEqual(run.status, 255)
        self.assertEqual(run.file("TEST.TBL"), earlier)


class ClosedStandardHandles(DosTest):
    """A parent that closed a standard handle before it ran the program
    (CLOSE.COM): NUL stands in for it, and the table file gets a handle of
    its own."""

    def test_each_closed_in_turn(self):
        stdin = b"a\r\nb\r\nc\r\n"
        for handle, answers in ((0, [b"", b"", b""]), (1, [b"a", b"b", b"c"]), (2, [b"a", b"b", b"c"])):
            with self.subTest(handle=handle):
                run = self.run_program(f"CLOSE {handle} <STDIN.TXT",
                                       prepare=lambda drive: drive.put("STDIN.TXT", stdin))
                self.assert_written(run, answers)
                if handle == 1:
                    self.assertEqual(run.screen, EARLIER, "the dialogue went to NUL")


class NoInput(DosTest):
    def test_input_from_nul_ends_at_once(self):
        # FreeDOS reads NUL as bytes of zero without end; the program takes
        # it for what "<NUL" means.
        run = self.run_program("ORVANTIS <NUL")
        self.assert_written(run, [b"", b"", b""])


@needs("can_eject", "way to take a disk out while it runs")
@needs("critical_errors", "critical errors")
@asks_at_critical_errors
class DisksTakenOut(DosTest):
    """A disk taken out in mid-run: whatever the user answers, the run ends
    with the reason and 255, and DOS asks nothing once the program has
    ended."""

    def test_standard_input_before_the_first_read(self):
        def interact(pc):
            # PAUSE.COM, run to clear the screen, holds the program.
            pc.wait_for_screen(lambda rows: b"PAUSED" in rows, "the pause")
            pc.eject_b()
            pc.type(" ")
            pc.answer_question(is_question, "a", 1)

        run = self.run_program("ORVANTIS <B:IN.TXT", setup=["SET COMSPEC=A:\\PAUSE.COM"],
                               drive_b=lambda drive: drive.put("IN.TXT", b"a\r\nb\r\nc\r\n"), on_b=False,
                               interact=interact)
        # Where the question was a box, taken away, the line follows the prompt.
        prompt = expected.prompt_row(1) if THIS_KERNEL.asks_in_a_box else b""
        self.assertEqual(run.screen[-1], prompt + b"orvantis: cannot read standard input: " + THIS_KERNEL.drive_gone)
        self.assertEqual(run.status, 255)
        self.assertEqual(run.file("TEST.TBL"), expected.table_lines(()))

    def test_table_file_before_the_close(self):
        def interact(pc):
            pc.answer_prompts(ANSWERS[:2])
            pc.wait_for_prompt(3)
            pc.eject_b()
            pc.type(ANSWERS[2].decode() + "\n")
            pc.answer_every_question(is_question, THIS_KERNEL.give_up)

        run = self.run_program(drive_b=lambda drive: None, interact=interact, setup=["TABLES >A:\\BEFORE.TXT"],
                               after=["A:", "TABLES >AFTER.TXT"])
        self.assertEqual(run.status, 255)
        self.assert_entries_left_in_use(run.file_on_a("BEFORE.TXT"), run.file_on_a("AFTER.TXT"), 1)
        (failure,) = [at for at, row in enumerate(run.screen) if row.startswith(b"orvantis: ")]
        self.assertEqual(run.screen[failure], b"orvantis: cannot close test.tbl: " + THIS_KERNEL.drive_gone)
        self.assertEqual([row for row in run.screen[failure:] if is_question(row)], [], "asked again")

    @applies_where(not THIS_KERNEL.keeps_entry_of_failed_close, "on a DOS that frees the file entry of a failed "
                   "close: FreeDOS keeps each in use, and the cases of three runs count them")
    @applies_where(not THIS_KERNEL.asks_in_a_box, "on a DOS whose questions stay on the screen, which the case "
                   "counts to tell each run's from the next")
    def test_table_file_before_the_close_run_after_run(self):
        # Each run's file entry, whose close failed, is freed: FILES=20
        # would be used up after 16 runs, and the interpreter could no
        # longer read its batch file. Each answer is given in turn; the
        # disk goes back in once the run has told its failure, and a
        # question after that (DOS's, or the interpreter's) is answered
        # Retry.
        runs = 17

        def told(rows):
            return b"orvantis: " in b"".join(rows)

        def interact(pc):
            asked = 0
            for number in range(runs):
                pc.answer_questions_until(is_question, machine.prompt_shown(1), "r",
                                          f"the first prompt of run {number + 1}", asked)
                pc.answer_prompts(ANSWERS[:2])
                pc.wait_for_prompt(3)
                pc.eject_b()
                asked = sum(map(is_question, pc.screen()))
                pc.type(ANSWERS[2].decode() + "\n")
                key = THIS_KERNEL.final_answers[number % len(THIS_KERNEL.final_answers)]
                asked = pc.answer_questions_until(is_question, told, key, f"the failure of run {number + 1}", asked)
                pc.insert_b()
                asked = pc.answer_questions_until(is_question, lambda rows: rows[-1] == b"PAUSED", "r",
                                                  f"the pause after run {number + 1}", asked)
                pc.type(" ")

        answers = b"a\r\nb\r\nc\r\n"
        run = self.run_program("ORVANTIS <A:\\IN.TXT", prepare=lambda drive: drive.put("IN.TXT", answers),
                               setup=["SET COMSPEC=A:\\COMMAND.COM", "B:",
                                      *["ORVANTIS", THIS_KERNEL.pause_command] * runs],
                               drive_b=lambda drive: None, interact=interact,
                               after=["TYPE A:\\IN.TXT >TYPED.TXT"],
                               lost_on_b=runs if THIS_KERNEL.loses_cluster_of_failed_close else 0)
        self.assert_written(run, [b"a", b"b", b"c"])
        self.assertEqual(run.file("TYPED.TXT"), answers, "the interpreter opens a file")

    @applies_where(not THIS_KERNEL.asks_in_a_box, "on a DOS whose questions stay on the screen, which the case "
                   "counts to tell each run's from the next")
    def test_table_file_before_the_close_and_the_disk_back(self):
        # Three runs in one boot, each answered alike (Fail, then Abort, as
        # a user may), B: put back once the run has told its failure or
        # only at the batch's pause, and read after it: what DOS asked the
        # program may never hand DOS a sector of another disk.
        final = THIS_KERNEL.final_answers
        for keys in [*final, *(["fa"] if "f" in final else [])]:
            for back_at_the_pause in (False, True):
                with self.subTest(keys=keys, back="at the pause" if back_at_the_pause else "at once"):
                    self.failed_closes(keys, back_at_the_pause)

    def failed_closes(self, keys, back_at_the_pause, runs=3):
        def told(rows):
            return b"orvantis: " in b"".join(rows)

        def paused(rows):
            return rows[-1] == b"PAUSED"

        def interact(pc):
            asked = 0
            for number in range(1, runs + 1):
                asked = pc.answer_questions_until(is_question, machine.prompt_shown(1), "r",
                                                  f"the first prompt of run {number}", asked)
                pc.answer_prompts(ANSWERS[:2])
                pc.wait_for_prompt(3)
                pc.eject_b()
                asked = sum(map(is_question, pc.screen()))
                pc.type(ANSWERS[2].decode() + "\n")
                asked = pc.answer_questions_until(is_question, told, keys, f"the failure of run {number}", asked)
                if back_at_the_pause:  # DOS's own questions meanwhile given up (Abort would end the batch)
                    asked = pc.answer_questions_until(is_question, paused, THIS_KERNEL.give_up,
                                                      f"the pause after run {number}", asked)
                    pc.insert_b()
                else:
                    pc.insert_b()
                    asked = pc.answer_questions_until(is_question, paused, "r", f"the pause after run {number}",
                                                      asked)
                pc.type(" ")

        answers = b"a\r\nb\r\nc\r\n"
        run = self.run_program("ORVANTIS <A:\\IN.TXT", prepare=lambda drive: drive.put("IN.TXT", answers),
                               setup=["TABLES >B:\\BEFORE.TXT", "SET COMSPEC=A:\\COMMAND.COM", "B:",
                                      *["ORVANTIS", THIS_KERNEL.pause_command, "DIR B:\\ >NUL"] * runs],
                               drive_b=lambda drive: None, interact=interact,
                               after=["TYPE A:\\IN.TXT >TYPED.TXT", "A:TABLES >B:\\AFTER.TXT"],
                               lost_on_b=runs if THIS_KERNEL.loses_cluster_of_failed_close and not (
                                   back_at_the_pause and THIS_KERNEL.asks_at_the_lost_clusters_write) else 0)
        self.assert_written(run, [b"a", b"b", b"c"])
        self.assertEqual(run.file("TYPED.TXT"), answers, "the interpreter opens a file")
        self.assert_entries_left_in_use(run.file("BEFORE.TXT"), run.file("AFTER.TXT"), runs)

    def assert_entries_left_in_use(self, before, after, failed_closes):
        """TABLES.COM's dumps around `failed_closes` runs whose close failed
        count as many more of DOS's file entries in use where DOS keeps
        them (FreeDOS), and no more elsewhere."""
        in_use = [sum(1 for line in dump.split(b"\r\n") if line.startswith(b"F")
                      for count in line.split()[1:] if count != b"00") for dump in (before, after)]
        self.assertEqual(in_use[1] - in_use[0], failed_closes if THIS_KERNEL.keeps_entry_of_failed_close else 0,
                         f"file entries left in use: {before!r} {after!r}")

    @needs("break_key", "Ctrl-C as a break")
    def test_table_file_and_control_c(self):
        # The table is closed under the program's own handler, which gives
        # up at each question; DOS then asks nothing, and ends no worse.
        def interact(pc):
            pc.answer_prompts(ANSWERS[:1])
            pc.wait_for_prompt(2)
            pc.eject_b()
            pc.type(keys=["ctrl-c"])
            pc.answer_every_question(is_question, THIS_KERNEL.give_up)

        run = self.run_program(drive_b=lambda drive: None, interact=interact)
        self.assertEqual(run.status, 255)
        self.assertNotIn(b"Divide overflow", run.screen)
        self.assertIn(expected.prompt_row(2) + b"^C", run.screen)


@needs("power_cut", "an end that leaves the disks as DOS wrote them")
class PowerCut(DosTest):
    """The machine ends the instant the program returns to its parent
    (CUT.COM), as a power cut right after the run would: DOS's close has
    put the file, its FAT and its directory entry on the disk by then, new
    or replacing a longer file, with few buffers or many."""

    def test_table_file_is_whole_after_a_cut_at_the_end(self):
        for earlier in (None, b"x" * 3 * 1024, b"x" * 20 * 1024):
            for buffers in (2, 30):
                name = f"{len(earlier)} bytes before" if earlier else "new"
                with self.subTest(f"{name}, BUFFERS={buffers}"):
                    before, table_bytes, after = machine.with_tries(lambda: self.cut(earlier, buffers))
                    self.assertEqual(table_bytes, table(b"a", b"b", b"c"))
                    self.assertEqual(after, before)

    def cut(self, earlier, buffers):
        """One run cut at its end: what fsck.fat finds before and after, and
        TEST.TBL after."""
        with tempfile.TemporaryDirectory() as scratch:
            drive = MACHINE.drive(KERNEL, scratch, "A")
            drive.put("ORVANTIS.COM", read(PROGRAM))
            drive.put("CUT.COM", read(os.path.join(HELPERS, "cut.com")))
            drive.put("IN.TXT", b"a\r\nb\r\nc\r\n")
            if earlier:
                drive.put("TEST.TBL", earlier)
            before = drive.checked()
            pc = MACHINE(drive)
            pc.boot(["CUT <A:\\IN.TXT >NUL"], [f"BUFFERS={buffers}"])
            try:
                pc.finish()
            finally:
                pc.kill()
            return before, drive.get("TEST.TBL"), drive.checked()


class FailedCloses(DosTest):
    def test_twenty_in_a_row_leave_dos_as_it_was(self):
        # Each fails its close (FAULT.COM), and must leave DOS's table of
        # open files as it found it: the next program still runs.
        close = len(FaultSweep.OWN_CALLS["file"])
        run = self.run_program("ORVANTIS <A:\\IN.TXT >NUL", setup=[f"FAULT {close} 6 <A:\\IN.TXT"] * 20,
                               prepare=lambda drive: drive.put("IN.TXT", b"a\r\nb\r\nc\r\n"))
        self.assert_written(run, [b"a", b"b", b"c"])


@needs("break_key", "Ctrl-C as a break")
@needs("live", "keyboard to type Ctrl-C at a prompt")
class ControlC(DosTest):
    def test_at_each_prompt(self):
        for number in (1, 2, 3):
            with self.subTest(prompt=number):
                def interact(pc):
                    pc.answer_prompts(ANSWERS[: number - 1])
                    pc.wait_for_prompt(number)
                    pc.type(keys=["ctrl-c"])

                run = self.run_program(interact=interact)
                shown = expected.dos_screen(ANSWERS[: number - 1]) + [expected.prompt_row(number) + b"^C"]
                self.assertEqual(run.screen, THIS_KERNEL.cleared + shown)
                self.assertEqual(run.status, 255)
                self.assertEqual(run.file("TEST.TBL"), expected.table_lines(ANSWERS[: number - 1]))

    @applies_where(THIS_KERNEL.keys_stay_in_the_bios_buffer, "on a DOS that leaves a Ctrl-C in the BIOS's keyboard "
                   "buffer, where PAUSE.COM looks for it")
    def test_while_the_screen_is_cleared(self):
        # PAUSE.COM, in the interpreter's place, leaves the break to the
        # program's handler, in the middle of its own DOS call.
        def interact(pc):
            pc.wait_for_screen(lambda rows: b"PAUSED" in rows, "the pause")
            pc.type(keys=["ctrl-c"])

        earlier = AN_EARLIER_TABLE
        run = self.run_program(setup=["SET COMSPEC=A:\\PAUSE.COM"],
                               prepare=lambda drive: drive.put("TEST.TBL", earlier), interact=interact)
        self.assertEqual(run.screen[:3], EARLIER + [b"PAUSED", b"^C"])
        self.assertFalse([row for row in run.screen if INTRODUCTION[0] in row], "the dialogue began")
        self.assertEqual(run.status, 255)
        self.assertEqual(run.file("TEST.TBL"), earlier)

    @needs("typed_ahead", "keyboard buffer to fill before a program starts")
    @applies_where(KERNEL == "msdos2", "on MS-DOS 2.0, whose interpreter takes a Ctrl-C at its CLS; the others see "
                   "it at a batch line or at the program's first write")
    def test_taken_by_the_interpreters_cls(self):
        run = self.run_program(setup=["KEYS <A:\\BREAK.TXT"], prepare=lambda drive: drive.put("BREAK.TXT", b"\x03"))
        self.assertEqual(run.screen, [b"^C"])
        self.assertEqual(run.status, 255)
        self.assertIsNone(run.file("TEST.TBL"))


@applies_where(FREEDOS, "on FreeDOS, with its VERSION= and its package tools")
class Versions(DosTest):
    def test_dos_1_is_refused(self):
        # VERSION= tells every program so, the helpers too, which refuse it
        # as well: the run's words are read from its redirected output, and
        # the batch file's going on to its end tells that DOS went on.
        def run():
            with tempfile.TemporaryDirectory() as scratch:
                drive = MACHINE.drive(KERNEL, scratch, "A")
                drive.put("ORVANTIS.COM", read(PROGRAM))
                MACHINE(drive).run(["ORVANTIS >OUT.TXT"], ["VERSION=1.0"])
                return drive.get("OUT.TXT"), drive.get("TEST.TBL")

        output, table_bytes = machine.with_tries(run)
        self.assertEqual(output, b"Incorrect DOS version\r\n")
        self.assertIsNone(table_bytes)

    def test_package_runs_from_its_folder(self):
        with zipfile.ZipFile(io.BytesIO(package("-dos.zip"))) as archive:
            # In the zip's order: each folder before what it holds.
            members = [(name, archive.read(name)) for name in archive.namelist()]

        def unzip(drive):
            for name, data in members:
                if name.endswith("/"):
                    drive.make_directory(name.rstrip("/"))
                else:
                    drive.put(name, data)
            drive.put("STDIN.TXT", b"a\r\nb\r\nc\r\n")

        run = self.run_program("BIN\\ORVANTIS <STDIN.TXT >STDOUT.TXT", prepare=unzip)
        self.assertEqual(run.file("STDOUT.TXT"), expected.dialogue("dos"))
        self.assert_written(run, [b"a", b"b", b"c"])


    @unittest.skipUnless(os.path.isfile(FDINST), f"no FreeDOS package installer at {FDINST}")
    def test_package_installs_runs_and_is_removed_by_fdinst(self):
        # FDINST16, of FreeDOS's package tools, reads the zip a local header
        # after another, as FDINST and FDNPKG do.
        zipped = package("-dos.zip")

        def prepare(drive):
            drive.put("FDINST16.EXE", read(FDINST))
            drive.put("FDNPKG16.CFG", b"installsources 1\r\nskiplinks 1\r\n")
            drive.put("ORVANTIS.ZIP", zipped)
            drive.put("STDIN.TXT", b"a\r\nb\r\nc\r\n")

        program = "A:\\FDOS\\BIN\\ORVANTIS.COM"
        run = self.run_program(f"{program} <STDIN.TXT >STDOUT.TXT", prepare=prepare,
                               setup=["MD A:\\FDOS", "MD A:\\TEMP", "SET DOSDIR=A:\\FDOS", "SET TEMP=A:\\TEMP",
                                      "FDINST16 INSTALL ORVANTIS.ZIP >INSTALL.TXT",
                                      "IF ERRORLEVEL 1 ECHO not installed >FAILED.TXT"],
                               after=["FDINST16 REMOVE ORVANTIS >REMOVE.TXT", "IF ERRORLEVEL 1 ECHO not removed >FAILED.TXT",
                                      f"IF EXIST {program} ECHO left behind >FAILED.TXT"])
        # FreeCOM makes the file of a redirection even where IF does not run
        # its command: only what is in it tells.
        self.assertFalse(run.file("FAILED.TXT"), (run.file("INSTALL.TXT"), run.file("REMOVE.TXT")))
        self.assertIn(b"Package orvantis installed: 5 files extracted, 0 errors.", run.file("INSTALL.TXT"))
        self.assertEqual(run.file("STDOUT.TXT"), expected.dialogue("dos"))
        self.assert_written(run, [b"a", b"b", b"c"])


@applies_where(KERNEL == "edrdos", "on EDR-DOS, the kernel of SvarDOS, whose package installer PKG is")
class SvardosPackage(DosTest):
    @unittest.skipUnless(os.path.isfile(PKG), f"no SvarDOS package installer at {PKG}")
    def test_installs_runs_and_is_removed_by_pkg(self):
        svp = package(".svp")

        def prepare(drive):
            for name in ("PKG.EXE", "PKG.LNG"):
                drive.put(name, read(os.path.join(SVARDOS_DIR, name)))
            drive.make_directory("SVARDOS")
            # SvarDOS's own folders, on A: in place of C:.
            drive.put("SVARDOS/PKG.CFG", read(os.path.join(SVARDOS_DIR, "PKG.CFG")).replace(b"C:\\", b"A:\\"))
            drive.put("ORVANTIS.SVP", svp)
            drive.put("STDIN.TXT", b"a\r\nb\r\nc\r\n")

        program = "A:\\ORVANTIS\\ORVANTIS.COM"
        run = self.run_program(f"{program} <STDIN.TXT >STDOUT.TXT", prepare=prepare,
                               setup=["SET DOSDIR=A:\\SVARDOS", "PKG INSTALL ORVANTIS.SVP >INSTALL.TXT",
                                      "PKG LIST >LIST.TXT"],
                               after=["PKG RM ORVANTIS >REMOVE.TXT",
                                      # NUL is in every folder that there is.
                                      *[f"IF EXIST {left} ECHO {left} >>LEFT.TXT"
                                        for left in ("A:\\ORVANTIS\\NUL", "A:\\SVARDOS\\APPINFO\\ORVANTIS.LSM")]])
        self.assertIn(b"Package orvantis installed: 0 errors, 4 files extracted.", run.file("INSTALL.TXT"),
                      run.file("INSTALL.TXT"))
        with zipfile.ZipFile(io.BytesIO(svp)) as archive:
            entry = archive.read("APPINFO/ORVANTIS.LSM")
        version = entry.split(b"version: ", 1)[1].split(b"\r\n", 1)[0]
        self.assertIn(b"orvantis " + version, run.file("LIST.TXT").lower(), run.file("LIST.TXT"))
        self.assertEqual(run.file("STDOUT.TXT"), expected.dialogue("dos"))
        self.assert_written(run, [b"a", b"b", b"c"])
        self.assertIn(b"orvantis", run.file("REMOVE.TXT").lower(), run.file("REMOVE.TXT"))
        self.assertFalse(run.file("LEFT.TXT"), "PKG RM left them behind")


@needs("sweeps", "room for a hundred boots in a test")
class FaultSweep(DosTest):
    """Every INT 21h call of the program that can fail, failed in turn by
    FAULT.COM with each error it plausibly gives, and each write made
    short, with the answers from a file and from the keyboard, each run
    starting from an earlier TEST.TBL: every outcome keeps the one rule of
    fault_rule.py."""

    # The errors each function is failed with; 0 makes a write short,
    # which DOS 2 gives for a full disk.
    ERRORS = {0x3C: (3, 4, 5), 0x3E: (6,), 0x3F: (5, 6), 0x40: (5, 0), 0x42: (1, 6), 0x44: (1, 6), 0x45: (4, 6),
              0x48: (8,), 0x4A: (8, 9), 0x4B: (2, 8), 0x4E: (2, 18)}
    # DOS's words for them, as the program gives them.
    REASONS = {0: b"Disk full", 1: b"Invalid function", 2: b"File not found", 3: b"Path not found",
               4: b"Too many open files", 5: b"Access denied", 6: b"Invalid handle"}
    # The program's calls in a clean run: its memory cut, the devices of
    # standard input and output, COMSPEC's size and room and its run to
    # clear the screen, with the console as its standard input in the
    # answers' place, the introduction, the create and its header, the
    # prompts, reads and lines (a file is read whole, the keyboard a line
    # at a time), the closing line, the table read back (its device
    # information, a seek to its start, a read) and the close.
    START = [0x4A, 0x44, 0x44, 0x4E, 0x48, 0x45, 0x4B, 0x3E, 0x40, 0x40, 0x3C, 0x40]
    CLOSE = [0x44, 0x42, 0x3F, 0x3E]
    OWN_CALLS = {"file": START + [0x40, 0x3F] + [0x40] * 6 + CLOSE,
                 "keyboard": START + [0x40, 0x3F, 0x40] * 3 + [0x40] + CLOSE}
    SOURCES = {"file": ("<A:\\ANSWERS.TXT", []), "keyboard": ("", ["KEYS <A:\\KEYS.TXT"])}

    def run_once(self, source, nth=0, error=0):
        """Runs FAULT.COM: gives the status, the error line as standard
        error has it (b"" for none; the screen shows it after the prompt
        it came at), the table and the functions of the calls counted."""
        redirection, setup = self.SOURCES[source]

        def prepare(drive):
            drive.put("ANSWERS.TXT", fault_rule.ANSWER_INPUT.replace(b"\n", b"\r\n"))
            drive.put("KEYS.TXT", fault_rule.ANSWER_INPUT)
            drive.put("TEST.TBL", fault_rule.EARLIER_TABLE)

        run = self.run_program(f"FAULT {nth} {error} {redirection}", setup=setup, prepare=prepare)
        lines = []
        for at, row in enumerate(run.screen):
            if b"orvantis: " in row:
                line = row[row.index(b"orvantis: "):]
                while len(row) == machine.SCREEN_COLUMNS and at + 1 < len(run.screen):  # wrapped on
                    at += 1
                    row = run.screen[at]
                    line += row
                lines.append(line + b"\r\n")
        return run.status, b"".join(lines), run.file("TEST.TBL"), list(run.file("CALLS.TXT") or b"")

    def test_every_call_failed_in_turn(self):
        runs = []
        for source in self.SOURCES:
            status, stderr, table_bytes, calls = self.run_once(source)
            self.assertIsNone(fault_rule.problem(status, stderr, table_bytes, []), source)
            self.assertEqual(calls, self.OWN_CALLS[source], f"{source}: the program's calls")
            for nth, function in enumerate(calls, 1):
                runs += [(source, function, nth, error, nth == len(calls)) for error in self.ERRORS[function]]

        def judge(run, outcome):
            source, function, nth, error, last = run
            status, stderr, table_bytes, _ = outcome
            # A close that failed may have lost the lines.
            return fault_rule.problem(status, stderr, table_bytes, [self.REASONS.get(error, b"DOS error %d" % error)],
                                      may_have_lost=last)

        wrong = fault_rule.sweep(runs, lambda run: self.run_once(run[0], run[2], run[3]), judge)
        self.assertFalse(wrong, "\n" + "\n".join(wrong))


if __name__ == "__main__":
    unittest.main()
