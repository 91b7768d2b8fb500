#!/usr/bin/env python3
"""A mutation run: changes each line with logic in the portable code and the
POSIX platform in turn, in small ways that still compile (a comparison
flipped, a constant off by one, a logical operator swapped, a statement
deleted, one errno value for another), builds the Linux program and its
tests with each change, and runs them; a change that no test fails
survives. Not a test of its own (it takes about 20 minutes): its figures,
and what each survivor means, are in doc/DEVELOPING.md.

    bench/mutate.py [--jobs N] [--revision REV] [FILE...]

Each job works in a git worktree of REV (HEAD by default) of its own,
under a temporary folder, with its own build of the linux preset; the tree
of the caller is not touched. Prints each survivor, then the counts.
"""

import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = ["src/answer.cpp", "src/table_file.cpp", "src/dialogue.cpp", "src/platform_posix.cpp", "src/text_rule.h",
         "src/text_rule.cpp"]
# What a build, one group of tests and all of them may take: a group
# takes at most 3 seconds, and one that a change makes loop for ever
# fails at its timeout.
BUILD_TIMEOUT = 300
GROUP_TIMEOUT = 30
TEST_TIMEOUT = 600
# Groups that need more than the Linux build has, or that only time.
EXCLUDED_TESTS = "Memcheck"

# Each operator: a pattern and what each match becomes.
COMPARISONS = {"<=": "<", ">=": ">", "==": "!=", "!=": "==", "<": "<=", ">": ">="}
LOGICAL = {"&&": "||", "||": "&&"}
ERRNO_SWAPS = {"EINTR": "EAGAIN", "EAGAIN": "EINTR", "EWOULDBLOCK": "EINTR", "EINVAL": "ENOTSUP",
               "ENOTSUP": "EINVAL", "EROFS": "EINVAL", "ENOENT": "EEXIST", "EEXIST": "ENOENT", "EIO": "ENOSPC"}
OPERATOR = re.compile(r"<=|>=|==|!=|&&|\|\||(?<![<>-])[<>](?![<>=])")
NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.])")
ERRNO = re.compile(r"\b(" + "|".join(ERRNO_SWAPS) + r")\b")
STATEMENT = re.compile(r"^\s+[^\s{}#/].*;\s*$")


def code_spans(line):
    """The parts of `line` outside strings, characters and comments."""
    spans, start, quote, at = [], 0, None, 0
    while at < len(line):
        character = line[at]
        if quote:
            if character == "\\":
                at += 1
            elif character == quote:
                quote, start = None, at + 1
        elif line.startswith("//", at):
            break
        elif character in "\"'":
            spans.append((start, at))
            quote = character
        at += 1
    if not quote:
        spans.append((start, at))
    return spans


def mutants(path, lines):
    """(line number, description, new text) for each change of `lines`."""
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if not stripped or stripped.startswith(("//", "#", "*")):
            continue
        for start, end in code_spans(line):
            part = line[start:end]
            for match in OPERATOR.finditer(part):
                token = match.group(0)
                # < and > of casts and templates are not comparisons.
                if token in "<>" and re.search(r"(_cast|template|vector|array)\s*$", part[:match.start()]):
                    continue
                replacement = COMPARISONS.get(token) or LOGICAL.get(token)
                at = start + match.start()
                yield number, f"{token} -> {replacement}", line[:at] + replacement + line[at + len(token):]
            for match in NUMBER.finditer(part):
                value = int(match.group(1))
                for changed in {value + 1, value - 1} - {-1}:
                    at = start + match.start()
                    yield number, f"{value} -> {changed}", line[:at] + str(changed) + line[at + len(match.group(1)):]
            for match in ERRNO.finditer(part):
                at = start + match.start()
                replacement = ERRNO_SWAPS[match.group(1)]
                yield number, f"{match.group(1)} -> {replacement}", line[:at] + replacement + line[match.end() + start:]
        if STATEMENT.match(line) and not re.match(r"\s*(return\b|const\b|static\b|extern\b|typedef\b|using\b)", line):
            yield number, "statement deleted", re.match(r"\s*", line).group(0) + ";\n"


