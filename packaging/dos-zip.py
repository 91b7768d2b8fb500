"""The zips of the DOS packages: the FreeDOS package, its source
(SOURCES.ZIP) and SvarDOS's package, so that two builds of one version
give the same bytes and every DOS unzipper reads them. Names are sorted,
every entry has one time (SOURCE_DATE_EPOCH's, or else the release's date)
and a plain file's mode and no owner, and each entry's sizes are in its
local header, with no data descriptor after its data: FDINST and FDNPKG
walk the local headers, and would land inside the data of an entry that
has one.

Usage: dos-zip.py source OUTPUT ROOT RELEASE_DATE    the project's source:
           the files that git tracks in ROOT (where ROOT is no git
           checkout, the files in it but for builds)
       dos-zip.py package OUTPUT FOLDER RELEASE_DATE  every folder and
           file in FOLDER, the FreeDOS package's staged files
       dos-zip.py svardos OUTPUT FOLDER RELEASE_DATE  SvarDOS's package
           (OUTPUT ends in .svp) of the same staged files, and beside it
           its source (OUTPUT with .zip in place of .svp)
(RELEASE_DATE as YYYY-MM-DD)
"""

import os
import subprocess
import sys
import time
import zipfile

# What a build or a run leaves in a tree that is no git checkout.
SKIPPED_FOLDERS = {".git", "__pycache__", "build", "release"}
SKIPPED_FILES = {"test.tbl"}


def tracked_files(root):
    """The files that git tracks in `root` and that are there, or None
    where `root` is no git checkout."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True)
    # .git is a folder, or in a worktree a file that names one.
    if listed.returncode != 0 or not os.path.exists(os.path.join(root, ".git")):
        return None
    names = [name for name in listed.stdout.decode().split("\0") if name]
    return [name for name in names if os.path.isfile(os.path.join(root, name))]


def tree_files(root):
    for folder, folders, files in os.walk(root):
        folders[:] = [name for name in folders if name not in SKIPPED_FOLDERS and not name.startswith("build-")]
        for name in files:
            if name not in SKIPPED_FILES:
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def staged_entries(folder):
    """Each folder (ending in "/") and file under `folder`."""
    for parent, folders, files in os.walk(folder):
        for name in folders:
            yield os.path.relpath(os.path.join(parent, name), folder).replace(os.sep, "/") + "/"
        for name in files:
            yield os.path.relpath(os.path.join(parent, name), folder).replace(os.sep, "/")


# SvarDOS's package of the FreeDOS package's staged files: a program that
# is not one of SvarDOS's own goes, with its texts, in PROGS\NAME\ (which
# PKG.CFG puts where the user wants), its entry in APPINFO, and its
# source in a zip beside the package.
SVARDOS_FILES = {"PROGS/ORVANTIS/ORVANTIS.COM": "BIN/ORVANTIS.COM",
                 "PROGS/ORVANTIS/README.TXT": "DOC/ORVANTIS/README.TXT",
                 "PROGS/ORVANTIS/LICENSE.TXT": "DOC/ORVANTIS/LICENSE.TXT"}
FREEDOS_ENTRY = "APPINFO/ORVANTIS.LSM"
FREEDOS_SOURCE = "SOURCE/ORVANTIS/SOURCES.ZIP"
# The FreeDOS entry's lines that SvarDOS's entry holds, as SvarDOS names
# them; the project has no web page for a "url:" line.
SVARDOS_ENTRY_LINES = {"Version:": "version:", "Description:": "description:"}


def write_zip(output, entries, stamp):
    """Writes a zip of `entries`, each a name (a folder's ends in "/") and
    its bytes."""
    # A seekable output: zipfile then writes each entry's sizes into its
    # local header, and sets no data descriptor flag.
    with open(output, "wb") as f, zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, data in sorted(entries.items()):
            entry = zipfile.ZipInfo(name, date_time=tuple(stamp[:6]))
            if name.endswith("/"):
                entry.external_attr = 0o755 << 16 | 0x10  # and DOS's directory attribute
                archive.writestr(entry, b"")
                continue
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            archive.writestr(entry, data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files_of(root, names, prefix=""):
    """The entries of the files (and folders) `names` in `root`."""
    return {prefix + name: b"" if name.endswith("/") else read(os.path.join(root, name)) for name in names}


def with_folders(entries):
    """`entries` and each folder that holds one of them, before it."""
    folders = {name[: at + 1]: b"" for name in entries for at, c in enumerate(name) if c == "/"}
    return {**folders, **entries}


def svardos_entry(freedos_entry):
    """SvarDOS's entry, from the FreeDOS package's."""
    lines = []
    for line in freedos_entry.decode().split("\r\n"):
        key, _, value = line.partition(" ")
        if key in SVARDOS_ENTRY_LINES:
            lines.append(f"{SVARDOS_ENTRY_LINES[key]} {value.strip()}\r\n")
    return "".join(lines).encode()


def write_svardos(output, folder, stamp):
    entries = {name: read(os.path.join(folder, staged)) for name, staged in SVARDOS_FILES.items()}
    entries[FREEDOS_ENTRY] = svardos_entry(read(os.path.join(folder, FREEDOS_ENTRY)))
    write_zip(output, with_folders(entries), stamp)
    with open(output[: -len(".svp")] + ".zip", "wb") as f:
        f.write(read(os.path.join(folder, FREEDOS_SOURCE)))


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("source", "package", "svardos") or \
            sys.argv[1] == "svardos" and not sys.argv[2].endswith(".svp"):
        sys.exit(__doc__.split("\n\n")[1])
    kind, output, root, release_date = sys.argv[1:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    stamp = time.gmtime(int(epoch)) if epoch else time.strptime(release_date, "%Y-%m-%d")
    if kind == "source":
        names = tracked_files(root)
        write_zip(output, files_of(root, names if names is not None else tree_files(root), "orvantis/"), stamp)
    elif kind == "package":
        write_zip(output, files_of(root, staged_entries(root)), stamp)
    else:
        write_svardos(output, root, stamp)


if __name__ == "__main__":
    main()
