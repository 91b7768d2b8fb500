"""The DOS program on a real DOS 1, MS-DOS 1.25, which it must refuse: DOS
1 has no file handles, no exit status and no call above 2Eh (each returns
AL=0 and changes nothing else). The program says "Incorrect DOS version",
makes no TEST.TBL and keeps an earlier one, and DOS goes on, at its prompt
and in a batch file, with the usual memory and with the least that
COMMAND.COM loads the program in.

ORVANTIS_DOS_MACHINE is the machine: qemu (a PC in QEMU, qemu.py) or xt
(the PC/XT in MAME, with its own floppy controller and 360 KB drives,
xt.py). ORVANTIS_MSDOS1_DIR is the folder of the 320 KB boot floppy and of
the source of its I/O system, which the memory that DOS is told of is
built into (by default as tests/shared-data.env has it). ORVANTIS_PROGRAM
is orvantis.com.

DOS 1 has no redirection and no ERRORLEVEL, and its batch files echo each
line: the screen is read while DOS waits at its prompt, where the cases
type, and the floppy after the machine has halted.
"""

import os
import subprocess
import tempfile
import unittest

import machine
import qemu
import xt

MACHINE = {"qemu": qemu.Machine, "xt": xt.Machine360}[os.environ.get("ORVANTIS_DOS_MACHINE", "qemu")]
PROGRAM = os.environ["ORVANTIS_PROGRAM"]
DOS1_DIR = machine.setting("ORVANTIS_MSDOS1_DIR")
IMAGE = os.path.join(DOS1_DIR, "dos125-boot-320k.img")
IO_SOURCE = os.path.join(DOS1_DIR, "io.asm")
# The memory DOS is told of, in KB: what the BIOS has (None), and the least
# in which COMMAND.COM runs the program, of about 4 KB (at 21 the batch
# goes on without a word, as if it had not run, not traced; at 20
# COMMAND.COM says "Program too big to fit in memory").
MEMORIES = (None, 22)
AN_EARLIER_TABLE = b"an earlier table\r\n"
REFUSED = [b"A>ORVANTIS", b"Incorrect DOS version", b""]
PROMPT = b"A>"


def io_system(memory_kb):
    """IO.SYS, as the floppy's io.asm builds it, for `memory_kb` (or what
    the BIOS says, for None)."""
    with tempfile.TemporaryDirectory() as directory:
        output = os.path.join(directory, "IO.SYS")
        defines = [f"-DMEMKB={memory_kb}"] if memory_kb else []
        subprocess.run(["nasm", "-f", "bin", *defines, "-o", output, IO_SOURCE], check=True, capture_output=True,
                       timeout=60)
        with open(output, "rb") as f:
            return f.read()


class Dos1(unittest.TestCase):
    def floppy(self, directory, memory_kb):
        """A copy of the boot floppy whose DOS is told of `memory_kb`; its
        IO.SYS is replaced where it lies, as the boot sector reads it from
        the first sectors of the data area."""
        floppy = machine.Floppy(IMAGE, directory, "A.IMG")
        if memory_kb:
            usual, changed = io_system(None), io_system(memory_kb)
            self.assertEqual(len(changed), len(usual))
            with open(floppy.path, "r+b") as f:
                image = f.read()
                self.assertEqual(image.count(usual), 1, "the floppy's IO.SYS is not what its io.asm builds")
                f.seek(image.index(usual))
                f.write(changed)
        return floppy

    def test_refused_in_a_batch_file_and_at_the_prompt(self):
        for memory_kb in MEMORIES:
            for earlier in (None, AN_EARLIER_TABLE):
                with self.subTest(memory=f"{memory_kb} KB" if memory_kb else "the BIOS's",
                                  earlier="a TEST.TBL" if earlier else "none"):
                    files = machine.with_tries(lambda: self.run_on_dos1(memory_kb, earlier))
                    self.assertEqual(files.get("TEST.TBL"), earlier)

    def run_on_dos1(self, memory_kb, earlier):
        """The program run twice from AUTOEXEC.BAT, then once typed at the
        prompt: each time refused, DOS going on. Gives the files on the
        floppy after the halt."""
        with tempfile.TemporaryDirectory() as scratch:
            floppy = self.floppy(scratch, memory_kb)
            with open(PROGRAM, "rb") as f:
                floppy.put("ORVANTIS.COM", f.read())
            floppy.put("HALT.COM", MACHINE.halt_program)
            if earlier:
                floppy.put("TEST.TBL", earlier)
            floppy.put("AUTOEXEC.BAT", b"ORVANTIS\r\nORVANTIS\r\n")
            pc = MACHINE(floppy)
            pc.start()
            try:
                # The batch file's end leaves a prompt of its own.
                pc.wait_for_screen(lambda rows: rows[-8:] == REFUSED * 2 + [PROMPT, PROMPT], "the batch file's end")
                pc.type("ORVANTIS\n")
                pc.wait_for_screen(lambda rows: rows[-5:] == [PROMPT, *REFUSED, PROMPT], "the prompt after the run")
                pc.type("HALT\n")
                pc.finish()
            finally:
                pc.kill()
            return floppy.files()


if __name__ == "__main__":
    unittest.main()
