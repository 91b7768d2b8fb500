"""Deadlines in a machine's own time, for the tests that wait on an
emulator: its time advances only as it runs, so that a host slowed by load
or given few cores slows it as much, and load alone cannot pass the
deadline. Where the machine's time stops altogether (a machine that no
longer runs at all), the deadline ends too after WALL_LIMIT_FACTOR times
as long in wall time: a limit that only a true hang reaches.
"""

import os
import time

WALL_LIMIT_FACTOR = 10


class Deadline:
    """A deadline `seconds` ahead on the machine time that `clock()` gives."""

    def __init__(self, clock, seconds):
        self.clock = clock
        self.seconds = seconds
        self.start = clock()
        self.wall_limit = time.monotonic() + seconds * WALL_LIMIT_FACTOR

    def passed(self):
        return self.clock() - self.start > self.seconds or time.monotonic() > self.wall_limit


def processor_seconds(pid):
    """The user and system time that the process `pid` has had: the time of
    an emulator that runs as fast as it may."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
