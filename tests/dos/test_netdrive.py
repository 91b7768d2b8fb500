"""The DOS program on a network drive, as DOS PCs on an office network
shared a folder: two PCs in QEMU, each with an NE2000 card, the Crynwr
packet driver and the EtherDFS client, whose drive E: is a Linux folder
that ethersrv-linux serves. The server keeps no record of who has a file
open: a create empties it, each write lands at the writer's own offset,
and every lock succeeds. Nothing can refuse a second run in the same
folder, so the exit status must tell after the fact: 0 only where the
file held exactly this run's bytes at its close.

EtherDFS needs DOS 5 or later: on MS-DOS 2.0 and 4.00 it makes no drive,
so the PCs run FreeDOS and EDR-DOS alone.

The network is the group's own: a network namespace (nothing reaches
outside it) with a bridge and a tap for each PC; the server runs in a mount
namespace of its own too, whose /run is a private tmpfs, as it writes the
fixed lock file /var/run/ethersrv.lock. Making them needs root.

ORVANTIS_PROGRAM is orvantis.com, ORVANTIS_LINUX_PROGRAM the Linux
program, ORVANTIS_DOS_HELPERS the folder of the DOS helpers, and
ORVANTIS_NETDRIVE_DIR (by default as tests/shared-data.env has it) the
folder of the client, the packet driver and the server's source.
"""

import contextlib
import ctypes
import os
import shutil
import subprocess
import tempfile
import unittest

import expected
import machine
import qemu
from deadline import POLL_INTERVAL
from expected import table

PROGRAM = os.environ["ORVANTIS_PROGRAM"]
LINUX_PROGRAM = os.environ["ORVANTIS_LINUX_PROGRAM"]
HELPERS = os.environ["ORVANTIS_DOS_HELPERS"]
NETDRIVE_DIR = machine.setting("ORVANTIS_NETDRIVE_DIR")
CLIENT_KERNELS = ["freedos", "edrdos"]
# What a PC's AUTOEXEC.BAT runs first: the packet driver (software
# interrupt 60h, IRQ 3, port 300h, as the card is set), then the client,
# whose drive E: is the first server's C:, the folder it serves; and
# where the run then is, E:\ once the client has made its drive.
NETWORK_LINES = ["NE2000 0x60 3 0x300", "ETHERDFS :: C-E", "E:", "CD \\", "CD >A:\\DRIVE.TXT"]
ON_THE_DRIVE = b"E:\\\r\n"
# EtherDFS's error for every failure of the network.
NETWORK_FAILED = b"File not found"
# One tap a PC, and a MAC address for each, on the bridge.
TAPS = [("tap0", "52:54:00:12:34:0a"), ("tap1", "52:54:00:12:34:0b")]
BRIDGE = "br0"
CLONE_NEWNET = 0x40000000
# What the run that finds the file changed at its close says.
WRITTEN_BY_ANOTHER = b"File was written by another process"
# How long the server may take to build, in the host's seconds: a guard.
BUILD_TIMEOUT = 300


def read(path):
    with open(path, "rb") as f:
        return f.read()


def answers_of(name):
    return [b"%s%d" % (name, number) for number in (1, 2, 3)]


def mixed(later, earlier):
    """What the file holds where the run with the answers `earlier`, which
    had written two lines, writes its last line into the table of a run
    with the answers `later` that has ended: at its own offset."""
    own = table(*earlier)
    offset = len(expected.table_lines(earlier[:2]))
    other = table(*later)
    return other[:offset] + own[offset:] + other[len(own):]


