"""The static Linux program is what it claims: static, hardened, with
nothing to load.

ORVANTIS_PROGRAM is the program as built, before it is stripped for its
tarball; ORVANTIS_STATIC_MACHINE is the machine it is built for, x86_64
or aarch64.
"""

import os
import subprocess
import unittest

PROGRAM = os.environ["ORVANTIS_PROGRAM"]
MACHINE = os.environ.get("ORVANTIS_STATIC_MACHINE", "x86_64")
# How file(1) names each machine.
MACHINE_NAMES = {"x86_64": b"x86-64", "aarch64": b"ARM aarch64"}


def output(*command):
    return subprocess.run(command, capture_output=True, timeout=60).stdout


class StaticProgram(unittest.TestCase):
    def test_is_a_static_pie_with_nothing_to_load(self):
        described = output("file", "-b", PROGRAM)
        self.assertIn(b"static-pie linked", described)
        self.assertIn(b", " + MACHINE_NAMES[MACHINE] + b",", described)
        self.assertNotIn(b"INTERP", output("readelf", "-l", "-W", PROGRAM))
        self.assertNotIn(b"(NEEDED)", output("readelf", "-d", "-W", PROGRAM))
        # ldd asks this machine's loader, which judges only its own programs.
        if os.uname().machine == MACHINE:
            ldd = subprocess.run(["ldd", PROGRAM], capture_output=True, timeout=60)
            self.assertIn(b"statically linked", ldd.stdout + ldd.stderr)

    def test_is_hardened(self):
        # hardening-check judges dynamic programs only, so the marks are
        # read off the program itself.
        symbols = output("readelf", "-s", "-W", PROGRAM)
        self.assertIn(b" __stack_chk_fail\n", symbols)
        self.assertIn(b"GNU_RELRO", output("readelf", "-l", "-W", PROGRAM))
        dynamic = output("readelf", "-d", "-W", PROGRAM)
        self.assertIn(b"BIND_NOW", dynamic)
        self.assertIn(b"PIE", dynamic)


if __name__ == "__main__":
    unittest.main()
