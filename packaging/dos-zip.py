"""The zips of the FreeDOS package: the package itself and its source
(SOURCES.ZIP), so that two builds of one version give the same bytes and
every DOS unzipper reads them. Names are sorted, every entry has one time
(SOURCE_DATE_EPOCH's, or else the release's date) and a plain file's mode
and no owner, and each entry's sizes are in its local header, with no data
descriptor after its data: FDINST and FDNPKG walk the local headers, and
would land inside the data of an entry that has one.

Usage: dos-zip.py source OUTPUT ROOT RELEASE_DATE    the project's source:
           the files that git tracks in ROOT (where ROOT is no git
           checkout, the files in it but for builds)
       dos-zip.py package OUTPUT FOLDER RELEASE_DATE  every folder and
           file in FOLDER, the package's staged files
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


def write_zip(output, root, names, prefix, stamp):
    # A seekable output: zipfile then writes each entry's sizes into its
    # local header, and sets no data descriptor flag.
    with open(output, "wb") as f, zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in sorted(names):
            entry = zipfile.ZipInfo(prefix + name, date_time=tuple(stamp[:6]))
            if name.endswith("/"):
                entry.external_attr = 0o755 << 16 | 0x10  # and DOS's directory attribute
                archive.writestr(entry, b"")
                continue
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            with open(os.path.join(root, name), "rb") as source:
                archive.writestr(entry, source.read())


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("source", "package"):
        sys.exit(__doc__.split("\n\n")[1])
    kind, output, root, release_date = sys.argv[1:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    stamp = time.gmtime(int(epoch)) if epoch else time.strptime(release_date, "%Y-%m-%d")
    if kind == "source":
        names = tracked_files(root)
        write_zip(output, root, names if names is not None else tree_files(root), "orvantis/", stamp)
    else:
        write_zip(output, root, staged_entries(root), "", stamp)


if __name__ == "__main__":
    main()
