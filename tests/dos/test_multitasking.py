"""The DOS program on two DOSes that run several programs at once, each
run typed at as its user meets it:

- Microsoft's multitasking MS-DOS 4.0 beta, on the emulated PC/XT (QEMU
  cannot boot its disk), in the sessions of its session manager, SM,
  which Alt-F10 brings back and F1 and F2 choose. Its console driver
  reads a key only when its own INT 09h hook wakes it, so the folder's
  kbd9.lua types each key and then makes an INT 09h while DOS idles.
- PC-MOS/386 5.01 in QEMU, in two tasks, the second made by ADDTASK; Alt
  with the task's number on the numeric keypad switches between them.

On each, one run alone, and two at once: the first waits at VALUE3 while
the second runs in the same folder, which DOS refuses, or in another.
ORVANTIS_PROGRAM is orvantis.com; ORVANTIS_MTDOS4_IMAGE and
ORVANTIS_PCMOS_IMAGE (by default as tests/shared-data.env has them) their
disks; ORVANTIS_XT_DIR and ORVANTIS_MAME the XT's. The shared DOS cases
run on both too, in test_dos.py.
"""

import os
import tempfile
import unittest

import expected
import machine
import qemu
import xt
from expected import table

PROGRAM = os.environ["ORVANTIS_PROGRAM"]
FIRST, SECOND = [b"alpha1", b"alpha2", b"alpha3"], [b"beta1", b"beta2", b"beta3"]
# What each run's batch file shows once the program has ended.
ENDED = b"ENDED"
RUN_LINES = ["ORVANTIS", "IF ERRORLEVEL 255 ECHO EL=255", "IF NOT ERRORLEVEL 1 ECHO EL=0", "ECHO ENDED"]
# The folder of the second run where it is not the first's.
OTHER_FOLDER = "X"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def batch(lines):
    return "\r\n".join(lines + [""]).encode()


class MultitaskingDos:
    """What a case does on a DOS that runs several programs at once: boot it
    (`boot`, which keeps what fsck.fat finds on its floppy first, in
    `checked`), start the first run (`start_first`), switch to the second,
    started in `folder` (`start_second`), and back (`back_to_first`), and
    end the machine once the first has ended (`end`)."""

    def __init__(self, test):
        self.test = test
        self.pc = None

    def wait_for(self, condition, what):
        return self.pc.wait_for_screen(condition, what)

    def wait_for_row(self, row, what):
        return self.wait_for(lambda rows: row in rows, what)

    def wait_for_text(self, text, what):
        return self.wait_for(lambda rows: any(text in row for row in rows), what)

    def answer(self, answers, first=1):
        self.pc.answer_prompts(answers, first)

    def outcome(self):
        """What the run on the screen showed below the introduction, once its
        batch file has ended."""
        rows = self.wait_for_row(ENDED, "the end of the run")
        while rows and rows[0] == b"":  # where the clear leaves the cursor
            rows = rows[1:]
        introduction = expected.dos_introduction()
        self.test.assertEqual(rows[:len(introduction)], introduction, machine.show(rows))
        return rows[len(introduction):rows.index(ENDED)]


class MsDos4Sessions(MultitaskingDos):
    name = "multitasking MS-DOS 4.0"
    # DOS's prompt, and what the session manager's screen shows.
    prompt = b"A>"
    manager = b"SESSION MANAGER"
    # A file that another session holds, in DOS 3's words.
    refusal = b"Sharing violation"

    def boot(self, directory, second_folder):
        floppy = xt.MsDos4Beta.drive("mtdos4", directory, "A")
        floppy.put("ORVANTIS.COM", read(PROGRAM))
        # Both sessions are DOS's shell in A:\; SM starts the first.
        floppy.put("SM.INI", batch(["define F1 a:\\command.com a:\\", "define F2 a:\\command.com a:\\",
                                    "start F1"]))
        floppy.put("RUN.BAT", batch(["ECHO OFF", *RUN_LINES]))
        if second_folder:
            floppy.make_directory(second_folder)
        self.second_folder = second_folder
        self.pc = xt.MsDos4Beta(floppy)
        self.checked = floppy.checked()
        self.pc.boot(["PATH A:\\BIN;A:\\", "SM"])
        return floppy

    def start_first(self):
        self.wait_for_row(self.prompt, "the first session's prompt")
        self.pc.type("RUN\n")

    def switch(self, key):
        self.pc.press_until_the_screen_changes("alt-f10")
        self.wait_for_text(self.manager, "the session manager")
        self.pc.press_until_the_screen_changes(key)

    def start_second(self):
        self.switch("f2")
        self.wait_for_row(self.prompt, "the second session's prompt")
        if self.second_folder:
            self.pc.type(f"CD {self.second_folder}\n")
        self.pc.type("RUN\n")

    def back_to_first(self):
        self.switch("f1")
        self.wait_for(machine.prompt_shown(3), "the first session again")

    def end(self):
        self.pc.type("HALT\n")


