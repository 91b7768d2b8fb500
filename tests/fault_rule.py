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

import re

import expected

# What the sweeps start from, so that a silent loss shows.
EARLIER_ANSWERS = (b"earlier 1", b"earlier 2", b"earlier 3")
EARLIER_TABLE = expected.table(*EARLIER_ANSWERS)
ANSWERS = (b"a", b"b", b"c")
ANSWER_INPUT = b"a\nb\nc\n"

ERROR_LINE = re.compile(rb"orvantis: (cannot create test\.tbl|cannot write test\.tbl|cannot close test\.tbl|"
                        rb"cannot read standard input): ([^\r\n]+)\r?\n")


def problem(status, stderr, table_bytes, reasons, in_loader=False):
    """None where the outcome keeps the promise, or else what is wrong with
    it. `reasons` are the texts the system gives for the injected failure;
    `in_loader`, whether it failed the loader, before the program ran."""
    if status == 0:
        if stderr:
            return f"0 with a message: {stderr!r}"
        if table_bytes != expected.table(*ANSWERS):
            return f"0 over a wrong file: {table_bytes!r}"
        return None
    if status == 255:
        match = ERROR_LINE.fullmatch(stderr)
        if not match:
            return f"255 without one line that names what failed: {stderr!r}"
        if match.group(2) not in reasons:
            return f"255 with the reason {match.group(2)!r}, not the system's ({reasons!r})"
        if match.group(1) == b"cannot create test.tbl" and table_bytes != EARLIER_TABLE:
            return f"a refused create lost the earlier file: {table_bytes!r}"
        if table_bytes != EARLIER_TABLE and (table_bytes is None or not expected.table(*ANSWERS).startswith(table_bytes)):
            return f"255 over a file that is neither the earlier one nor what was written: {table_bytes!r}"
        return None
    if in_loader and table_bytes == EARLIER_TABLE:
        return None
    return f"ended with status {status}: {stderr!r}, the file {table_bytes!r}"
