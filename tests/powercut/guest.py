#!/usr/bin/env python3
"""Makes the Linux guest of the power-cut cases in FOLDER: Debian's kernel
and busybox, taken from their packages (apt-get download and dpkg-deb -x,
never installed), and an initramfs of busybox, the kernel modules of the
disk and the file systems, the program under test and init (guest_init.sh).

Usage: guest.py FOLDER PROGRAM

FOLDER then holds vmlinux, the kernel uncompressed, which QEMU starts at
its PVH entry, and initramfs.cpio, uncompressed too: a guest in QEMU's
emulated processor took 2 of its 5 s of a boot to run the BIOS and
decompress them. The packages are kept there, so that a second call
downloads nothing, and unpacked only for the while the guest is made (the
kernel's modules take about 400 MB).
"""

import glob
import lzma
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KERNEL_PACKAGE = "linux-image-amd64"
# The disk's modules, and each file system's with what it needs: crc32c
# for the checksums of ext4, xfs and btrfs, code pages for vfat. A guest
# loads the disk's and its own file system's alone: btrfs's alone take
# half a second of a boot, measuring its checksums' speed.
DISK_MODULES = ["virtio_pci", "virtio_blk"]
FILE_SYSTEM_MODULES = {"ext4": ["crc32c_generic", "ext4"], "xfs": ["crc32c_generic", "xfs"],
                       "btrfs": ["crc32c_generic", "btrfs"], "vfat": ["vfat", "nls_cp437", "nls_ascii"],
                       "minix": ["minix"]}
# Debian's kernel for PCs is an xz stream inside its bzImage.
XZ_MAGIC = b"\xfd7zXZ\x00"


def download(folder, package):
    """The .deb of `package` in `folder`, downloaded once."""
    found = glob.glob(os.path.join(folder, f"{package}_*.deb"))
    if found:
        return found[0]
    command = ["apt-get", "download", "-q", package]
    if subprocess.run(command, cwd=folder, capture_output=True, timeout=600).returncode != 0:
        # A machine whose package lists are missing or old.
        subprocess.run(["apt-get", "update", "-qq"], check=True, capture_output=True, timeout=600)
        subprocess.run(command, cwd=folder, check=True, capture_output=True, timeout=600)
    return glob.glob(os.path.join(folder, f"{package}_*.deb"))[0]


def kernel_package():
    """The kernel's own package, which linux-image-amd64 depends on."""
    depends = subprocess.run(["apt-cache", "depends", KERNEL_PACKAGE], capture_output=True, text=True,
                             timeout=600).stdout
    if "Depends:" not in depends:
        subprocess.run(["apt-get", "update", "-qq"], check=True, capture_output=True, timeout=600)
        depends = subprocess.run(["apt-cache", "depends", KERNEL_PACKAGE], capture_output=True, text=True,
                                 timeout=600).stdout
    return re.search(r"Depends: (linux-image-\S+)", depends).group(1)


def module_depends(path):
    """The modules that the module at `path` needs, from its modinfo."""
    with open(path, "rb") as f:
        data = f.read()
    match = re.search(rb"\0depends=([^\0]*)\0", data)
    return [name.decode() for name in match.group(1).split(b",") if name] if match and match.group(1) else []


def modules_in_order(tree, names):
    """The files of the modules `names` and all they need, each after what
    it needs."""
    files = {os.path.basename(path)[:-len(".ko")].replace("-", "_"): path
             for path in glob.glob(os.path.join(tree, "kernel", "**", "*.ko"), recursive=True)}
    ordered = []

    def add(name):
        name = name.replace("-", "_")
        if name in ordered or name not in files:
            return  # built in, or there already
        for dependency in module_depends(files[name]):
            add(dependency)
        ordered.append(name)

    for name in names:
        add(name)
    return [files[name] for name in ordered]


def uncompressed_kernel(bzimage):
    """The kernel's ELF image, out of its bzImage."""
    with open(bzimage, "rb") as f:
        data = f.read()
    return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[data.index(XZ_MAGIC):])


def cpio_entry(name, mode, data=b""):
    """One entry of a newc cpio archive."""
    header = b"070701" + b"".join(b"%08X" % value for value in (
        0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
    entry = header + name.encode() + b"\0"
    entry += b"\0" * (-len(entry) % 4) + data
    return entry + b"\0" * (-len(entry) % 4)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    folder, program = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    packages = [download(folder, package) for package in (kernel_package(), "busybox-static")]
    with tempfile.TemporaryDirectory(dir=folder) as unpacked:
        for package in packages:
            subprocess.run(["dpkg-deb", "-x", package, unpacked], check=True, timeout=600)
        make_guest(folder, unpacked, program)


def make_guest(folder, unpacked, program):
    tree = glob.glob(os.path.join(unpacked, "lib", "modules", "*"))[0]
    bzimage = glob.glob(os.path.join(unpacked, "boot", "vmlinuz-*"))[0]
    write_new(os.path.join(folder, "vmlinux"), uncompressed_kernel(bzimage))

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    orders = {fs: modules_in_order(tree, DISK_MODULES + names) for fs, names in FILE_SYSTEM_MODULES.items()}
    modules = sorted({path for order in orders.values() for path in order})
    archive = b"".join([
        cpio_entry("bin", 0o40755), cpio_entry("dev", 0o40755), cpio_entry("proc", 0o40755),
        cpio_entry("mnt", 0o40755), cpio_entry("modules", 0o40755),
        cpio_entry("bin/busybox", 0o100755, read(os.path.join(unpacked, "bin", "busybox"))),
        cpio_entry("bin/sh", 0o120777, b"busybox"),
        cpio_entry("init", 0o100755, read(os.path.join(HERE, "guest_init.sh"))),
        cpio_entry("orvantis", 0o100755, read(program)),
        cpio_entry("modules/orders", 0o40755),
        *[cpio_entry(f"modules/orders/{fs}", 0o100644, listing(order)) for fs, order in orders.items()],
        *[cpio_entry("modules/" + os.path.basename(path), 0o100644, read(path)) for path in modules],
        cpio_entry("TRAILER!!!", 0),
    ])
    write_new(os.path.join(folder, "initramfs.cpio"), archive)


def listing(paths):
    """The names of the files `paths`, a line each."""
    return "".join(os.path.basename(path) + "\n" for path in paths).encode()


def write_new(path, data):
    """Writes `data` to `path` whole or not at all."""
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.rename(path + ".new", path)


if __name__ == "__main__":
    main()