class PcMosTasks(MultitaskingDos):
    name = "PC-MOS/386"
    # DOS's Access denied: the file is open in the other task.
    refusal = b"Access denied"
    waiting = b"TASK 1 WAITING"

    def boot(self, directory, second_folder):
        floppy = qemu.PcMos.drive("pcmos", directory, "A")
        floppy.put("ORVANTIS.COM", read(PROGRAM))
        floppy.put("RUNB.BAT", batch(["ECHO OFF", "PATH A:\\", f"ECHO {self.waiting.decode()}", "PAUSE",
                                      *([f"MD {second_folder}", f"CD {second_folder}"] if second_folder else []),
                                      *RUN_LINES]))
        self.pc = qemu.PcMos(floppy)
        self.checked = floppy.checked()
        # The first task's batch ends the machine after a key.
        self.pc.boot(["ADDTASK 256,1,,RUNB", *RUN_LINES, "PAUSE"])
        return floppy

    def start_first(self):
        pass  # AUTOEXEC.BAT runs it

    def start_second(self):
        self.pc.press_until_the_screen_changes("alt-kp_1")
        self.wait_for_row(self.waiting, "the second task")
        self.pc.press_until_the_screen_changes(" ")

    def back_to_first(self):
        self.pc.press_until_the_screen_changes("alt-kp_0")
        self.wait_for(machine.prompt_shown(3), "the first task again")

    def end(self):
        self.pc.type(" ")


class TwoAtOnce:
    """The cases, for a `system` of MultitaskingDos."""

    def run_case(self, second_folder, case):
        """`case(dos)` on the booted DOS; gives the floppy once DOS has
        halted."""
        def attempt():
            with tempfile.TemporaryDirectory() as directory:
                dos = self.system(self)
                floppy = dos.boot(directory, second_folder)
                try:
                    case(dos)
                    dos.pc.finish()
                finally:
                    dos.pc.kill()
                    dos.pc.process.stderr.close()
                self.assertEqual(floppy.checked(), dos.checked, "fsck.fat -n of A:")
                return floppy.files() | ({f"{second_folder}/TEST.TBL": floppy.get(f"{second_folder}/TEST.TBL")}
                                         if second_folder else {})
        return machine.with_tries(attempt)

    def test_one_run(self):
        shown = []

        def case(dos):
            dos.start_first()
            dos.answer(FIRST)
            shown.append(dos.outcome())
            dos.end()
        files = self.run_case(None, case)
        self.assertEqual(shown, [self.dialogue(FIRST)])
        self.assertEqual(files["TEST.TBL"], table(*FIRST))

    def two_at_once(self, second_folder):
        shown = {}

        def case(dos):
            dos.start_first()
            dos.answer(FIRST[:2])
            dos.pc.wait_for_prompt(3)
            dos.start_second()
            if second_folder:
                dos.answer(SECOND)
            shown["second"] = dos.outcome()
            dos.back_to_first()
            dos.pc.type(FIRST[2].decode() + "\n")
            shown["first"] = dos.outcome()
            dos.end()
        return shown, self.run_case(second_folder, case)

    @staticmethod
    def dialogue(answers):
        return [b"", *[expected.prompt_row(number) + answer for number, answer in enumerate(answers, 1)], b"EL=0"]

    def test_two_runs_at_once_in_one_folder(self):
        # The second is refused at its create, in DOS's words; the first
        # keeps its file whole.
        shown, files = self.two_at_once(None)
        self.assertEqual(shown, {"second": [b"orvantis: cannot create test.tbl: " + self.system.refusal, b"EL=255"],
                                 "first": self.dialogue(FIRST)})
        self.assertEqual(files["TEST.TBL"], table(*FIRST))

    def test_two_runs_at_once_in_two_folders(self):
        shown, files = self.two_at_once(OTHER_FOLDER)
        self.assertEqual(shown, {"second": self.dialogue(SECOND), "first": self.dialogue(FIRST)})
        self.assertEqual((files["TEST.TBL"], files[f"{OTHER_FOLDER}/TEST.TBL"]), (table(*FIRST), table(*SECOND)))


class MsDos4Beta(TwoAtOnce, unittest.TestCase):
    system = MsDos4Sessions
    test_one_run = TwoAtOnce.test_one_run
    test_two_runs_at_once_in_one_folder = TwoAtOnce.test_two_runs_at_once_in_one_folder
    test_two_runs_at_once_in_two_folders = TwoAtOnce.test_two_runs_at_once_in_two_folders


class PcMos(TwoAtOnce, unittest.TestCase):
    system = PcMosTasks
    test_one_run = TwoAtOnce.test_one_run
    test_two_runs_at_once_in_one_folder = TwoAtOnce.test_two_runs_at_once_in_one_folder
    test_two_runs_at_once_in_two_folders = TwoAtOnce.test_two_runs_at_once_in_two_folders


if __name__ == "__main__":
    unittest.main()
