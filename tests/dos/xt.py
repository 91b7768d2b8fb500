"""An IBM PC/XT, with its Intel 8088, emulated by MAME, that boots a real
DOS kernel from a floppy image, for the tests (see machine.py).

MAME's ibm5160 runs with the free BIOS and the autoboot script xt.lua of
the folder ORVANTIS_XT_DIR (by default as tests/shared-data.env has it),
whose README tells how it is driven: the script writes the CGA
screen to screen.bin and what HALT gave to exit.txt, and puts the keys
appended to keys.txt (scan code and character, 4 hex digits a line) into
the BIOS keyboard buffer. The machine has no keyboard of its own. MAME
runs it as fast as the host allows, in emulated time, which xt_clock.lua
(run by the script, through XT_WHERE) writes to clock.txt for the waits.
"""

import os
import subprocess

import machine

XT_DIR = machine.setting("ORVANTIS_XT_DIR")
MAME = os.environ.get("ORVANTIS_MAME") or "/usr/games/mame"
CLOCK_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xt_clock.lua")
# How long a run may take, in the XT's own seconds: about a minute of the
# host's time here, and several times what the longest run takes.
TIMEOUT = 600
# MAME ends a run by itself after this many emulated seconds, a last
# resort past every wait of the cases, which count from the wait's start:
# the XT's time goes on while a case reads the screen and types.
SECONDS_TO_RUN = 3600

# The keys the tests type, as the BIOS gives them: scan code, character.
LETTER_ROWS = ("qwertyuiop", 0x10), ("asdfghjkl", 0x1E), ("zxcvbnm", 0x2C)
SCAN_CODES = {letter: row_start + i for letters, row_start in LETTER_ROWS for i, letter in enumerate(letters)}
SCAN_CODES.update({digit: 0x02 + i for i, digit in enumerate("123456789")})
SCAN_CODES.update({"0": 0x0B, "-": 0x0C, " ": 0x39, "\\": 0x2B, ":": 0x27, ".": 0x34, ",": 0x33, "/": 0x35,
                   "%": 0x06})
NAMED_KEYS = {"ret": 0x1C0D, "ctrl-c": 0x2E03, "f1": 0x3B00, "f2": 0x3C00, "alt-f10": 0x7100}


def keystroke(key):
    if key in NAMED_KEYS:
        return NAMED_KEYS[key]
    return SCAN_CODES[key.lower()] << 8 | ord(key)


class Machine(machine.Machine):
    """MAME's IBM PC/XT: an 8088 at 4.77 MHz, 640 KiB, CGA, two 1.44 MB
    drives. A boot and a short run take 4 to 9 seconds here, and 40 to 90
    of the XT's own."""

    name = "MAME"
    boot_row = b"Booting OS..."
    # The BIOS's folder in XT_DIR, and the AT's floppy controller, which
    # gives it its 1.44 MB drives.
    roms = "roms"
    floppy_controller = ["-isa3", "fdc_at"]
    timeout = TIMEOUT
    # About 30 s of the host's time here: the XT's disk retries are slow.
    settled = 300
    # The 8088 writes a row of text in a few hundredths of a second.
    written = 0.5
    can_eject = False  # MAME is driven here by its script alone
    typed_ahead = False  # the XT's BIOS has no INT 16h, AH=05h
    # Where the keys go, and the script that types them where xt.lua's
    # own way does not (None).
    keys_file = "keys.txt"
    key_script = None
    # xt.lua writes the screen out as the guest halts, and HALT's number;
    # a status written to a file would cost a write to the floppy, 2 to 4
    # of the XT's seconds.
    screen_kept_after_halt = True
    status_kept_after_halt = True
    # EDR-DOS's own boot code loads its kernel a sector a turn of the disk,
    # 23 of the XT's seconds a boot; FreeDOS's loads the same KERNEL.SYS a
    # track at a time, as on the EDR-DOS floppy with FreeCOM.
    boot_code_from = {"edrdos": "freedos"}

    def start(self):
        for name in ("screen.bin", self.keys_file, "exit.txt", "clock.txt"):
            path = os.path.join(self.directory, name)
            if os.path.exists(path):
                os.remove(path)
        self.immutable = None
        command = [MAME, "ibm5160", "-noreadconfig", "-rompath", os.path.join(XT_DIR, self.roms),
                   "-video", "none", "-sound", "none", "-nothrottle", "-skip_gameinfo",
                   "-keyboardprovider", "none", "-mouseprovider", "none", "-joystickprovider", "none"]
        for setting in ("cfg", "nvram", "state", "snapshot", "diff", "input"):
            command += [f"-{setting}_directory", self.directory]
        command += ["-homepath", self.directory, "-ramsize", "640K", "-kbd", "", *self.floppy_controller,
                    "-isa4", "", "-flop1", self.floppy.path]
        if self.drive_b:
            command += ["-flop2", self.drive_b.path]
            if self.b_read_only:
                # MAME opens an image that it cannot write as write-protected;
                # root is refused only by an immutable file.
                subprocess.run(["chattr", "+i", self.drive_b.path], check=True)
                self.immutable = self.drive_b.path
        command += ["-autoboot_script", os.path.join(XT_DIR, "xt.lua"), "-autoboot_delay", "0",
                    "-seconds_to_run", str(SECONDS_TO_RUN)]
        environment = dict(os.environ, XT_DIR=self.directory, XT_FAST_POST="1", XT_WHERE=CLOCK_SCRIPT)
        if self.key_script:
            environment["XT_KEY_SCRIPT"] = self.key_script
        self.process = subprocess.Popen(command, cwd=self.directory, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def screen_cells(self):
        try:
            with open(os.path.join(self.directory, "screen.bin"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b" \0" * (machine.SCREEN_ROWS * machine.SCREEN_COLUMNS)  # the script has not shown it yet

    def clock(self):
        try:
            with open(os.path.join(self.directory, "clock.txt")) as f:
                return float(f.read())
        except FileNotFoundError:
            return 0.0  # the script has not written it yet

    def press(self, key):
        with open(os.path.join(self.directory, self.keys_file), "a") as f:
            f.write(f"{keystroke(key):04X}\n")

    def halt_status(self):
        with open(os.path.join(self.directory, "exit.txt")) as f:
            return int(f.read())

    def halted(self):
        self.release()
        # MAME often crashes (SIGSEGV) in its teardown after the halt, once
        # it has written the floppies back: that run is whole. One that
        # dies by a signal before the guest halted is MAME's fault alone,
        # and is made again.
        halted = os.path.exists(os.path.join(self.directory, "exit.txt"))
        if not halted and self.process.returncode < 0:
            raise machine.EmulatorCrashed(f"MAME ended by signal {-self.process.returncode} before the halt")
        return halted

    def release(self):
        if self.immutable:
            subprocess.run(["chattr", "-i", self.immutable], check=True)
            self.immutable = None


class Machine360(Machine):
    """The same XT with its own floppy controller and two 360 KB drives,
    for a 320 KB floppy, and the BIOS built for them."""

    roms = "roms360"
    floppy_controller = []


class MsDos4Beta(Machine360):
    """The XT as Microsoft's multitasking MS-DOS 4.0 beta needs it: its
    disk is 360 KB, and its console driver reads a key only when its own
    INT 09h hook wakes it, so the script beside the disk types each key
    and then makes an INT 09h while DOS idles."""

    keys_file = "keys9.txt"

    @property
    def key_script(self):
        return os.path.join(os.path.dirname(machine.image("mtdos4")), "kbd9.lua")
