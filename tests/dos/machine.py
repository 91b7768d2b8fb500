"""What the DOS test machines share: a real DOS kernel booted from its own
copy of a floppy image, whose AUTOEXEC.BAT is replaced by the batch lines
of the test. mtools puts files on the floppy before and takes them off
after. The batch ends the machine with HALT.COM, so a run that never gets
there hangs, and is killed after a timeout with its screen shown. While it
runs, the screen is read and keys are typed from outside.

A machine is QEMU's PC (qemu.py), MAME's IBM PC/XT with its 8088 (xt.py)
or DOSBox (dosbox.py), whose DOS is an emulation of its own; each says what
it can do, and how it starts, shows its screen, takes a key and ends.

The images' paths are settings, ORVANTIS_MSDOS2_IMAGE and the others that
tests/shared-data.env lists (`kernels`), by default the floppies it names
(`setting`).

Also what every machine's batch files and screens need: an argument
passed through a batch file, the lines that write the exit status, and a
screen's rows.
"""

import contextlib
import functools
import os
import shutil
import subprocess
import tempfile
import time

import expected
from deadline import FIRST_POLL_INTERVAL, WALL_LIMIT_FACTOR, Deadline, ScreenWatch, poll_intervals

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHARED_DATA = os.path.join(ROOT, "tests", "shared-data.env")
# MS-DOS 2.0's FAT carries a media byte that mtools refuses without this;
# long names would be VFAT entries, which DOS does not know.
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
# HALT [N]: OUT 0F4h, AL with N (0 by default) in AL, then HLT: the machine
# ends itself, with N where it keeps it (8086 code):
#         mov si, 81h       ; the command tail
#         xor bx, bx
# spaces: lodsb
#         cmp al, ' '
#         je spaces
# digit:  sub al, '0'
#         cmp al, 9
#         ja done
#         mov cl, al
#         mov al, 10
#         mul bl
#         add al, cl
#         mov bl, al
#         lodsb
#         jmp digit
# done:   mov al, bl
#         out 0F4h, al
#         hlt
HALT_PROGRAM = bytes.fromhex("be810031dbac3c2074fb2c303c09770d88c1b00af6e300c888c3acebed88d8e6f4f4")
# The text screen: 80 by 25 cells of a character and an attribute byte.
SCREEN_ROWS = 25
SCREEN_COLUMNS = 80
# A guard against a hung run, not a measure of speed: in the machine's own
# seconds (Machine.clock, deadline.py).
TIMEOUT = 60
# What mtools itself may take.
MTOOLS_TIMEOUT = 60


@functools.cache
def shared_data_defaults():
    """The settings' defaults that tests/shared-data.env holds, read once."""
    with open(SHARED_DATA, encoding="utf-8") as f:
        return dict(line.strip().split("=", 1) for line in f if line.strip() and not line.startswith("#"))


def kernels():
    """Each DOS kernel's name and the setting of its boot floppy's path, as
    tests/shared-data.env lists them."""
    prefix, suffix = "ORVANTIS_", "_IMAGE"
    return {name[len(prefix):-len(suffix)].lower().replace("_", "-"): name
            for name in shared_data_defaults() if name.startswith(prefix) and name.endswith(suffix)}


def setting(name):
    """The path that the setting `name` holds: the environment's, or else
    the default of tests/shared-data.env, from the project's root."""
    if os.environ.get(name):
        return os.environ[name]
    return os.path.join(ROOT, shared_data_defaults()[name])


def image(kernel):
    """The path of `kernel`'s boot floppy, or None where it is not there."""
    path = setting(kernels()[kernel])
    return path if os.path.isfile(path) else None


