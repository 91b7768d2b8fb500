"""A PC in QEMU that boots a real DOS kernel from a floppy image, for the
tests (see machine.py). The QEMU monitor reads the screen and types keys;
QEMU's isa-debug-exit device is what HALT.COM ends it through.
"""

import os
import socket
import subprocess
import tempfile
import time

import machine
from machine import SCREEN_COLUMNS, SCREEN_ROWS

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
    can_eject = True
    device_errors = True
    sweeps = True

    def start(self):
        monitor_path = os.path.join(self.directory, "monitor.socket")
        # No serial or parallel port: AUX and PRN then raise DOS's
        # critical errors, as on a PC without them.
        command = ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", "4", "-serial", "none",
                   "-parallel", "none",
                   "-drive", f"file={self.floppy.path},if=floppy,index=0,format=raw",
                   "-boot", "a", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                   "-monitor", f"unix:{monitor_path},server,nowait"]
        if self.drive_b:
            read_only = ",readonly=on" if self.b_read_only else ""
            command += ["-drive", f"file={self.drive_b.path},if=floppy,index=1,format=raw{read_only}"]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.monitor = None
        deadline = time.monotonic() + self.timeout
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

    def command_reply(self, command=None):
        """Sends `command` to the monitor, if any, and waits for its prompt."""
        if self.monitor is None:
            raise EOFError("the machine ended")
        if command:
            self.monitor.sendall(command.encode() + b"\n")
        reply = b""
        self.monitor.settimeout(self.timeout)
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

    def press(self, key):
        self.command_reply(f"sendkey {key_name(key)}")
        time.sleep(0.03)  # as a typist would: the keyboard buffer is small

    def eject_b(self):
        self.command_reply("eject -f floppy1")

    def halted(self):
        # isa-debug-exit gives 1 for HALT.COM, whose AL is 0.
        return self.process.returncode == 1

    def release(self):
        if self.monitor:
            self.monitor.close()
            self.monitor = None
