"""Zips the source tree, as the FreeDOS package carries it (SOURCES.ZIP),
so that two builds of one version give the same bytes: names sorted, one
time for every entry (SOURCE_DATE_EPOCH's, or else the release's date),
and no owner or mode but a plain file's.

Usage: source-zip.py OUTPUT SOURCE_DIRECTORY RELEASE_DATE (YYYY-MM-DD)
"""

import os
import sys
import time
import zipfile

# What a build or a run leaves in the tree, which is not its source.
SKIPPED_FOLDERS = {".git", "__pycache__", "build", "release"}
SKIPPED_FILES = {"test.tbl"}


def sources(root):
    for folder, folders, files in os.walk(root):
        folders[:] = [name for name in folders if name not in SKIPPED_FOLDERS and not name.startswith("build-")]
        for name in files:
            if name not in SKIPPED_FILES:
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def main():
    output, root, release_date = sys.argv[1:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    stamp = time.gmtime(int(epoch)) if epoch else time.strptime(release_date, "%Y-%m-%d")
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in sorted(sources(root)):
            entry = zipfile.ZipInfo("orvantis/" + name, date_time=tuple(stamp[:6]))
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            with open(os.path.join(root, name), "rb") as f:
                archive.writestr(entry, f.read())


if __name__ == "__main__":
    main()