class PC(qemu.Machine):
    """QEMU's PC with an NE2000 card on the tap `tap`."""

    # EtherDFS gives up on a reply after a time of the guest's, which goes
    # on at about the host's pace at 4 million instructions a second, so
    # that a server slowed by load is given as long as on a PC of the time.
    icount_shift = 8
    # Each read of the screen or the clock is a command that QEMU's main
    # loop serves, as it serves the card: read every few milliseconds, they
    # hold back its packets under load, and EtherDFS gives up on them.
    first_poll_interval = POLL_INTERVAL

    def __init__(self, floppy, tap, mac):
        super().__init__(floppy)
        self.tap, self.mac = tap, mac

    def devices(self):
        return ["-netdev", f"tap,id=card,ifname={self.tap},script=no,downscript=no",
                "-device", f"ne2k_isa,netdev=card,iobase=0x300,irq=3,mac={self.mac}"]


class DosRun:
    """One run of the DOS program on E: of a PC that boots `kernel`, with
    `after` run on the PC once its status is written."""

    def __init__(self, test, kernel, number, after=()):
        self.test = test
        directory = os.path.join(test.scratch, f"pc{number}")
        os.mkdir(directory)
        self.drive = machine.Machine.drive(kernel, directory, "A")
        self.drive.put("ORVANTIS.COM", read(PROGRAM))
        self.drive.put("SCREEN.COM", read(os.path.join(HELPERS, "screen.com")))
        self.drive.put("NE2000.COM", read(os.path.join(NETDRIVE_DIR, "NE2000.COM")))
        self.drive.put("ETHERDFS.EXE", read(os.path.join(NETDRIVE_DIR, "ETHERDFS.EXE")))
        self.checked = self.drive.checked()
        self.pc = PC(self.drive, *TAPS[number])
        test.addCleanup(self.end)
        # The client's drive letter is past DOS's default last one.
        self.pc.boot(["CLS", *NETWORK_LINES, "ORVANTIS",
                      *machine.status_lines("A:\\STATUS.TXT", ["SCREEN >A:\\SCREEN.TXT", *after, "HALT"])],
                     ["LASTDRIVE=Z"])

    def end(self):
        self.pc.kill()
        self.pc.process.stderr.close()

    def answer(self, answers, first=1):
        with self.machine_failures():
            self.pc.answer_prompts(answers, first)

    def wait_for_prompt(self, number):
        with self.machine_failures():
            self.pc.wait_for_prompt(number)

    @contextlib.contextmanager
    def machine_failures(self):
        """A PC that ended early shows QEMU's own words."""
        try:
            with self.pc.faults_of_the_boot():
                yield
        except AssertionError as failure:
            if not self.pc.running():
                self.network_faults()
                raise AssertionError(f"{failure}; {self.pc.failure()}") from failure
            raise

    def network_faults(self):
        """Raises EmulatorCrashed, so that the run is made again, where the
        network failed it, not the program: EtherDFS made no drive, or gave
        up on a request that the server was there to answer (under load it
        gives up on replies that come late)."""
        where = self.drive.get("DRIVE.TXT")
        if where != ON_THE_DRIVE:
            raise machine.EmulatorCrashed(f"EtherDFS made no drive: the run was in {where!r}")
        screen = self.drive.get("SCREEN.TXT") or b""
        if NETWORK_FAILED in screen and self.test.server.process.poll() is None:
            raise machine.EmulatorCrashed("EtherDFS gave up on a request that the server was there to answer")

    def finish(self):
        """Waits for the PC to end; gives the run's status and its screen."""
        try:
            with self.machine_failures():
                self.pc.finish()
        finally:
            self.pc.kill()
        self.test.assertEqual(self.drive.checked(), self.checked, "fsck.fat -n of A:")
        self.network_faults()
        self.rows = machine.dump_rows(self.drive.get("SCREEN.TXT"))
        return int(self.drive.get("STATUS.TXT")), self.rows


