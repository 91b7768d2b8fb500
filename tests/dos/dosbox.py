"""Runs DOS programs in DOSBox, headless, for the tests.

A session mounts two host directories: C:, the current drive, where the
program under test runs, and D:, a scratch directory that holds the
programs, the batch file and the files that carry standard input, standard
output, the exit status and the screen. DOSBox writes a host file only
when the program closes it.
"""

import os
import shutil
import subprocess

import expected
import machine

# A guard against a program that hangs (DOSBox then never exits), not a
# measure of speed: a session takes about a second.
TIMEOUT = 120

CONFIG = """\
[dosbox]
memsize=16
[cpu]
core=dynamic
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
"""


# Special to a batch file, and so not to be passed as arguments.
UNPASSABLE = set("<>|\r\n")


def batch_argument(text):
    """`text` as one argument on a batch file's command line."""
    if UNPASSABLE & set(text):
        raise ValueError(f"cannot pass {text!r} through a batch file")
    text = text.replace("%", "%%")
    return f'"{text}"' if " " in text else text


def status_lines(status_file, tail=()):
    """Batch lines that write the last exit status, 0 to 255, to `status_file`,
    and then run the batch lines `tail`. IF ERRORLEVEL n holds for n and
    above, so they test from the top down; 0 and 255 come first, as a real
    DOS reads a batch file a line at a time, and a GOTO reads it from its
    start. MS-DOS 2.0 tells labels apart by their first 8 characters only."""
    def leaf(n):
        return [f":s{n}", f"echo {n} >{status_file}", *tail, "goto sdone"]

    lines = ["if errorlevel 255 goto s255", "if errorlevel 1 goto sladder",
             f"echo 0 >{status_file}", *tail, "goto sdone", *leaf(255), ":sladder"]
    lines += [f"if errorlevel {n} goto s{n}" for n in range(254, 0, -1)]
    for n in range(254, 0, -1):
        lines += leaf(n)
    return lines + [":sdone"]


def read_status(path):
    with open(path, "rb") as f:
        return int(f.read())


def read_screen(path):
    """The rows of a screen dump, without trailing spaces or empty rows below."""
    with open(path, "rb") as f:
        return screen_rows(f.read())


def screen_rows(dump):
    """The rows of what SCREEN.COM wrote, without trailing spaces or empty
    rows below."""
    rows = dump.split(b"\r\n")[:machine.SCREEN_ROWS]
    assert len(rows) == machine.SCREEN_ROWS and all(len(row) == machine.SCREEN_COLUMNS for row in rows), dump
    return expected.screen_rows(rows)


def install(scratch, path, name):
    """Copies the DOS program at `path` into `scratch` as `name` (8.3, upper case)."""
    shutil.copyfile(path, os.path.join(scratch, name))


def run_program(work, scratch, helpers, command, before=()):
    """Runs the batch lines `before` and then `command` on a cleared screen,
    and gives the command's exit status and the rows of the screen that it
    left. SCREEN.COM comes from the directory `helpers`."""
    install(scratch, os.path.join(helpers, "screen.com"), "SCREEN.COM")
    run(work, scratch, [
        "cls",
        *before,
        command,
        *status_lines("d:\\STATUS.TXT", ["d:\\SCREEN.COM >d:\\SCREEN.TXT"]),
    ])
    return read_status(os.path.join(scratch, "STATUS.TXT")), read_screen(os.path.join(scratch, "SCREEN.TXT"))


def run(work, scratch, batch_lines):
    """Runs `batch_lines` as a batch file in DOSBox, with `work` as C:, the
    current drive, and `scratch` as D:."""
    with open(os.path.join(scratch, "RUN.BAT"), "w", newline="\r\n") as f:
        f.write("@echo off\n" + "\n".join(batch_lines) + "\n")
    config = os.path.join(scratch, "DOSBOX.CNF")
    with open(config, "w") as f:
        f.write(CONFIG)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    command = ["dosbox", "-conf", config, "-c", f'mount c "{work}"', "-c", f'mount d "{scratch}"',
               "-c", "c:", "-c", "call d:\\RUN.BAT", "-c", "exit"]
    subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=True)


class HostDrive:
    """A drive that DOSBox mounts from a host directory: the files a test
    puts on it and takes off it, by their DOS names."""

    def __init__(self, directory):
        self.path = directory
        os.makedirs(directory, exist_ok=True)

    def host_path(self, name):
        return os.path.join(self.path, *name.split("\\"))

    def put(self, name, data):
        with open(self.host_path(name), "wb") as f:
            f.write(data)

    def get(self, name):
        path = self.host_path(name)
        folder = os.path.dirname(path)
        for entry in os.listdir(folder):
            if entry.upper() == os.path.basename(path).upper() and os.path.isfile(os.path.join(folder, entry)):
                with open(os.path.join(folder, entry), "rb") as f:
                    return f.read()
        return None

    def files(self):
        return {entry.upper(): self.get(entry) for entry in os.listdir(self.path)
                if os.path.isfile(os.path.join(self.path, entry))}

    def make_directory(self, name):
        os.mkdir(self.host_path(name))

    def empty(self):
        pass  # it starts empty


class Machine(machine.Machine):
    """DOSBox, headless, with host directories as its drives. Its DOS is an
    emulation: no critical errors, Ctrl-C read as a byte, no attributes of
    host files, no full disk, memory of its own making; and nothing of it
    can be seen or typed at while it runs, so keys are put into the BIOS
    buffer beforehand (KEYS.COM) and the screen is what SCREEN.COM leaves."""

    name = "DOSBox"
    live = False
    critical_errors = False
    write_protect = False
    break_key = False
    file_attributes = False
    fillable_disk = False
    dos_memory = False
    timeout = TIMEOUT
    # HLT would go on to what follows it; DOSBox's batch then ends itself.
    halt_program = bytes([0xB8, 0x00, 0x4C, 0xCD, 0x21])  # MOV AX, 4C00h; INT 21h

    @classmethod
    def drive(cls, kernel, directory, letter):
        return HostDrive(os.path.join(directory, letter))

    def start(self):
        config = os.path.join(self.directory, "DOSBOX.CNF")
        with open(config, "w") as f:
            f.write(CONFIG)
        mounts = ["-c", f'mount a "{self.floppy.path}"']
        if self.drive_b:
            mounts += ["-c", f'mount b "{self.drive_b.path}"']
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        self.process = subprocess.Popen(["dosbox", "-conf", config, *mounts, "-c", "a:", "-c", "call AUTOEXEC.BAT",
                                         "-c", "exit"], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def screen_cells(self):
        raise NotImplementedError("DOSBox's screen cannot be read while it runs")

    def press(self, key):
        raise NotImplementedError("DOSBox cannot be typed at while it runs")

    def halted(self):
        return self.process.returncode == 0
