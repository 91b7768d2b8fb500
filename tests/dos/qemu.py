"""A PC in QEMU that boots a real DOS kernel from a floppy image, for the
tests (see machine.py). The QEMU monitor reads the screen and types keys;
QEMU's isa-debug-exit device is what HALT.COM ends it through.

The guest's clock counts its instructions (-icount), so that its time, and
the tests' waits, advance with the work it does, not with the host's clock:
a host slowed by load slows the guest's time as much. The machine's time
is the BIOS's count of timer ticks, which its real-time clock, started at
midnight, sets at the boot.
"""

import os
import re
import socket
import subprocess
import tempfile
import time

import machine
from deadline import WALL_LIMIT_FACTOR, processor_seconds
from machine import SCREEN_COLUMNS, SCREEN_ROWS

# Each guest instruction takes 2**10 ns of the guest's time: about a
# million a second, a PC of the mid 1980s. A timed wait in a DOS (a
# floppy's, one for a key to come, one for a question's screen to stay)
# then costs few instructions, and so little of the host's time.
ICOUNT_SHIFT = 10
# The BIOS's timer ticks: a count at 0040:006C, 1,573,040 a day.
TICKS_ADDRESS = 0x46C
TICKS_PER_SECOND = 1193182 / 65536
TICKS_PER_DAY = 0x1800B0

# The keys that the monitor's sendkey names differently from the
# characters they type.
KEY_NAMES = {
    " ": "spc", "\\": "backslash", ":": "shift-semicolon", ".": "dot", "%": "shift-5",
    "-": "minus", "/": "slash", ",": "comma",
}


def key_name(key):
    if len(key) == 1 and key.isupper():
        return "shift-" + key.lower()
    return KEY_NAMES.get(key, key)


class Machine(machine.Machine):
    """QEMU's PC, with a 386 or later processor."""

    name = "QEMU"
    boot_row = b"Booting from Floppy..."
    can_eject = True
    device_errors = True
    sweeps = True
    memory_mib = 4
    icount_shift = ICOUNT_SHIFT

    @property
    def slowdown(self):
        """How many times the guest's seconds that a run's work takes at 4
        million instructions a second, the pace that the limits are set
        for: they stay as many instructions."""
        return 2 ** (self.icount_shift - 8)

    @property
    def timeout(self):
        return machine.TIMEOUT * self.slowdown

    @property
    def settled(self):
        return machine.Machine.settled * self.slowdown

    def start(self):
        monitor_path = os.path.join(self.directory, "monitor.socket")
        # No serial or parallel port: AUX and PRN then raise DOS's
        # critical errors, as on a PC without them.
        command = ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", str(self.memory_mib), "-serial", "none",
                   "-parallel", "none", "-icount", f"shift={self.icount_shift},sleep=on",
                   "-rtc", "base=2000-01-01T00:00:00,clock=vm",
                   "-drive", f"file={self.floppy.path},if=floppy,index=0,format=raw",
                   "-boot", "a", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                   "-monitor", f"unix:{monitor_path},server,nowait"]
        if self.drive_b:
            read_only = ",readonly=on" if self.b_read_only else ""
            command += ["-drive", f"file={self.drive_b.path},if=floppy,index=1,format=raw{read_only}"]
        command += self.devices()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.monitor = None
        self.ticks, self.last_ticks = 0, 0
        deadline = time.monotonic() + self.timeout * WALL_LIMIT_FACTOR
        while self.monitor is None:
            try:
                self.monitor = socket.socket(socket.AF_UNIX)
                self.monitor.connect(monitor_path)
            except OSError:
                self.monitor.close()
                self.monitor = None
                if self.process.poll() is not None or time.monotonic() > deadline:
                    return  # a machine that ended at once needs no monitor
                time.sleep(0.02)
        self.command_reply()

    def devices(self):
        """QEMU's options for the devices that the machine has beyond its
        drives."""
        return []

    def command_reply(self, command=None):
        """Sends `command` to the monitor, if any, and waits for its prompt."""
        if self.monitor is None:
            raise EOFError("the machine ended")
        if command:
            self.monitor.sendall(command.encode() + b"\n")
        reply = b""
        self.monitor.settimeout(self.timeout * WALL_LIMIT_FACTOR)
        while not reply.endswith(b"(qemu) "):
            chunk = self.monitor.recv(4096)
            if not chunk:
                raise EOFError("the machine ended")
            reply += chunk
        return reply

    def screen_cells(self):
        with tempfile.TemporaryDirectory() as directory:
            dump = os.path.join(directory, "screen.bin")
            self.command_reply(f'pmemsave 0xb8000 {SCREEN_ROWS * SCREEN_COLUMNS * 2} "{dump}"')
            with open(dump, "rb") as f:
                return f.read()

    def clock(self):
        reply = self.command_reply(f"xp /1wx {TICKS_ADDRESS:#x}")
        ticks = int(re.search(rb"%x: 0x([0-9a-f]+)" % TICKS_ADDRESS, reply).group(1), 16)
        # The count starts again at midnight.
        self.ticks += (ticks - self.last_ticks) % TICKS_PER_DAY
        self.last_ticks = ticks
        return self.ticks / TICKS_PER_SECOND

    def press(self, key):
        # QEMU queues the keys, each let go of after a tenth of a second of
        # the guest's time: they come one by one, as from a typist.
        self.command_reply(f"sendkey {key_name(key)}")

    def eject_b(self):
        self.command_reply("eject -f floppy1")

    def insert_b(self):
        """Puts the disk that eject_b took out back in drive B:."""
        self.command_reply(f"change floppy1 {self.drive_b.path} raw")

    def halted(self):
        # isa-debug-exit gives 1 for HALT.COM, whose AL is 0.
        return self.process.returncode == 1

    def release(self):
        if self.monitor:
            self.monitor.close()
            self.monitor = None


class PcMos(Machine):
    """QEMU's PC as PC-MOS/386 needs it: the memory for its tasks, its
    386 memory manager, and keys held down as long as a typist's, since it
    loses shifted keys that are let go of within a tenth of a second. It
    keeps its time of day away from the BIOS's count of ticks, which stays
    at 0: the machine's time is the processor time that QEMU has had."""

    memory_mib = 16
    # Its time is the host's processor time, whichever the guest's pace.
    slowdown = 1
    # The 386's memory for the tasks, and the patch of the year-2011 bug.
    config = ["MEMDEV=$386.SYS", "device=updat501.sys", "smpsize=64", "cache=16"]
    key_hold_ms = 500
    # What it boots and runs tasks with, of all that its floppy holds: the
    # cases need the room of the rest.
    kept_files = {"$$MOS.SYS", "$$SHELL.SYS", "COMMAND.COM", "$386.SYS", "UPDAT501.SYS", "ADDTASK.COM"}

    @classmethod
    def drive(cls, kernel, directory, letter):
        floppy = super().drive(kernel, directory, letter)
        spare = [name for name in floppy.names() if name not in cls.kept_files]
        machine.mtools("mdel", "-i", floppy.path, *["::/" + name for name in spare])
        return floppy

    def boot(self, batch_lines, config_lines=None):
        self.floppy.put("CONFIG.SYS", "\r\n".join(self.config + [""]).encode())
        super().boot(batch_lines, config_lines)

    def clock(self):
        return processor_seconds(self.process.pid)

    def press(self, key):
        self.command_reply(f"sendkey {key_name(key)} {self.key_hold_ms}")