class LinuxRun:
    """One run of the Linux program in the served folder, its answers on a
    pipe, which it reads as they come."""

    def __init__(self, test, folder):
        self.process = subprocess.Popen([LINUX_PROGRAM], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        test.addCleanup(self.end)
        self.shown = b""

    def end(self):
        self.process.kill()
        self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            pipe.close()

    def answer(self, answers, first=1):
        self.process.stdin.write(b"".join(answer + b"\n" for answer in answers))
        self.process.stdin.flush()
        # The prompt after the last answer is shown once its line is in the file.
        number = first + len(answers)
        if number <= 3:
            self.wait_for_prompt(number)

    def wait_for_prompt(self, number):
        dialogue = expected.introduction("posix") + b"".join(expected.prompts("posix")[:number])
        while len(self.shown) < len(dialogue):
            chunk = os.read(self.process.stdout.fileno(), len(dialogue) - len(self.shown))
            if not chunk:
                raise AssertionError(f"the Linux program ended before the prompt for VALUE{number}: {self.shown!r}")
            self.shown += chunk
        assert self.shown == dialogue, self.shown

    def finish(self):
        self.process.stdin.close()
        self.process.stdout.read()
        told = self.process.stderr.read()
        return self.process.wait(), told


class Server:
    """ethersrv-linux serving `folder` on the bridge."""

    def __init__(self, test, binary, folder):
        # Its lines unbuffered: "Drive C: mapped" is its last before it
        # serves. It runs before the PCs wherever the system allows, as a
        # server of its own would: EtherDFS gives up on a reply that a
        # busy host has not sent in time, with "File not found".
        self.process = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs tmpfs /run && if chrt -f 10 true 2>/dev/null; then set -- chrt -f 10 "$@"; fi && '
             'exec "$@"', "sh", "stdbuf", "-oL", binary, "-f", BRIDGE, folder],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        test.addCleanup(self.kill)
        said = b""
        while b"Drive C: mapped" not in said:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError(f"the server ended as it started: {said!r}")
            said += line

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def make_network():
    """The group's own network namespace, with loopback, the bridge and a
    tap for each PC on it."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare of the network namespace: " + os.strerror(ctypes.get_errno()))
    commands = [["link", "set", "lo", "up"], ["link", "add", BRIDGE, "type", "bridge"]]
    for tap, _ in TAPS:
        commands += [["tuntap", "add", tap, "mode", "tap"], ["link", "set", tap, "master", BRIDGE],
                     ["link", "set", tap, "up"]]
    for command in commands + [["link", "set", BRIDGE, "up"]]:
        subprocess.run(["ip", *command], check=True, capture_output=True, timeout=60)


class NetworkDrive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the network namespace and its taps need root")
        cls.directory = tempfile.mkdtemp()
        source = os.path.join(cls.directory, "ethersrv")
        shutil.copytree(os.path.join(NETDRIVE_DIR, "ethersrv"), source)
        subprocess.run(["make", "-C", source], check=True, capture_output=True, timeout=BUILD_TIMEOUT)
        cls.server_binary = os.path.join(source, "ethersrv-linux")
        make_network()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def in_a_fresh_folder(self, case):
        """`case()` with a served folder and a scratch folder of its own, made
        again where a PC's emulator failed."""
        def attempt():
            with tempfile.TemporaryDirectory() as scratch:
                self.scratch = scratch
                self.share = os.path.join(scratch, "share")
                os.mkdir(self.share)
                self.server = Server(self, self.server_binary, self.share)
                try:
                    case()
                finally:
                    self.doCleanups()
        machine.with_tries(attempt)

    def served(self):
        """The files of the served folder, by name."""
        return {name: read(os.path.join(self.share, name)) for name in os.listdir(self.share)}

    def assert_truthful(self, what, status, told, own, held_at_close):
        """The one rule for a run beside another: 0 exactly where the file
        held this run's own bytes at its close; a 255 says so, in one line.
        `told` is what the run showed below its dialogue."""
        if held_at_close == own:
            self.assertEqual((status, told), (0, []), what)
        else:
            self.assertEqual((status, told), (255, [b"orvantis: cannot close test.tbl: " + WRITTEN_BY_ANOTHER]), what)

    @staticmethod
    def told_below_the_dialogue(rows, answers):
        # FreeDOS's CLS leaves the cursor on the second row.
        rows = rows[1:] if rows[:1] == [b""] else rows
        shown = expected.dos_screen(answers)
        assert rows[:len(shown)] == shown, machine.show(rows)
        return rows[len(shown):]

    def test_one_run_on_the_drive(self):
        for kernel in CLIENT_KERNELS:
            with self.subTest(kernel=kernel):
                def case():
                    answers = answers_of(b"alpha")
                    run = DosRun(self, kernel, 0)
                    run.answer(answers)
                    status, rows = run.finish()
                    self.assertEqual((status, self.told_below_the_dialogue(rows, answers)), (0, []))
                    # The name as the server's side sees it.
                    self.assertEqual(self.served(), {"test.tbl": table(*answers)})
                self.in_a_fresh_folder(case)

    def overlap(self, first, second):
        """`first` answers two values and waits; `second` (a kernel, or
        "linux") runs a whole dialogue in the same folder; then `first`
        answers its last. Each is held to the one rule."""
        first_answers, second_answers = answers_of(b"alpha"), answers_of(b"beta")

        def start(who, number):
            return LinuxRun(self, self.share) if who == "linux" else DosRun(self, who, number)

        def finish(run, answers):
            status, told = run.finish()
            if isinstance(run, DosRun):
                return status, self.told_below_the_dialogue(told, answers)
            return status, told.splitlines()

        earlier = start(first, 0)
        earlier.answer(first_answers[:2])
        if isinstance(earlier, DosRun):
            earlier.wait_for_prompt(3)
        later = start(second, 1)
        later.answer(second_answers)
        status, told = finish(later, second_answers)
        at_its_close = self.served()["test.tbl"]
        self.assert_truthful(f"{second}, the run that started second", status, told, table(*second_answers),
                             at_its_close)
        earlier.answer(first_answers[2:], 3)
        status, told = finish(earlier, first_answers)
        at_its_close = self.served()["test.tbl"]
        self.assertEqual(at_its_close, mixed(second_answers, first_answers))
        self.assert_truthful(f"{first}, the run that started first", status, told, table(*first_answers),
                             at_its_close)

    def test_two_pcs_at_once_in_one_folder(self):
        for first, second in [("freedos", "edrdos"), ("edrdos", "freedos")]:
            with self.subTest(first=first, second=second):
                self.in_a_fresh_folder(lambda: self.overlap(first, second))

    def test_a_pc_and_the_linux_program_at_once(self):
        for kernel in CLIENT_KERNELS:
            for first, second in [(kernel, "linux"), ("linux", kernel)]:
                with self.subTest(first=first, second=second):
                    self.in_a_fresh_folder(lambda: self.overlap(first, second))

    def test_server_gone_at_the_last_prompt(self):
        for kernel in CLIENT_KERNELS:
            with self.subTest(kernel=kernel):
                def case():
                    answers = answers_of(b"alpha")
                    # The PC goes on: a run on its own floppy after it.
                    run = DosRun(self, kernel, 0, after=["A:", "ORVANTIS <IN.TXT >NUL",
                                                         "IF NOT ERRORLEVEL 1 ECHO 0 >A:\\AFTER.TXT"])
                    run.drive.put("IN.TXT", b"".join(answer + b"\n" for answer in answers))
                    run.answer(answers[:2])
                    run.wait_for_prompt(3)
                    self.server.kill()
                    run.answer(answers[2:], 3)
                    status, rows = run.finish()
                    # EtherDFS gives DOS error 2 for every failure of the network.
                    self.assertEqual((status, self.told_below_the_dialogue(rows, answers)),
                                     (255, [b"orvantis: cannot write test.tbl: File not found"]))
                    self.assertEqual(self.served(), {"test.tbl": expected.table_lines(answers[:2])})
                    self.assertEqual((run.drive.get("AFTER.TXT"), run.drive.get("TEST.TBL")),
                                     (b"0 \r\n", table(*answers)), "the run after it, on A:")
                self.in_a_fresh_folder(case)


if __name__ == "__main__":
    unittest.main()