def mtools(command, *arguments):
    subprocess.run([command, *arguments], env=MTOOLS_ENV, check=True, capture_output=True, timeout=MTOOLS_TIMEOUT)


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

    def put_files(self, files):
        """Writes each of `files`, bytes by name, to the floppy's root, in
        one call of mtools."""
        with tempfile.TemporaryDirectory() as folder:
            for name, data in files.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            mtools("mcopy", "-o", "-i", self.path, *[os.path.join(folder, name) for name in files], "::/")

    def get(self, name):
        """The bytes of the file `name` on the floppy, or None."""
        done = subprocess.run(["mtype", "-i", self.path, "::/" + name], env=MTOOLS_ENV, capture_output=True,
                              timeout=MTOOLS_TIMEOUT)
        return done.stdout if done.returncode == 0 else None

    def names(self):
        """The upper-case names of the files in the floppy's root."""
        listing = subprocess.run(["mdir", "-b", "-i", self.path, "::/"], env=MTOOLS_ENV, capture_output=True,
                                 text=True, timeout=MTOOLS_TIMEOUT).stdout.split()
        return [entry[len("::/"):].upper() for entry in listing]

    def files(self):
        """The bytes of each file in the floppy's root, by its upper-case
        name (None for a folder), all taken off in one call of mtools."""
        with tempfile.TemporaryDirectory() as folder:
            # An empty root has nothing to copy, which mcopy fails at.
            subprocess.run(["mcopy", "-n", "-i", self.path, "::/*", folder], env=MTOOLS_ENV, capture_output=True,
                           timeout=MTOOLS_TIMEOUT)
            copied = {}
            for entry in os.listdir(folder):
                with open(os.path.join(folder, entry), "rb") as f:
                    copied[entry.upper()] = f.read()
        return {name: copied.get(name) for name in self.names()}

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

    def checked(self):
        """What fsck.fat finds on the floppy, which it leaves as it is; the
        files' count and the clusters in use, which a run changes, left
        out."""
        done = subprocess.run(["fsck.fat", "-n", self.path], capture_output=True, text=True, timeout=MTOOLS_TIMEOUT)
        return done.returncode, [line for line in done.stdout.splitlines()[1:] if " files, " not in line]

    def free_bytes(self):
        listing = subprocess.run(["mdir", "-i", self.path, "::/"], env=MTOOLS_ENV, capture_output=True,
                                 text=True, timeout=MTOOLS_TIMEOUT).stdout
        return int(listing.strip().splitlines()[-1].split("bytes free")[0].replace(" ", ""))


def cell_rows(cells):
    """The rows of a text screen of character and attribute cells, as
    expected.trimmed_rows has them."""
    return expected.trimmed_rows(bytes(cells[(row * SCREEN_COLUMNS + column) * 2] for column in range(SCREEN_COLUMNS))
                                 for row in range(SCREEN_ROWS))


def dump_rows(dump):
    """The rows of what SCREEN.COM wrote, a CR LF after each, as
    expected.trimmed_rows has them."""
    rows = dump.split(b"\r\n")[:SCREEN_ROWS]
    assert len(rows) == SCREEN_ROWS and all(len(row) == SCREEN_COLUMNS for row in rows), dump
    return expected.trimmed_rows(rows)


# Special to a batch file, and so not to be passed as arguments.
UNPASSABLE = set("<>|\r\n")


def batch_argument(text):
    """`text` as one argument on a batch file's command line."""
    if UNPASSABLE & set(text):
        raise ValueError(f"cannot pass {text!r} through a batch file")
    text = text.replace("%", "%%")
    return f'"{text}"' if " " in text else text


def status_ladder(on_status):
    """Batch lines that run the batch lines `on_status(n)` for the last exit
    status n, 0 to 255. IF ERRORLEVEL n holds for n and above, so they test
    from the top down, but for the statuses that runs end with most: 0 and
    255, the program's, and 1, the helpers' failure, come first. A real DOS
    reads a batch file a line at a time, and each line that it runs (on
    the XT, under MS-DOS 2.0, about a second of its time) more slowly than a
    GOTO reads past one from the file's start. MS-DOS 2.0 tells labels
    apart by their first 8 characters only."""
    def leaf(n):
        return [f":s{n}", *on_status(n), "goto sdone"]

    lines = ["if errorlevel 255 goto s255", "if errorlevel 1 goto sladder", *on_status(0), "goto sdone",
             *leaf(255), ":sladder", "if errorlevel 2 goto supper", *on_status(1), "goto sdone", ":supper"]
    lines += [f"if errorlevel {n} goto s{n}" for n in range(254, 1, -1)]
    for n in range(254, 1, -1):
        lines += leaf(n)
    return lines + [":sdone"]


def status_lines(status_file, tail=()):
    """Batch lines that write the last exit status to `status_file`, and
    then run the batch lines `tail`."""
    return status_ladder(lambda n: [f"echo {n} >{status_file}", *tail])


def halt_lines(tail=()):
    """Batch lines that run the batch lines `tail` and then end the machine
    with the last exit status, which the machine gives (Machine.halt_status)."""
    return status_ladder(lambda n: [*tail, f"HALT {n}"])


