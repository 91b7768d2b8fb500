"""The manual page renders cleanly, and an install runs from its prefix
with its documents in place.

ORVANTIS_BUILD_DIR is the build tree to install from; ORVANTIS_MANPAGE the
manual page as configured there.
"""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

import expected

BUILD_DIR = os.environ["ORVANTIS_BUILD_DIR"]
MANPAGE = os.environ["ORVANTIS_MANPAGE"]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES", "ENVIRONMENT",
            "AUTHORS", "SEE ALSO"]


class Manual(unittest.TestCase):
    @unittest.skipUnless(shutil.which("groff"), "needs groff")
    def test_renders_without_warnings(self):
        done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", MANPAGE], capture_output=True, timeout=60)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.returncode, 0)

    @unittest.skipUnless(shutil.which("man"), "needs man")
    def test_man_shows_every_section(self):
        env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
        done = subprocess.run(["man", "--warnings", "-l", MANPAGE], capture_output=True, env=env, timeout=60)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.returncode, 0)
        headings = [line.decode() for line in done.stdout.splitlines() if line[:1].isalpha()]
        self.assertEqual(headings[1:-1], SECTIONS)


def gzip_member(path):
    """The bytes that the gzip file at `path` holds; it must be as `gzip -9n`
    makes it: no file name and no time in its header, so that builds are
    reproducible, and the best compression."""
    with open(path, "rb") as f:
        data = f.read()
    flags, mtime, extra_flags = data[3], int.from_bytes(data[4:8], "little"), data[8]
    assert data[:3] == b"\x1f\x8b\x08" and flags == 0 and mtime == 0 and extra_flags == 2, data[:10]
    return gzip.decompress(data)


def sections(program):
    return subprocess.run(["readelf", "-S", "-W", program], check=True, capture_output=True, timeout=60).stdout


def install(prefix, *options):
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, *options], check=True,
                   capture_output=True, timeout=120)


class Install(unittest.TestCase):
    def test_plain_install_keeps_the_symbols(self):
        with tempfile.TemporaryDirectory() as prefix:
            install(prefix)
            self.assertIn(b" .symtab ", sections(os.path.join(prefix, "bin/orvantis")))

    def test_installed_program_runs_from_its_prefix(self):
        with tempfile.TemporaryDirectory() as prefix, tempfile.TemporaryDirectory() as work:
            install(prefix, "--strip")
            with open(MANPAGE, "rb") as f:
                manual = f.read()
            self.assertEqual(gzip_member(os.path.join(prefix, "share/man/man1/orvantis.1.gz")), manual)
            documents = os.path.join(prefix, "share/doc/orvantis")
            self.assertTrue(gzip_member(os.path.join(documents, "changelog.gz")).startswith(b"orvantis ("))
            with open(os.path.join(documents, "copyright"), "rb") as f:
                self.assertTrue(f.read().startswith(b"Format: https://www.debian.org/doc/packaging-manuals/"))
            # lintian's override is the Debian package's alone.
            self.assertFalse(os.path.exists(os.path.join(prefix, "share/lintian")))

            program = os.path.join(prefix, "bin/orvantis")
            for unneeded in (b" .symtab ", b" .comment ", b" .note "):
                self.assertNotIn(unneeded, sections(program))
            done = subprocess.run([program], cwd=work, input=b"a\nb\nc\n",
                                  capture_output=True, timeout=60)
            self.assertEqual(done.stderr, b"")
            self.assertEqual(done.returncode, 0)
            with open(os.path.join(work, "test.tbl"), "rb") as f:
                self.assertEqual(f.read(), expected.table(b"a", b"b", b"c"))


if __name__ == "__main__":
    unittest.main()
