"""run-all's last lines: for each workflow that ran, how many groups of
cases passed, failed and were skipped, then the same for all of them, and
each skipped group with its reason, as its own output gives it (a group
that does not apply to a build is not registered there, so what is left
is what a missing tool or image leaves out).

Usage: summary.py LOG_FOLDER WORKFLOW...   (from the project's root)

Each workflow's output is LOG_FOLDER/WORKFLOW.log; its groups' outputs are
in build-WORKFLOW/Testing/Temporary/LastTest.log.
"""

import os
import re
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test +#\d+: (\S+) \.*\s*(?:\*\*\*)?(Passed|Skipped|Failed|Timeout|Not Run|Exception)",
                    re.M)
OUTPUT = re.compile(r"^\d+/\d+ Test: (\S+)\n(.*?)^<end of output>", re.M | re.S)
REASON = re.compile(r"^run_group: \S+ skipped: (.*)$", re.M)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def main():
    logs, workflows = sys.argv[1], sys.argv[2:]
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    skipped = []
    for workflow in workflows:
        results = dict(RESULT.findall(read(os.path.join(logs, f"{workflow}.log"))))
        outputs = dict(OUTPUT.findall(read(os.path.join(f"build-{workflow}", "Testing", "Temporary", "LastTest.log"))))
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        for test, result in sorted(results.items()):
            kind = {"Passed": "passed", "Skipped": "skipped"}.get(result, "failed")
            counts[kind] += 1
            if kind == "skipped":
                reason = REASON.search(outputs.get(test, ""))
                skipped.append(f"{workflow} {test}: {reason.group(1) if reason else 'no reason given'}")
        for kind in totals:
            totals[kind] += counts[kind]
        print(f"run-all: {workflow}: {sum(counts.values())} groups, {counts['passed']} passed, "
              f"{counts['failed']} failed, {counts['skipped']} skipped")
    print(f"run-all: in all {sum(totals.values())} groups, {totals['passed']} passed, {totals['failed']} failed, "
          f"{totals['skipped']} skipped")
    for line in skipped:
        print(f"run-all: skipped {line}")
    return 1 if totals["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
