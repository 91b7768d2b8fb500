"""Runs DOS programs on a real DOS kernel, booted from a floppy image in QEMU,
for the tests.

Each machine boots its own copy of the image, with AUTOEXEC.BAT replaced by
the batch lines of the test; mtools puts files on the floppy before and
takes them off after. The batch ends the machine with HALT.COM, so a run
that never gets there hangs, and is killed after a timeout with its screen
shown. While it runs, the QEMU monitor shows the screen and types keys.

The images' paths are settings: ORVANTIS_MSDOS2_IMAGE and
ORVANTIS_FREEDOS_IMAGE, by default the floppies in ../shared from the
project's root.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time

from dosbox import SCREEN_COLUMNS, SCREEN_ROWS, status_lines

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KERNELS = {
    "msdos2": ("ORVANTIS_MSDOS2_IMAGE", "../shared/msdos2/msdos20-boot-1440k.img"),
    "freedos": ("ORVANTIS_FREEDOS_IMAGE", "../shared/freedos/freedos-boot-1440k.img"),
}
# MS-DOS 2.0's FAT carries a media byte that mtools refuses without this;
# long names would be VFAT entries, which DOS does not know.
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
# OUT 0F4h, AL then HLT: QEMU's isa-debug-exit device ends the machine.
HALT_PROGRAM = bytes([0xE6, 0xF4, 0xF4])
# A guard against a hung run, not a measure of speed: a run takes about
# a second.
TIMEOUT = 60
# The keys that the monitor's sendkey names differently from the
# characters they type.
KEY_NAMES = {
    " ": "spc", "\n": "ret", "\\": "backslash", ":": "shift-semicolon", ".": "dot", "%": "shift-5",
    "-": "minus", "/": "slash", ",": "comma",
}


def image(kernel):
    """The path of `kernel`'s boot floppy, or None where it is not there."""
    variable, default = KERNELS[kernel]
    path = os.environ.get(variable) or os.path.join(ROOT, default)
    return path if os.path.isfile(path) else None


def mtools(command, *arguments):
    subprocess.run([command, *arguments], env=MTOOLS_ENV, check=True, capture_output=True, timeout=TIMEOUT)


def key_name(character):
    if character.isupper():
        return "shift-" + character.lower()
    return KEY_NAMES.get(character, character)


class Floppy:
    """A writable copy of a floppy image in `directory`."""

    def __init__(self, source, directory, name):
        self.path = os.path.join(directory, name)
        shutil.copyfile(source, self.path)
        os.chmod(self.path, 0o644)

    def put(self, name, data):
        """Writes `data` to the file `name` (a DOS path) on the floppy."""
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            mtools("mcopy", "-o", "-i", self.path, f.name, "::/" + name)

    def get(self, name):
        """The bytes of the file `name` on the floppy, or None."""
        done = subprocess.run(["mtype", "-i", self.path, "::/" + name], env=MTOOLS_ENV, capture_output=True,
                              timeout=TIMEOUT)
        return done.stdout if done.returncode == 0 else None

    def files(self):
        """The bytes of each file in the floppy's root, by its upper-case name."""
        listing = subprocess.run(["mdir", "-b", "-i", self.path, "::/"], env=MTOOLS_ENV, capture_output=True,
                                 text=True, timeout=TIMEOUT).stdout.split()
        names = [entry[len("::/"):].upper() for entry in listing]
        return {name: self.get(name) for name in names}

    def put_host_files(self, host_directory):
        """Copies what `host_directory` holds, directories included, to the
        floppy's root."""
        entries = [os.path.join(host_directory, entry) for entry in os.listdir(host_directory)]
        if entries:
            mtools("mcopy", "-s", "-o", "-i", self.path, *entries, "::/")

    def make_directory(self, name):
        mtools("mmd", "-i", self.path, "::/" + name)

    def attribute(self, flag, name):
        """Sets (+r) or clears (-r) an attribute of the file `name`."""
        mtools("mattrib", "-i", self.path, flag, "::/" + name)

    def empty(self):
        """Deletes every file, system files included."""
        mtools("mattrib", "-i", self.path, "-r", "-s", "-h", "::/*")
        mtools("mdel", "-i", self.path, "::/*")

    def free_bytes(self):
        listing = subprocess.run(["mdir", "-i", self.path, "::/"], env=MTOOLS_ENV, capture_output=True,
                                 text=True, timeout=TIMEOUT).stdout
        return int(listing.strip().splitlines()[-1].split("bytes free")[0].replace(" ", ""))


