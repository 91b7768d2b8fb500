"""Deadlines in a machine's own time, for the tests that wait on an
emulator: its time advances only as it runs, so that a host slowed by load
or given few cores slows it as much, and load alone cannot pass the
deadline. Where the machine's time stops altogether (a machine that no
longer runs at all), the deadline ends too after WALL_LIMIT_FACTOR times
as long in wall time: a limit that only a true hang reaches.

Also the one way that the tests wait on a screen (ScreenWatch), a
machine's or a terminal's, on the clock that the caller names.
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


# How often a wait reads the screen again, in the host's seconds: soon at
# first, as most waits end within milliseconds, then less often.
FIRST_POLL_INTERVAL = 0.005
POLL_INTERVAL = 0.05


def poll_intervals(first=FIRST_POLL_INTERVAL):
    """The host's seconds that a wait sleeps before each next read, from
    `first` on."""
    interval = first
    while True:
        yield interval
        interval = min(2 * interval, POLL_INTERVAL)


class ScreenWatch:
    """Waits on a screen that `read()` gives, on the time that `clock()`
    gives: a machine's own (Machine.clock), or the host's
    (time.monotonic) for a program that runs at the host's pace. `show`
    turns a screen into the text that a failure shows, and `first_interval`
    is the first of poll_intervals."""

    def __init__(self, read, clock, show=repr, first_interval=FIRST_POLL_INTERVAL):
        self.read, self.clock, self.show = read, clock, show
        self.first_interval = first_interval

    def until(self, condition, what, timeout, settled, ended=lambda: False):
        """Waits until `condition(screen)` holds, and gives the screen. Fails
        at once where `ended()` held before the screen was read (a run that
        ended then has shown all it will), where the screen has stayed as
        it is for `settled` seconds (as at a prompt that is not the one
        awaited), and at `timeout` seconds."""
        deadline = Deadline(self.clock, timeout)
        last, still = None, None
        intervals = poll_intervals(self.first_interval)
        while True:
            was_ended = ended()
            screen = self.read()
            if condition(screen):
                return screen
            if screen != last:
                last, still = screen, Deadline(self.clock, settled)
            failure = ("the run ended" if was_ended else
                       f"the screen stayed as it was for {settled} s" if still.passed() else
                       "timed out" if deadline.passed() else None)
            if failure:
                raise AssertionError(f"{failure} before {what}; the screen holds:\n" + self.show(screen))
            time.sleep(next(intervals))

    def still_for(self, seconds, screen=None):
        """Waits until the screen has stayed as it is for `seconds`, and
        gives it."""
        screen = self.read() if screen is None else screen
        still = Deadline(self.clock, seconds)
        intervals = poll_intervals(self.first_interval)
        while not still.passed():
            time.sleep(next(intervals))
            now = self.read()
            if now != screen:
                screen, still = now, Deadline(self.clock, seconds)
        return screen

    def changes_within(self, seconds, screen, ended=lambda: False):
        """Whether the screen shows other than `screen`, or `ended()` holds,
        within `seconds`."""
        within = Deadline(self.clock, seconds)
        intervals = poll_intervals(self.first_interval)
        while not within.passed():
            if ended() or self.read() != screen:
                return True
            time.sleep(next(intervals))
        return False
