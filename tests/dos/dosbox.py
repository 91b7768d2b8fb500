"""DOSBox, headless, as a DOS test machine (see machine.py): its drives
are host directories, which DOSBox mounts. DOSBox writes a host file only
when the program closes it.
"""

import os
import shutil
import subprocess

import machine
from deadline import processor_seconds

# A guard against a program that hangs (DOSBox then never exits), not a
# measure of speed: a session takes about a second. In seconds of the
# processor time that DOSBox has had, which load alone cannot pass: it
# emulates as fast as it may.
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


class HostDrive:
    """A drive that DOSBox mounts from a host directory: the files a test
    puts on it and takes off it, by their DOS names."""

    def __init__(self, directory):
        self.path = directory
        os.makedirs(directory, exist_ok=True)

    def checked(self):
        """A host directory has no file system of its own to check."""
        return None

    def host_path(self, name):
        return os.path.join(self.path, *name.split("\\"))

    def put(self, name, data):
        with open(self.host_path(name), "wb") as f:
            f.write(data)

    def put_files(self, files):
        for name, data in files.items():
            self.put(name, data)

    def put_host_files(self, host_directory):
        """Copies what `host_directory` holds, directories included."""
        for entry in os.listdir(host_directory):
            source = os.path.join(host_directory, entry)
            if os.path.isdir(source):
                shutil.copytree(source, self.host_path(entry))
            else:
                shutil.copyfile(source, self.host_path(entry))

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
    buffer beforehand (KEYS.COM) and the screen is what SCREEN.COM leaves;
    its drives are host folders, which no power cut can spoil."""

    name = "DOSBox"
    live = False
    critical_errors = False
    write_protect = False
    break_key = False
    file_attributes = False
    fillable_disk = False
    dos_memory = False
    pipes = False
    power_cut = False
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

    def clock(self):
        return processor_seconds(self.process.pid)

    def screen_cells(self):
        raise NotImplementedError("DOSBox's screen cannot be read while it runs")

    def press(self, key):
        raise NotImplementedError("DOSBox cannot be typed at while it runs")

    def halted(self):
        return self.process.returncode == 0