def prompt_shown(number):
    """Whether a screen's last row is the prompt for VALUE`number`."""
    row = expected.trimmed_row(expected.prompt_row(number))
    return lambda rows: bool(rows) and rows[-1] == row


def machine_class(name, kernel=None):
    """The machine called `name` (dosbox, qemu or xt), as `kernel` needs it:
    PC-MOS/386 runs in QEMU alone, the multitasking MS-DOS 4.0 beta on the
    XT alone, each on a machine of its own."""
    import dosbox, qemu, xt  # noqa: E401 (each builds on this module)
    own = {"pcmos": {"qemu": qemu.PcMos}, "mtdos4": {"xt": xt.MsDos4Beta}}
    return own.get(kernel, {"dosbox": dosbox.Machine, "qemu": qemu.Machine, "xt": xt.Machine})[name]


def show(rows):
    return "\n".join(row.decode("cp437") for row in rows)


# What the tests change in a kernel's CONFIG.SYS: EDR-DOS's kernel waits
# for F5 or F8 at the boot, for about 1.6 s, unless SWITCHES=/F, where the
# FreeDOS floppy that it was put on says FreeDOS's /N for the same.
CONFIG_CHANGES = {"edrdos-freecom": [(b"SWITCHES=/N", b"SWITCHES=/F")]}


# A FAT12 boot sector: its code comes after the BIOS parameter block,
# which stays the floppy's own.
SECTOR_BYTES = 512
BOOT_CODE_START = 0x3E


class EmulatorCrashed(Exception):
    """The emulator died by itself before the machine had halted, or its
    DOS never reached the batch file: a fault of the machine's, not of the
    run, which may be made again."""


# How many times in all a run whose machine failed (EmulatorCrashed) is made.
RUN_TRIES = 3


def with_tries(run, report=print):
    """`run()`, made again where its machine failed, up to RUN_TRIES
    times in all, each crash told to `report`; any other failure ends it
    at once."""
    for attempt in range(1, RUN_TRIES + 1):
        try:
            return run()
        except EmulatorCrashed as crash:
            if attempt == RUN_TRIES:
                raise AssertionError(f"the machine failed in each of {RUN_TRIES} runs: {crash}")
            report(f"machine: the machine failed ({crash}); the run is made again")


