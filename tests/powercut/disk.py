"""A disk that loses, at a power cut, every write that was not flushed:
an NBD server (the newstyle protocol, as QEMU's own NBD client speaks it)
over a Unix socket, for the power-cut cases (test_powercut.py).

A write is held apart from the disk until a flush (or the write's own FUA
flag) makes it durable, as a drive's cache holds it; each flush is kept as
a step, so that the durable disk can be rebuilt as it was at any flush
point (`write_durable`). The image itself is only read: what was written
is kept by sector.
"""

import os
import socket
import struct
import subprocess
import threading

SECTOR = 512
OPTION_MAGIC = 0x49484156454F5054  # "IHAVEOPT"
REPLY_MAGIC = 0x3E889045565A9
REQUEST_MAGIC = 0x25609513
SIMPLE_REPLY_MAGIC = 0x67446698
FLAG_FIXED_NEWSTYLE, FLAG_NO_ZEROES = 1, 2
OPT_EXPORT_NAME, OPT_ABORT, OPT_GO = 1, 2, 7
REP_ACK, REP_INFO, REP_ERR_UNSUP = 1, 3, 0x80000001
INFO_EXPORT = 0
# The export can flush, and takes FUA; nothing else (no trim, no zeroes).
TRANSMISSION_FLAGS = 0x1 | 0x4 | 0x8
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH = 0, 1, 2, 3
CMD_FLAG_FUA = 1
EINVAL = 22


def receive(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


class Disk:
    """The disk image `image` (a file, left as it is), served at the socket
    `path` to one client at a time until `close`."""

    def __init__(self, image, path):
        self.image = image
        self.base = os.open(image, os.O_RDONLY)
        self.size = os.fstat(self.base).st_size
        self.durable = {}  # sector: its bytes, written and flushed
        self.held = {}  # sector: its bytes, written but not flushed
        self.steps = []  # each flush's sectors, in order
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(path)
        self.listener.listen(1)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        """The power cut: what was held apart is lost."""
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes an accept that no client came to
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            self.held = {}
        self.thread.join(60)
        os.close(self.base)

    def flush_count(self):
        with self.lock:
            return len(self.steps)

    def write_durable(self, step_count, path):
        """The durable disk after the first `step_count` flushes, as the
        image `path`."""
        subprocess.run(["cp", "--sparse=always", self.image, path], check=True, timeout=600)
        with self.lock:
            steps = self.steps[:step_count]
        image = os.open(path, os.O_WRONLY)
        try:
            for step in steps:
                for sector, data in step.items():
                    os.pwrite(image, data, sector * SECTOR)
        finally:
            os.close(image)

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return  # closed before a client came
        with connection:
            try:
                if self.handshake(connection):
                    self.transmit(connection)
            except (EOFError, OSError):
                pass  # the client went, as at the cut

    def handshake(self, connection):
        connection.sendall(b"NBDMAGIC" + struct.pack(">QH", OPTION_MAGIC, FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES))
        client_flags, = struct.unpack(">I", receive(connection, 4))
        while True:
            magic, option, length = struct.unpack(">QII", receive(connection, 16))
            receive(connection, length)  # the option's data, which no option here needs
            if magic != OPTION_MAGIC or option == OPT_ABORT:
                return False
            if option == OPT_EXPORT_NAME:
                zeroes = b"" if client_flags & FLAG_NO_ZEROES else bytes(124)
                connection.sendall(struct.pack(">QH", self.size, TRANSMISSION_FLAGS) + zeroes)
                return True
            if option == OPT_GO:
                info = struct.pack(">HQH", INFO_EXPORT, self.size, TRANSMISSION_FLAGS)
                connection.sendall(struct.pack(">QIII", REPLY_MAGIC, option, REP_INFO, len(info)) + info)
                connection.sendall(struct.pack(">QIII", REPLY_MAGIC, option, REP_ACK, 0))
                return True
            connection.sendall(struct.pack(">QIII", REPLY_MAGIC, option, REP_ERR_UNSUP, 0))

    def transmit(self, connection):
        while True:
            magic, flags, kind, handle, offset, length = struct.unpack(">IHHQQI", receive(connection, 28))
            if magic != REQUEST_MAGIC or kind == CMD_DISC:
                return
            data = receive(connection, length) if kind == CMD_WRITE else b""
            error, reply = 0, b""
            if offset + length > self.size or offset % SECTOR or length % SECTOR:
                error = EINVAL
            elif kind == CMD_READ:
                reply = self.read(offset, length)
            elif kind == CMD_WRITE:
                self.write(offset, data, flags & CMD_FLAG_FUA)
            elif kind == CMD_FLUSH:
                self.flush()
            else:
                error = EINVAL
            connection.sendall(struct.pack(">IIQ", SIMPLE_REPLY_MAGIC, error, handle) + (b"" if error else reply))

    def read(self, offset, length):
        data = bytearray(os.pread(self.base, length, offset))
        with self.lock:
            for sector in range(offset // SECTOR, (offset + length) // SECTOR):
                written = self.held.get(sector) or self.durable.get(sector)
                if written:
                    at = sector * SECTOR - offset
                    data[at:at + SECTOR] = written
        return bytes(data)

    def write(self, offset, data, fua):
        with self.lock:
            written = {offset // SECTOR + i: data[i * SECTOR:(i + 1) * SECTOR] for i in range(len(data) // SECTOR)}
            self.held.update(written)
        if fua:  # durable at once, as its own step
            with self.lock:
                for sector in written:
                    del self.held[sector]
            self.apply(written)

    def flush(self):
        with self.lock:
            held, self.held = self.held, {}
        self.apply(held)

    def apply(self, sectors):
        if not sectors:
            return  # the durable disk is as it was
        with self.lock:
            self.durable.update(sectors)
            self.steps.append(dict(sectors))
