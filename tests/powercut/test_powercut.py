"""A power cut the instant the run has ended with 0: the static program
in a Linux guest under QEMU (guest.py makes it in ORVANTIS_GUEST), its
disk served by a server that loses every write not yet flushed
(disk.py), the machine killed the moment its console shows the status.
The disk is then rebuilt as it was at each flush point of the run and
checked by a second boot: at the cut, test.tbl holds the run's table;
before it, the earlier file whole, no file (where there was none), or a
start of the new one, never a mix of old and new. On ext4, xfs, btrfs,
vfat and minix, new and replacing an earlier file.

Every wait on a guest is measured in the processor time that its QEMU
has had (deadline.py).
"""

import concurrent.futures
import os
import select
import subprocess
import tempfile
import unittest

import expected
import fault_rule
from deadline import Deadline, processor_seconds
from disk import Disk

GUEST = os.environ["ORVANTIS_GUEST"]
# A boot and a run take about 2 s of QEMU's time. A guest that hangs idle
# uses little of it, and meets the deadline's limit in wall time (ten
# times as long): that limit must come before CTest's, so that the failure
# shows the guest's console.
GUEST_SECONDS = 30
# The disks that one check boots with at the most.
DISKS_A_CHECK = 20
EARLIER_LINES = 400
EARLIER = b"earlier\n" * EARLIER_LINES
TABLE = expected.table(*fault_rule.ANSWERS)
FILE_SYSTEMS = {"ext4": (["mkfs.ext4", "-q", "-F"], 64), "xfs": (["mkfs.xfs", "-q", "-f"], 320),
                "btrfs": (["mkfs.btrfs", "-q", "-f"], 128), "vfat": (["mkfs.vfat"], 64),
                "minix": (["mkfs.minix", "-3"], 64)}


class Guest:
    """The guest booted in `mode` on `fs`, with the QEMU drive options
    `drives`; its console's lines are read with `line`."""

    def __init__(self, mode, fs, drives, earlier=0):
        command = ["qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-display", "none", "-monitor", "none",
                   "-serial", "stdio", "-no-reboot", "-kernel", os.path.join(GUEST, "vmlinux"),
                   "-initrd", os.path.join(GUEST, "initramfs.cpio"),
                   "-append", f"console=ttyS0 panic=-1 quiet mode={mode} fs={fs} earlier={earlier}"]
        for drive in drives:
            command += ["-drive", drive]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.output = b""
        self.deadline = Deadline(lambda: processor_seconds(self.process.pid), GUEST_SECONDS)

    def line(self):
        """The console's next line from the guest, or fails the case where
        the machine ended or took too long."""
        while b"\n" not in self.output:
            if self.deadline.passed():
                raise AssertionError(f"the guest took too long; its console shows:\n{self.output.decode(errors='replace')}")
            ready, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    raise AssertionError(f"the guest ended; its console shows:\n{self.output.decode(errors='replace')}")
                self.output += chunk
        line, self.output = self.output.split(b"\n", 1)
        return line.rstrip(b"\r").decode(errors="replace")

    def said(self, prefix):
        """What follows `prefix` in the guest's next line that begins
        "guest: "."""
        while True:
            line = self.line()
            if line.startswith("guest: "):
                if not line.startswith("guest: " + prefix):
                    raise AssertionError(f"the guest said {line!r}, not {prefix!r}")
                return line[len("guest: " + prefix):]

    def kill(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()


def make_file_system(fs, image):
    make, mib = FILE_SYSTEMS[fs]
    with open(image, "wb") as f:
        f.truncate(mib * 1024 * 1024)
    subprocess.run(make + [image], check=True, capture_output=True, timeout=600)


def check_states(fs, images):
    """What the check boot finds in each image: test.tbl's bytes, None where
    there is none, or "unmountable"."""
    found = []
    for start in range(0, len(images), DISKS_A_CHECK):
        batch = images[start:start + DISKS_A_CHECK]
        guest = Guest("check", fs, [f"file={image},format=raw,if=virtio,snapshot=on" for image in batch])
        try:
            for state in range(len(batch)):
                number, _, rest = guest.said("state ").partition(" ")
                assert int(number) == state, number
                found.append(None if rest == "absent" else rest if rest == "unmountable" else bytes.fromhex(rest))
            guest.said("checked")
        finally:
            guest.kill()
    return found


def cut_run(fs, earlier, directory):
    """The run on `fs`, over `earlier` lines of an earlier file, cut at its
    status: gives the status and what test.tbl is at each flush point from
    the earlier file's sync on, the last the state at the cut."""
    image = os.path.join(directory, "disk.img")
    make_file_system(fs, image)
    disk = Disk(image, os.path.join(directory, "disk.socket"))
    guest = Guest("run", fs, [f"file=nbd+unix:///?socket={disk.listener.getsockname()},format=raw,if=virtio"],
                  earlier)
    try:
        guest.said("ready")
        ready = disk.flush_count()
        guest.process.stdin.write(b"go\n")
        guest.process.stdin.flush()
        status = int(guest.said("status "))
    finally:
        guest.kill()  # the cut
        disk.close()
    images = []
    for count in range(ready, disk.flush_count() + 1):
        images.append(os.path.join(directory, f"state-{count}.img"))
        disk.write_durable(count, images[-1])
    return status, check_states(fs, images)


class PowerCut(unittest.TestCase):
    def test_table_file_is_on_the_disk_at_the_cut(self):
        cases = [(fs, earlier) for fs in FILE_SYSTEMS for earlier in (0, EARLIER_LINES)]

        def run_case(case):
            with tempfile.TemporaryDirectory() as directory:
                return cut_run(*case, directory)

        with concurrent.futures.ThreadPoolExecutor(max_workers=fault_rule.workers()) as pool:
            for (fs, earlier), (status, states) in zip(cases, pool.map(run_case, cases)):
                before = EARLIER if earlier else None
                case = f"{fs}, {'replacing an earlier file' if earlier else 'new'}"
                print(f"{case}: status {status}, test.tbl at {len(states)} flush points from the earlier file's sync "
                      f"to the cut: {[len(state) if isinstance(state, bytes) else state for state in states]}")
                with self.subTest(case):
                    self.assertEqual(status, 0)
                    self.assertEqual(states[0], before, "the earlier file's sync")
                    self.assertEqual(states[-1], TABLE, f"at the cut, after {len(states) - 1} flushes")
                    for number, state in enumerate(states[:-1]):
                        self.assertTrue(state == before or (isinstance(state, bytes) and TABLE.startswith(state)),
                                        f"at flush {number}, test.tbl is {state!r}")
