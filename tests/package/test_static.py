"""The static Linux program is what it claims: static, hardened, with
nothing to load; and its tarball installs as the README says.

ORVANTIS_PROGRAM is the program as built, before it is stripped for its
tarball; ORVANTIS_STATIC_MACHINE is the processor it is built for
(x86_64, aarch64, i686, armv7 or armv5te) and ORVANTIS_STATIC_TARGET the
name that its tarball gives the machine (x86_64-linux-musl, ...,
armel-linux-musleabi); ORVANTIS_CPACK_CONFIG the package configuration of
its build.
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

PROGRAM = os.environ["ORVANTIS_PROGRAM"]
MACHINE = os.environ.get("ORVANTIS_STATIC_MACHINE", "x86_64")
TARGET = os.environ.get("ORVANTIS_STATIC_TARGET", "x86_64-linux-musl")
# How file(1) names each machine.
MACHINE_NAMES = {"x86_64": b"x86-64", "aarch64": b"ARM aarch64", "i686": b"Intel 80386", "armv7": b"ARM, EABI5",
                 "armv5te": b"ARM, EABI5"}
# The oldest 32-bit ARM that each ARM program runs on, as its attributes
# say: the armel one runs on an ARMv6 board too.
ARM_ARCHITECTURES = {"armv7": b"v7", "armv5te": b"v5TE"}


def output(*command):
    return subprocess.run(command, capture_output=True, timeout=60).stdout


class StaticProgram(unittest.TestCase):
    def test_is_a_static_pie_with_nothing_to_load(self):
        described = output("file", "-b", PROGRAM)
        self.assertIn(b"static-pie linked", described)
        self.assertIn(b", " + MACHINE_NAMES[MACHINE], described)
        self.assertNotIn(b"INTERP", output("readelf", "-l", "-W", PROGRAM))
        self.assertNotIn(b"(NEEDED)", output("readelf", "-d", "-W", PROGRAM))
        # ldd asks this machine's loader, which judges only its own programs.
        if os.uname().machine == MACHINE:
            ldd = subprocess.run(["ldd", PROGRAM], capture_output=True, timeout=60)
            self.assertIn(b"statically linked", ldd.stdout + ldd.stderr)

    @unittest.skipUnless(MACHINE in ARM_ARCHITECTURES, "ARM's architecture attribute")
    def test_runs_on_its_oldest_arm(self):
        attributes = output("readelf", "-A", PROGRAM)
        self.assertIn(b"Tag_CPU_arch: " + ARM_ARCHITECTURES[MACHINE] + b"\n", attributes)

    def test_is_hardened(self):
        # hardening-check judges dynamic programs only, so the marks are
        # read off the program itself.
        symbols = output("readelf", "-s", "-W", PROGRAM)
        self.assertIn(b" __stack_chk_fail\n", symbols)
        self.assertIn(b"GNU_RELRO", output("readelf", "-l", "-W", PROGRAM))
        dynamic = output("readelf", "-d", "-W", PROGRAM)
        self.assertIn(b"BIND_NOW", dynamic)
        self.assertIn(b"PIE", dynamic)


README = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "README.md")


def readme_install_lines():
    """The README's lines that install the static program's tarball: the
    shell block of its "Any other Linux" item."""
    with open(README) as f:
        text = f.read()
    item = text[text.index("- **Any other Linux**"):]
    block = re.search(r"```sh\n(.*?)\n *```", item, re.S).group(1)
    return [line.strip() for line in block.splitlines()]


class Tarball(unittest.TestCase):
    def test_readme_install_lines_work_in_an_empty_prefix(self):
        with tempfile.TemporaryDirectory() as work:
            packages, prefix, download = (os.path.join(work, name) for name in ("packages", "prefix", "download"))
            subprocess.run(["cpack", "--config", os.environ["ORVANTIS_CPACK_CONFIG"], "-G", "TGZ", "-B", packages],
                           check=True, capture_output=True, timeout=300)
            os.makedirs(download)
            for tarball in glob.glob(os.path.join(packages, "*.tar.gz")):
                shutil.copy(tarball, download)
            lines = [line.replace("x86_64-linux-musl", TARGET) for line in readme_install_lines()]
            # As written, but with the prefix a fresh folder, and no sudo.
            script = "\n".join(line.replace("sudo ", "").replace("/usr/local", prefix) for line in lines)
            done = subprocess.run(["bash", "-e", "-c", script], cwd=download, capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            page = os.path.join(prefix, "share/man/man1/orvantis.1")
            manual = subprocess.run(["man", "-l", page], capture_output=True, env=dict(os.environ, MANWIDTH="80"),
                                    timeout=60)
            self.assertEqual(manual.returncode, 0, manual.stderr)
            self.assertIn(b"orvantis", manual.stdout)
            self.assertTrue(os.access(os.path.join(prefix, "bin/orvantis"), os.X_OK))


if __name__ == "__main__":
    unittest.main()