class Worker:
    """A worktree of `revision` in `folder`, with its build configured."""

    def __init__(self, folder, revision):
        self.folder = folder
        subprocess.run(["git", "-C", ROOT, "worktree", "add", "--detach", folder, revision], check=True,
                       capture_output=True)
        subprocess.run(["cmake", "--preset", "linux"], cwd=folder, check=True, capture_output=True)
        subprocess.run(["cmake", "--build", "build-linux"], cwd=folder, check=True, capture_output=True,
                       timeout=BUILD_TIMEOUT)

    def caught(self, path, text):
        """Whether the tests fail with `path` holding `text`; None where it
        does not compile."""
        target = os.path.join(self.folder, path)
        with open(target, encoding="utf-8") as f:
            original = f.read()
        try:
            with open(target, "w", encoding="utf-8") as f:
                f.write(text)
            try:
                built = subprocess.run(["cmake", "--build", "build-linux"], cwd=self.folder, capture_output=True,
                                       timeout=BUILD_TIMEOUT)
            except subprocess.TimeoutExpired:
                return None
            if built.returncode != 0:
                return None
            # In a session of its own, whose every process goes at the end:
            # a program that a change makes loop outlives the test that
            # timed out over it.
            tests = subprocess.Popen(["ctest", "--test-dir", "build-linux", "-j", "3", "--stop-on-failure",
                                      "--timeout", str(GROUP_TIMEOUT), "-E", EXCLUDED_TESTS], cwd=self.folder,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                return tests.wait(timeout=TEST_TIMEOUT) != 0
            except subprocess.TimeoutExpired:
                return True
            finally:
                try:
                    os.killpg(tests.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                tests.wait()
                # Some cases start the program in a session of its own.
                subprocess.run(["pkill", "-KILL", "-f", f"^{re.escape(self.folder)}/"], capture_output=True)
        finally:
            with open(target, "w", encoding="utf-8") as f:
                f.write(original)

    def remove(self):
        subprocess.run(["git", "-C", ROOT, "worktree", "remove", "--force", self.folder], capture_output=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 3))
    parser.add_argument("--revision", default="HEAD")
    parser.add_argument("files", nargs="*", default=FILES)
    options = parser.parse_args()

    work = []
    for path in options.files:
        source = subprocess.run(["git", "-C", ROOT, "show", f"{options.revision}:{path}"], check=True,
                                capture_output=True, text=True).stdout
        lines = source.splitlines(keepends=True)
        for number, description, new_line in mutants(path, lines):
            text = "".join(lines[:number - 1]) + new_line + "".join(lines[number:])
            work.append((path, number, description, text))
    print(f"mutate: {len(work)} changes of {len(options.files)} files at {options.revision}", flush=True)

    with tempfile.TemporaryDirectory(prefix="mutate-") as scratch:
        workers = concurrent.futures.ThreadPoolExecutor(options.jobs).map(
            lambda n: Worker(os.path.join(scratch, f"w{n}"), options.revision), range(options.jobs))
        workers = list(workers)
        free = list(workers)
        results = []
        try:
            def run_one(item):
                worker = free.pop()
                try:
                    return item, worker.caught(item[0], item[3])
                finally:
                    free.append(worker)

            with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
                for item, caught in pool.map(run_one, work):
                    results.append((item, caught))
                    if caught is False:
                        print(f"survived: {item[0]}:{item[1]}: {item[2]}", flush=True)
        finally:
            for worker in workers:
                worker.remove()

    compiled = [caught for _, caught in results if caught is not None]
    caught = sum(compiled)
    print(f"mutate: {len(compiled)} of {len(results)} changes compile; the tests catch {caught} "
          f"({100 * caught // max(1, len(compiled))} %), and {len(compiled) - caught} survive")
    return 0


if __name__ == "__main__":
    sys.exit(main())