class Machine:
    """One machine that boots `floppy`, with `drive_b` (a Floppy or None)
    as B:, write-protected if `b_read_only`. A subclass starts its process
    (`start`), reads its screen's cells (`screen_cells`), presses a key
    (`press`: a character, "ret" or "ctrl-c"), and tells, once it has
    ended, whether it halted itself (`halted`)."""

    # The machine's name, as a failure gives it.
    name = "the machine"
    # How long a run may take before it is taken to hang, and how long its
    # screen may stay as it is while a case waits for it to change, both in
    # the machine's own seconds.
    timeout = TIMEOUT
    settled = 10
    # How long a question's screen stays as it is before its key is typed,
    # in the machine's own seconds: long enough for DOS to write it whole.
    written = 0.2
    # How soon a wait first reads the screen or the clock again, in the
    # host's seconds (deadline.poll_intervals).
    first_poll_interval = FIRST_POLL_INTERVAL
    # What the machine can do, which a case may need: its screen read and
    # keys typed while it runs; a real DOS kernel's critical errors, and a
    # write-protected drive B: to raise them; the disk in drive B: taken
    # out while it runs (`eject_b`), and put back (`insert_b`); Ctrl-C read as a break; file
    # attributes, such as read-only, honoured; a drive B: that can be full;
    # DOS's own memory blocks, which EXEC loads a program into; pipes in
    # its shell; a boot quick enough for a sweep to make a hundred of them;
    # keys put into the BIOS keyboard buffer by a program (KEYS.COM, with
    # the PC AT's INT 16h, AH=05h) before the next one starts; with no
    # printer or serial port attached, the critical errors of writes to
    # them; and an end at OUT 0F4h that leaves the disks as DOS had written
    # them, as a power cut would.
    live = True
    critical_errors = True
    write_protect = True
    can_eject = False
    break_key = True
    file_attributes = True
    fillable_disk = True
    dos_memory = True
    pipes = True
    power_cut = True
    sweeps = False
    typed_ahead = True
    device_errors = False
    # Whether the screen can still be read once the machine has halted
    # itself, as it was at the halt; and whether the machine keeps the
    # number that HALT gave (halt_status), which then stands for the status
    # that a batch file would otherwise write to a file.
    screen_kept_after_halt = False
    status_kept_after_halt = False
    # What ends the machine from its batch file.
    halt_program = HALT_PROGRAM
    # The BIOS's last row before DOS boots, which a batch file's CLS
    # clears (None where the machine shows none).
    boot_row = None

    # The kernels whose floppy this machine boots with another kernel's
    # boot code, which loads the same kernel file sooner.
    boot_code_from = {}

    @classmethod
    def drive(cls, kernel, directory, letter):
        """A new drive `letter` (A or B) for this machine, in `directory`:
        a copy of `kernel`'s boot floppy, its CONFIG.SYS as CONFIG_CHANGES
        has it, its boot code as `boot_code_from` has it."""
        floppy = Floppy(image(kernel), directory, letter + ".IMG")
        if kernel in cls.boot_code_from:
            with open(image(cls.boot_code_from[kernel]), "rb") as source:
                code = source.read(SECTOR_BYTES)[BOOT_CODE_START:]
            with open(floppy.path, "r+b") as f:
                f.seek(BOOT_CODE_START)
                f.write(code)
        if kernel in CONFIG_CHANGES:
            config = floppy.get("CONFIG.SYS")
            for old, new in CONFIG_CHANGES[kernel]:
                config = config.replace(old, new)
            floppy.put("CONFIG.SYS", config)
        return floppy

    def __init__(self, floppy, drive_b=None, b_read_only=False):
        self.floppy = floppy
        self.drive_b = drive_b
        self.b_read_only = b_read_only
        self.directory = os.path.dirname(floppy.path)
        self.last_rows = []

    def boot(self, batch_lines, config_lines=None):
        """Starts the machine, which runs `batch_lines` and then ends
        itself; `config_lines`, if given, are added to CONFIG.SYS."""
        self.floppy.put_files({"HALT.COM": self.halt_program, "AUTOEXEC.BAT": "\r\n".join(
            ["ECHO OFF", "PATH A:\\", *batch_lines, "HALT", ""]).encode()})
        if config_lines:
            config = self.floppy.get("CONFIG.SYS") or b""
            self.floppy.put("CONFIG.SYS", config + "\r\n".join(config_lines + [""]).encode())
        self.start()

    def screen(self):
        """The rows of the text screen as it is now."""
        self.last_rows = cell_rows(self.screen_cells())
        return self.last_rows

    def boot_hung(self):
        """Whether the screen, when last read, still showed the BIOS's boot:
        for a batch file that begins with CLS, a DOS that never reached it
        (FreeDOS in QEMU has stopped so after its banner, rarely, under
        load), which is the machine's fault, not the run's."""
        return self.boot_row is not None and self.boot_row in self.last_rows

    def clock(self):
        """The machine's own time in seconds, from an arbitrary start: it
        advances as the machine runs, so that a host slowed by load slows it
        too, and every wait on the machine is measured in it. Raises
        EOFError or OSError where the machine has ended."""
        raise NotImplementedError

    def watch(self):
        """The machine's screen, waited on in its own time."""
        return ScreenWatch(self.screen, self.clock, show, self.first_poll_interval)

    def wait_for_screen(self, condition, what):
        """Waits until `condition(rows)` holds for the screen; fails at once
        where the machine has ended, or its screen has stayed as it is for
        `settled` seconds, as when the program waits at a prompt that is not
        the one awaited."""
        try:
            return self.watch().until(condition, what, self.timeout, self.settled)
        except (EOFError, OSError):
            raise AssertionError(f"the machine ended before {what}; its screen last held:\n" + show(self.last_rows))

    def wait_for_prompt(self, number):
        return self.wait_for_screen(prompt_shown(number), f"the prompt for VALUE{number}")

    def answer_prompts(self, answers, first=1):
        """Types each of `answers` at its prompt, from VALUE`first` on."""
        for number, answer in enumerate(answers, first):
            self.wait_for_prompt(number)
            self.type(answer.decode() + "\n")

    @contextlib.contextmanager
    def faults_of_the_boot(self):
        """A failure that finds the BIOS's boot still on the screen is the
        machine's (its DOS never reached the batch file): EmulatorCrashed,
        so that the run is made again."""
        try:
            yield
        except AssertionError as failure:
            if self.boot_hung():
                raise EmulatorCrashed(f"the DOS did not reach its batch file: {failure}") from failure
            raise

    def type(self, text=None, keys=()):
        """Types `text` (a LF is Enter) and then the keys named `keys`
        ("ret", "ctrl-c")."""
        for key in ["ret" if character == "\n" else character for character in text or ""] + list(keys):
            self.press(key)

    def answer_question(self, is_question, key, number):
        """Waits until the screen shows `number` rows that `is_question`
        takes for questions, and types `key`; again where the screen then
        stays as it is for a third of `settled` seconds: DOS empties the
        keyboard buffer before it reads an answer, and may take a key typed
        as the question appears."""
        rows = self.wait_for_screen(lambda rows: sum(1 for row in rows if is_question(row)) >= number,
                                    f"question {number}")
        # A question can be read before DOS has written it whole, and a key
        # typed then is emptied away, while the rest of the question, as it
        # comes, looks like the answer taken: the key waits until the screen
        # has stayed as it is for a moment.
        try:
            watch = self.watch()
            rows = watch.still_for(self.written, rows)
            self.press(key)
            while not watch.changes_within(self.settled / 3, rows, lambda: not self.running()):
                self.press(key)
        except (EOFError, OSError):
            return  # it ended as the screen or its clock was read

    def press_until_the_screen_changes(self, key):
        """Types `key` once the screen has stayed as it is a moment, and
        again while it then stays so: a key that came before the machine
        read keys is lost."""
        self.answer_question(lambda row: True, key, 1)

    def answer_questions_until(self, is_question, done, keys, what, asked):
        """Until `done(rows)` holds, answers with the next of `keys`, the
        last for every question after them, each question (a row that
        `is_question` takes for one) that the screen shows beyond the
        `asked` there already, waiting for `what`; gives how many it has
        then seen."""
        answered = 0
        while True:
            rows = self.wait_for_screen(lambda rows: done(rows) or sum(map(is_question, rows)) > asked, what)
            if done(rows):
                return asked
            asked += 1
            self.answer_question(is_question, keys[min(answered, len(keys) - 1)], asked)
            answered += 1

    def answer_every_question(self, is_question, keys):
        """Types at each new row that `is_question` takes for a question the
        next of `keys`, the last for every question after them, until the
        machine ends. Fails, naming what the screen shows, where it has
        stayed as it is for `settled` seconds (as at a question that
        `is_question` does not know), or at the timeout."""
        def asked_or_ended(rows):
            return not self.running() or sum(1 for row in rows if is_question(row)) > answered

        answered = 0
        try:
            deadline = Deadline(self.clock, self.timeout)
            while True:
                self.watch().until(asked_or_ended, "the end of the run or a question that the case knows",
                                   self.timeout, self.settled)
                if not self.running():
                    return
                if deadline.passed():
                    raise AssertionError("the machine kept asking until the timeout; its screen holds:\n"
                                         + show(self.last_rows))
                answered += 1
                self.answer_question(is_question, keys[min(answered, len(keys)) - 1], answered)
        except (EOFError, OSError):
            pass  # it ended as the screen or its clock was read

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """Waits for the machine's process to end, for `timeout` seconds of
        the machine's own, and gives whether the machine halted itself."""
        try:
            deadline = Deadline(self.clock, timeout)
            intervals = poll_intervals(self.first_poll_interval)
            while self.running():
                if deadline.passed():
                    raise TimeoutError
                time.sleep(next(intervals))
        except TimeoutError:
            raise  # the deadline's, which is an OSError too, and no end
        except (EOFError, OSError):
            try:  # it was ending as its clock was read
                self.process.wait(timeout * WALL_LIMIT_FACTOR)
            except subprocess.TimeoutExpired:
                raise TimeoutError
        return self.halted()

    def failure(self):
        return f"{self.name} ended with {self.process.returncode}: {self.process.stderr.read()[-2000:]!r}"

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.release()

    def release(self):
        """Lets go of what the machine held while it ran."""

    def finish(self):
        """Waits for the machine to end itself; a hung one is killed, and
        the failure shows its screen."""
        try:
            halted = self.wait(self.timeout)
        except TimeoutError:
            rows = self.screen() if self.live else []
            self.kill()
            raise AssertionError("the DOS machine hung; its screen holds:\n" + show(rows))
        if not halted:
            raise AssertionError("the DOS machine ended without HALT: " + self.failure())

    def run(self, batch_lines, config_lines=None):
        self.boot(batch_lines, config_lines)
        try:
            self.finish()
        finally:
            self.kill()
