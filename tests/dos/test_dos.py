"""The DOS program at the DOS console, in DOSBox: what its user sees.

ORVANTIS_PROGRAM is orvantis.com; ORVANTIS_DOS_HELPERS the directory of
the helpers built with it: SCREEN.COM writes the text screen to a file,
KEYS.COM types keys into the BIOS keyboard buffer, PROBE.COM stands in for
the command interpreter, and ERRTEXT.COM writes the program's texts for a
few DOS error codes. The expected dialogue and file, in DOS's CR LF form,
come from tests/expected.py.
"""

import os
import tempfile
import unittest

import dosbox

import expected
from expected import table

DIALOGUE = expected.dialogue("dos")

PROGRAM = os.environ["ORVANTIS_PROGRAM"]
HELPERS = os.environ["ORVANTIS_DOS_HELPERS"]

# The screen dump loses trailing spaces, the title's among them.
INTRODUCTION = expected.dos_introduction()
EARLIER = [b"earlier output"]
# The keyboard buffer holds 15 keys, Enter included.
ANSWERS = [b"Smith", b"5%", b"C:\\"]
TYPED = expected.dos_screen(ANSWERS)[len(INTRODUCTION):]


class Session:
    """One DOSBox session: the screen left at its end, the program's exit
    status, and the files it left on C: and D:."""

    def __init__(self, work, scratch, status, screen):
        self.screen = screen
        self.status = status
        self.work = {name: self.read(work, name) for name in os.listdir(work)}
        self.scratch = {name: self.read(scratch, name) for name in os.listdir(scratch)}

    @staticmethod
    def read(directory, name):
        path = os.path.join(directory, name)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()


class DosTest(unittest.TestCase):
    def session(self, command, setup=(), keys=b"", stdin=b"", prepare=None):
        """Shows "earlier output" on a cleared screen, types `keys`, runs
        `command` after the batch lines `setup`, and dumps the screen."""
        with tempfile.TemporaryDirectory() as work, tempfile.TemporaryDirectory() as scratch:
            if prepare:
                prepare(work)
            dosbox.install(scratch, PROGRAM, "ORVANTIS.COM")
            for helper in ("keys", "probe"):
                dosbox.install(scratch, os.path.join(HELPERS, helper + ".com"), helper.upper() + ".COM")
            for name, data in (("KEYS.TXT", keys), ("STDIN.TXT", stdin)):
                with open(os.path.join(scratch, name), "wb") as f:
                    f.write(data)
            status, screen = dosbox.run_program(work, scratch, HELPERS, command, [
                "echo earlier output",
                *setup,
                "d:\\KEYS.COM <d:\\KEYS.TXT",
                "if errorlevel 1 echo the keys do not fit",
            ])
            return Session(work, scratch, status, screen)

    def typed_run(self, setup=()):
        return self.session("d:\\ORVANTIS.COM", setup, keys=b"".join(a + b"\n" for a in ANSWERS))

    def assert_written(self, session):
        self.assertEqual(session.work.get("TEST.TBL"), table(*ANSWERS))
        self.assertEqual(session.status, 0)


class Screen(DosTest):
    def test_typed_dialogue_on_a_cleared_screen(self):
        session = self.typed_run()
        self.assertEqual(session.screen, INTRODUCTION + TYPED)
        self.assert_written(session)

    def test_without_a_command_interpreter_the_screen_stays(self):
        for setup in ("set COMSPEC=C:\\NOWHERE\\MISSING.COM", "set COMSPEC="):
            with self.subTest(setup):
                session = self.typed_run([setup])
                self.assertEqual(session.screen, EARLIER + INTRODUCTION + TYPED)
                self.assert_written(session)

    def test_redirected_output_leaves_the_screen(self):
        session = self.session("d:\\ORVANTIS.COM <d:\\STDIN.TXT >d:\\STDOUT.TXT", stdin=b"a\r\nb\r\nc\r\n")
        self.assertEqual(session.screen, EARLIER)
        self.assertEqual(session.scratch["STDOUT.TXT"], DIALOGUE)
        self.assertEqual(session.work.get("TEST.TBL"), table(b"a", b"b", b"c"))
        self.assertEqual(session.status, 0)

    def test_table_file_that_cannot_be_created(self):
        # Keys for the prompts, so that a program that asked anyway would end.
        session = self.session("d:\\ORVANTIS.COM", keys=b"a\nb\nc\n",
                               prepare=lambda work: os.mkdir(os.path.join(work, "TEST.TBL")))
        # DOSBox gives "File not found" where DOS itself says "Access denied".
        self.assertEqual(session.screen, INTRODUCTION + [b"orvantis: cannot create test.tbl: File not found"])
        self.assertEqual(session.status, 255)


class CommandInterpreter(DosTest):
    def test_is_run_with_cls_and_has_room(self):
        session = self.typed_run(["set COMSPEC=D:\\PROBE.COM"])
        # The probe does not clear the screen, and fails: the run goes on.
        self.assertEqual(session.screen, EARLIER + INTRODUCTION + TYPED)
        self.assert_written(session)
        report = session.work["PROBE.TXT"]
        self.assertEqual(report[:-2], b"\x07 /C CLS\r")
        paragraphs = int.from_bytes(report[-2:], "little")
        self.assertLessEqual(paragraphs * 16, 64 * 1024, "the program keeps at most 64 KiB")


class ErrorTexts(unittest.TestCase):
    def test_known_codes_in_words_and_unknown_ones_by_number(self):
        with tempfile.TemporaryDirectory() as work, tempfile.TemporaryDirectory() as scratch:
            dosbox.install(scratch, os.path.join(HELPERS, "errtext.com"), "ERRTEXT.COM")
            dosbox.run(work, scratch, ["d:\\ERRTEXT.COM >d:\\TEXTS.TXT"])
            with open(os.path.join(scratch, "TEXTS.TXT"), "rb") as f:
                texts = f.read()
        self.assertEqual(texts, b"File not found\r\nAccess denied\r\nWrite protected\r\nDisk full\r\nDOS error 83\r\n"
                                b"DOS error 84\r\nDOS error 65535\r\n")


class Program(unittest.TestCase):
    def test_fits_in_3_5_kib(self):
        self.assertLessEqual(os.path.getsize(PROGRAM), 3584)


if __name__ == "__main__":
    unittest.main()
