"""Runs one group of Python cases, a unittest class, as CTest runs it:

    run_group.py MODULE CLASS    (from the module's folder)
    run_group.py --list MODULE   (the groups of MODULE that apply here)

A group whose every case was skipped exits with 77, which CTest shows as
skipped, and its last line gives each reason. The groups are found in the
module itself, imported with the environment that its cases get, so that a
new one runs without being listed anywhere, and one that does not apply
to this build (groups.applies_where) is not listed at all.

What a group's programs leave behind is bounded: no file it writes may
pass FILE_SIZE_LIMIT (a program gone wrong gets EFBIG, not the disk), and
the cases' temporary folders go in the folder that ORVANTIS_SCRATCH names,
emptied before the group runs and removed after (what is mounted there,
and the files made immutable, too), so that a run killed at its timeout
leaves nothing behind for long.
TMPDIR stays as it is for the programs they start: wine, for one, finds
its server there.

Where ORVANTIS_TEST_USER names a user ID and the group is run as root, the
group runs as that user instead, through `setpriv --reuid --regid
--clear-groups`, in a scratch folder of that user's (its TMPDIR): so that
the kernel's permission checks, which root passes, are met as a user meets
them. It runs in a Python that the user can reach, if this one (under
/root) is not.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
# Far above any file a case makes: a table, a log, a floppy or disk image
# (the power-cut guest's xfs, at its least, takes 300 MiB, mostly holes).
FILE_SIZE_LIMIT = 512 * 1024 * 1024


def groups(module):
    for name, value in vars(module).items():
        if (isinstance(value, type) and issubclass(value, unittest.TestCase) and value.__module__ == module.__name__
                and any(item.startswith("test_") for item in vars(value))
                and not getattr(value, "not_applicable", None)):
            yield name


def remove(scratch):
    """Removes the folder `scratch` and all it holds, file systems that a
    killed run left mounted there among them."""
    with open("/proc/self/mounts", encoding="utf-8") as f:
        mount_points = [line.split()[1] for line in f]
    inside = os.path.realpath(scratch) + os.sep  # as the mount table has it
    for mount_point in mount_points:
        if mount_point.startswith(inside):
            subprocess.run(["umount", "--lazy", mount_point], capture_output=True, timeout=60)
    # The XT's write-protected floppy is made immutable while it runs.
    if os.path.isdir(scratch) and shutil.which("chattr"):
        subprocess.run(["chattr", "-R", "-f", "-i", scratch], capture_output=True, timeout=60)
    shutil.rmtree(scratch, ignore_errors=True)


def reachable_by_others(path):
    """Whether every folder above `path` lets any user through."""
    folder = os.path.dirname(os.path.realpath(path))
    while folder != os.path.dirname(folder):
        if not os.stat(folder).st_mode & 0o001:
            return False
        folder = os.path.dirname(folder)
    return True


def run_as_user(user, module, group, scratch):
    python = sys.executable if reachable_by_others(sys.executable) else shutil.which("python3", path="/usr/bin:/bin")
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("ORVANTIS_TEST_USER", "ORVANTIS_SCRATCH")}
    if scratch:
        os.chown(scratch, int(user), int(user))
        environment["TMPDIR"] = scratch
    try:
        return subprocess.run(["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", python,
                               os.path.abspath(__file__), module, group], env=environment).returncode
    finally:
        if scratch:
            remove(scratch)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    sys.path.insert(0, os.getcwd())  # the module's folder, as `python3 -m unittest` has it
    if sys.argv[1] == "--list":
        print(";".join(groups(__import__(sys.argv[2]))), end="")
        return 0
    module, group = sys.argv[1], sys.argv[2]
    _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    if hard == resource.RLIM_INFINITY or hard > FILE_SIZE_LIMIT:
        resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, hard))
    scratch = os.environ.get("ORVANTIS_SCRATCH")
    if scratch:
        remove(scratch)
        os.makedirs(scratch)
        tempfile.tempdir = scratch
    user = os.environ.get("ORVANTIS_TEST_USER")
    if user and os.geteuid() == 0:
        return run_as_user(user, module, group, scratch)
    try:
        suite = unittest.defaultTestLoader.loadTestsFromName(f"{module}.{group}")
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        if scratch:
            remove(scratch)
    if not result.wasSuccessful():
        return 1
    # A group skipped whole (in setUpClass, or a class's decorator) runs no
    # case at all; its skip is one that names no case.
    skipped_cases = sum(isinstance(test, unittest.TestCase) for test, _ in result.skipped)
    if result.skipped and skipped_cases == result.testsRun:
        reasons = sorted({reason for _, reason in result.skipped})
        print(f"run_group: {group} skipped: {'; '.join(reasons)}")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
