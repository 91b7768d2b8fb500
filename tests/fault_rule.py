"""The one rule that every run with a failed call is held to, on every
platform: the exit status is the program's promise.

A run ends in 0 only with the whole file and no message. Otherwise it ends
in 255 with one line that names what failed and gives the system's reason,
and the file is either the earlier one, untouched (always so where the
create was refused), or what this run wrote before the failure: the
start of its table.
A run whose failure came before the program's own code, in the system's
loader, may end otherwise, where it touched nothing. A crash, a hang or
any other outcome breaks the promise.
"""

import concurrent.futures
import os
import re

import expected

# What the sweeps start from, so that a silent loss shows.
EARLIER_ANSWERS = (b"earlier 1", b"earlier 2", b"earlier 3")
EARLIER_TABLE = expected.table(*EARLIER_ANSWERS)
ANSWERS = (b"a", b"b", b"c")
ANSWER_INPUT = b"a\nb\nc\n"

ERROR_LINE = re.compile(rb"orvantis: (cannot create test\.tbl|cannot write test\.tbl|cannot close test\.tbl|"
                        rb"cannot read standard input): ([^\r\n]+)\r?\n")


def problem(status, stderr, table_bytes, reasons, in_loader=False, made_again=False, may_have_lost=False,
            earlier=EARLIER_TABLE):
    """None where the outcome keeps the promise, or else what is wrong with
    it. `earlier` is the table that the run started from (None for none);
    `reasons` are the texts the system gives for the injected failure;
    `in_loader`, whether it failed the loader, before the program ran;
    `made_again`, whether the program makes the failed call again (an
    interrupted one) or goes on past it, and so must end in 0;
    `may_have_lost`, whether the failed call (a sync, a close) may have
    lost the lines on the way to the disk, and so must not."""
    if made_again and status != 0:
        return f"ended with {status}, though the call is to be made again: {stderr!r}"
    if status == 0:
        if stderr:
            return f"0 with a message: {stderr!r}"
        if table_bytes != expected.table(*ANSWERS):
            return f"0 over a wrong file: {table_bytes!r}"
        if may_have_lost:
            return "0, though the lines may not be on the disk"
        return None
    if status == 255:
        match = ERROR_LINE.fullmatch(stderr)
        if not match:
            return f"255 without one line that names what failed: {stderr!r}"
        if match.group(2) not in reasons:
            return f"255 with the reason {match.group(2)!r}, not the system's ({reasons!r})"
        # A refused create leaves the earlier file, or where there was
        # none, at most the empty one that it made.
        if match.group(1) == b"cannot create test.tbl" and table_bytes != earlier and (earlier, table_bytes) != (None, b""):
            return f"a refused create lost the earlier file: {table_bytes!r}"
        if table_bytes != earlier and (table_bytes is None or not expected.table(*ANSWERS).startswith(table_bytes)):
            return f"255 over a file that is neither the earlier one nor what was written: {table_bytes!r}"
        return None
    if in_loader and table_bytes == earlier:
        return None
    return f"ended with status {status}: {stderr!r}, the file {table_bytes!r}"


def workers():
    """How many runs a case makes side by side: as many as the cores that
    the tests may use (ORVANTIS_TEST_JOBS, as tests/run-all has it, or
    else the cores this process may run on, which taskset limits)."""
    return int(os.environ.get("ORVANTIS_TEST_JOBS") or len(os.sched_getaffinity(0)))


def sweep(runs, run_once, judge, tries=1):
    """Runs `run_once(run)` for each of `runs` side by side, and gives a line
    for each whose outcome `judge(run, outcome)` finds wrong, with a count.
    With `tries` above 1, a wrong outcome is tried again, up to that many
    times in all, and counts only where every try is wrong: for a machine
    that now and then fails a run itself, where a fault of the program's
    repeats."""
    def found(run):
        for _ in range(tries):
            problem_found = judge(run, run_once(run))
            if problem_found is None:
                return None
        return problem_found

    with concurrent.futures.ThreadPoolExecutor(max_workers=workers()) as pool:
        wrong = [f"{run}: {problem_found}" for run, problem_found in zip(runs, pool.map(found, runs))
                 if problem_found]
    print(f"{len(runs)} runs, {len(runs) - len(wrong)} right")
    return wrong
