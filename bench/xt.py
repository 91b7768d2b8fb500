"""Times the DOS program on the emulated PC/XT (an 8088 at 4.77 MHz, in
MAME) against FLOOR.COM, the least that a run does (bench/floor_dos.cpp):
each is run RUNS times from AUTOEXEC.BAT on MS-DOS 2.0's floppy, answers
from a file, the screen cleared by COMMAND.COM each time, and the XT's own
time at its halt, less that of a boot that runs nothing, is shared among
the runs. The XT's time does not depend on the host's speed or load.

Usage: python3 bench/xt.py BUILD_DOS_FOLDER   (a configured DOS build,
where orvantis.com is and floor.com is built, which no other build makes;
the floppy and the XT as tests/shared-data.env has them)
"""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests"), os.path.join(ROOT, "tests", "dos")]
import machine  # noqa: E402
import xt  # noqa: E402

RUNS = 10
KERNEL = "msdos2"


def xt_seconds(programs):
    """The XT's time from its start to its halt, with each of `programs`
    (name, bytes) on A: and run in turn from AUTOEXEC.BAT."""
    with tempfile.TemporaryDirectory() as scratch:
        floppy = xt.Machine.drive(KERNEL, scratch, "A")
        floppy.put("IN.TXT", b"alpha\r\nbeta\r\ngamma\r\n")
        lines = []
        for name, data in programs:
            floppy.put(name + ".COM", data)
            lines += [f"{name} <IN.TXT"] * RUNS
        pc = xt.Machine(floppy)
        pc.run(lines)
        with open(os.path.join(scratch, "clock.txt")) as f:
            return float(f.read())


def main():
    build = sys.argv[1] if len(sys.argv) == 2 else sys.exit(__doc__)
    subprocess.run(["cmake", "--build", build, "--target", "orvantis", "floor"], check=True, stdout=subprocess.DEVNULL)
    read = lambda name: open(os.path.join(build, name), "rb").read()  # noqa: E731
    program, floor = read("orvantis.com"), read("floor.com")
    boot = xt_seconds([])
    per_run = {name: (xt_seconds([(name, data)]) - boot) / RUNS
               for name, data in (("ORVANTIS", program), ("FLOOR", floor))}
    print(f"orvantis.com: {len(program)} bytes; floor.com: {len(floor)} bytes")
    print(f"one run on the XT ({KERNEL}, {RUNS} runs each): orvantis {per_run['ORVANTIS']:.2f} s, "
          f"floor {per_run['FLOOR']:.2f} s, ratio {per_run['ORVANTIS'] / per_run['FLOOR']:.3f}")


if __name__ == "__main__":
    main()