class Machine:
    """One QEMU machine that boots `floppy`, with `drive_b` (a Floppy or
    None) as B:, write-protected if `b_read_only`."""

    def __init__(self, floppy, drive_b=None, b_read_only=False):
        self.floppy = floppy
        self.drive_b = drive_b
        self.b_read_only = b_read_only
        self.process = None
        self.monitor = None

    def boot(self, batch_lines, config_lines=None):
        """Starts the machine, which runs `batch_lines` and then ends
        itself; `config_lines`, if given, are added to CONFIG.SYS."""
        self.floppy.put("HALT.COM", HALT_PROGRAM)
        self.floppy.put("AUTOEXEC.BAT", "\r\n".join(["ECHO OFF", "PATH A:\\", *batch_lines, "HALT", ""]).encode())
        if config_lines:
            config = self.floppy.get("CONFIG.SYS") or b""
            self.floppy.put("CONFIG.SYS", config + "\r\n".join(config_lines + [""]).encode())
        directory = os.path.dirname(self.floppy.path)
        monitor_path = os.path.join(directory, "monitor.socket")
        command = ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", "4",
                   "-drive", f"file={self.floppy.path},if=floppy,index=0,format=raw",
                   "-boot", "a", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                   "-monitor", f"unix:{monitor_path},server,nowait"]
        if self.drive_b:
            read_only = ",readonly=on" if self.b_read_only else ""
            command += ["-drive", f"file={self.drive_b.path},if=floppy,index=1,format=raw{read_only}"]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        deadline = time.monotonic() + TIMEOUT
        while self.monitor is None:
            try:
                self.monitor = socket.socket(socket.AF_UNIX)
                self.monitor.connect(monitor_path)
            except OSError:
                self.monitor = None
                if self.process.poll() is not None or time.monotonic() > deadline:
                    return  # a machine that ended at once needs no monitor
                time.sleep(0.02)
        self.command_reply()

    def command_reply(self, command=None):
        """Sends `command` to the monitor, if any, and waits for its prompt."""
        if command:
            self.monitor.sendall(command.encode() + b"\n")
        reply = b""
        self.monitor.settimeout(TIMEOUT)
        while not reply.endswith(b"(qemu) "):
            chunk = self.monitor.recv(4096)
            if not chunk:
                raise EOFError("the machine ended")
            reply += chunk
        return reply

    def screen(self):
        """The rows of the text screen as it is now, without trailing spaces
        or empty rows below."""
        with tempfile.TemporaryDirectory() as directory:
            dump = os.path.join(directory, "screen.bin")
            self.command_reply(f'pmemsave 0xb8000 {SCREEN_ROWS * SCREEN_COLUMNS * 2} "{dump}"')
            with open(dump, "rb") as f:
                cells = f.read()
        rows = [bytes(cells[(row * SCREEN_COLUMNS + column) * 2] for column in range(SCREEN_COLUMNS)).rstrip(b" \0")
                for row in range(SCREEN_ROWS)]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def wait_for_screen(self, condition, what):
        """Waits until `condition(rows)` holds for the screen, or fails."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                rows = self.screen()
            except (EOFError, OSError):
                raise AssertionError(f"the machine ended before {what}")
            if condition(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; the screen holds:\n" + show(rows))
            time.sleep(0.05)

    def type(self, text=None, keys=()):
        """Types `text` and then the keys named `keys` (sendkey's names)."""
        for name in [key_name(character) for character in text or ""] + list(keys):
            self.command_reply(f"sendkey {name}")
            time.sleep(0.03)  # as a typist would: the keyboard buffer is small

    def finish(self):
        """Waits for the machine to end itself; a hung one is killed, and
        the failure shows its screen."""
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            rows = self.screen() if self.monitor else []
            self.process.kill()
            self.process.wait()
            raise AssertionError("the DOS machine hung; its screen holds:\n" + show(rows))
        finally:
            if self.monitor:
                self.monitor.close()
        # isa-debug-exit gives 1 for HALT.COM, whose AL is 0.
        if self.process.returncode != 1:
            raise AssertionError(f"QEMU ended with {self.process.returncode}: {self.process.stderr.read()!r}")

    def run(self, batch_lines, config_lines=None):
        self.boot(batch_lines, config_lines)
        self.finish()


def show(rows):
    return "\n".join(row.decode("cp437") for row in rows)
