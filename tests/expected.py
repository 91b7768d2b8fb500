"""What the program shows and writes, as every build has it, for the target
it runs on: "posix", "windows" or "dos". On the last two, the console
writes its line feeds as CR LF. Also the shared table of answer cases.
"""

import os
import re

INTRODUCTION_TEXT = (
    b"                 Orvantis \n\n"
    b'Your responses are placed in the file "TEST.TBL".  You can\n'
    b"read them back using the Calvorine's TABLE() command.\n\n"
)
PROMPTS_TEXT = [b"\n    VALUE1: ", b"    VALUE2: ", b"    VALUE3: "]


def prompt_row(number):
    """The row that the prompt for VALUE`number` begins, as typed at."""
    return PROMPTS_TEXT[number - 1].lstrip(b"\n")
# The rows that the introduction and the first prompt's line feed leave on
# a screen, before the first prompt's row.
SCREEN_LINES = (INTRODUCTION_TEXT + PROMPTS_TEXT[0]).split(b"\n")[:-1]
CLEAR_SCREEN = b"\x1b[H\x1b[2J"
CASES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "answer_cases.txt")


def console(text, target):
    """Console bytes as the target's text form writes `text`."""
    return text if target == "posix" else text.replace(b"\n", b"\r\n")


def introduction(target):
    return console(INTRODUCTION_TEXT, target)


def prompts(target):
    return [console(prompt, target) for prompt in PROMPTS_TEXT]


def dialogue(target):
    return introduction(target) + b"".join(prompts(target))


def table(*answers):
    """The table file's exact bytes for three answers."""
    lines = [b"Values to be read into Calvorine:"]
    lines += [b"VALUE%d:   " % number + answer for number, answer in enumerate(answers, 1)]
    return b"\r\n".join(lines) + b"\r\n\r\n"


def table_lines(answers):
    """What a run that stopped after `answers` leaves in the table file: the
    header and a value line for each of them."""
    lines = table(*answers, *[b""] * (3 - len(answers))).split(b"\r\n")[:1 + len(answers)]
    return b"".join(line + b"\r\n" for line in lines)


def error_line(what, reason, target):
    return console(b"orvantis: cannot %s test.tbl: %s\n" % (what, reason), target)


TOKEN = re.compile(r'\s*(?:"((?:[^"\\]|\\.)*)"|(\|))')
PIECE = re.compile(r"\\x([0-9a-fA-F]{2})|\\(.)|<(.)\*(\d+)>|(.)", re.S)
ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", "0": b"\0", "\\": b"\\", '"': b'"'}


def decode(text):
    out = []
    for hex_byte, escaped, repeated, count, plain in PIECE.findall(text):
        if hex_byte:
            out.append(bytes([int(hex_byte, 16)]))
        elif escaped:
            out.append(ESCAPES[escaped])
        elif repeated:
            out.append(repeated.encode() * int(count))
        else:
            out.append(plain.encode())
    return b"".join(out)


def answer_cases():
    """(name, input, answers, one-byte answers) for each case of the table."""
    cases = []
    with open(CASES_FILE, encoding="ascii") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            fields, position = [], 0
            while line[position:].strip():
                match = TOKEN.match(line, position)
                assert match, f"answer_cases.txt: cannot read {line!r}"
                fields.append("|" if match.group(2) else decode(match.group(1)))
                position = match.end()
            name, stdin, *answers = fields
            one_byte = answers[4:] if "|" in answers else answers[:3]
            assert len(answers[:3]) == 3 and len(one_byte) == 3, f"answer_cases.txt: {line!r}"
            cases.append((name.decode(), stdin, tuple(answers[:3]), tuple(one_byte)))
    return cases


def trimmed_row(row):
    """A row of a text screen as a test compares it: without trailing spaces
    (or the NULs of cells never written)."""
    return row.rstrip(b" \0")


def trimmed_rows(rows):
    """The rows of a whole text screen, each as trimmed_row has it, without
    the empty rows below the last one written."""
    rows = [trimmed_row(row) for row in rows]
    while rows and not rows[-1]:
        rows.pop()
    return rows


def dos_introduction():
    """The rows that the introduction leaves on a DOS text screen, without
    trailing spaces; an error line, or the first prompt's line feed, comes
    next."""
    return [trimmed_row(line) for line in SCREEN_LINES[:-1]]


def dos_screen(answers, typed=None):
    """The rows that a DOS text screen shows after the dialogue with
    `answers` typed at its prompts, or `typed` given as the prompts' rows
    themselves; trailing spaces are not kept, the title's included."""
    if typed is None:
        typed = [prompt_row(number) + answer for number, answer in enumerate(answers, 1)]
    return dos_introduction() + [b""] + [trimmed_row(row) for row in typed]


def write_plain_cases(path):
    """Writes the answer cases for the unit tests, in a form that needs no
    parser of its own: a line a case, its name, input, three answers and
    three one-byte answers in hex, separated by spaces, "-" for an empty
    field."""
    with open(path, "w", encoding="ascii") as f:
        for name, stdin, answers, one_byte in answer_cases():
            fields = [name.encode(), stdin, *answers, *one_byte]
            f.write(" ".join(field.hex() or "-" for field in fields) + "\n")


if __name__ == "__main__":
    import sys

    write_plain_cases(sys.argv[1])
