"""run-all's last lines: for each workflow that ran, how many groups of
cases passed, failed and were skipped, then the same for all of them, and
each skipped group with its reason, as its own output gives it (a group
that does not apply to a build is not registered there, so what is left
is what a missing tool or image leaves out).

Usage: summary.py WORKFLOW...   (from the project's root)

Each workflow's results are CTest's JUnit file, build-WORKFLOW/junit.xml,
which the test presets have it write. A group that was not run (its
fixture failed, or the run stopped) counts as failed; one that CTest
skipped gives its reason in its output's line "run_group: ... skipped:".
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

REASON = re.compile(r"^run_group: \S+ skipped: (.*)$", re.M)


def results(workflow):
    """Each group of the workflow's last test run: its name, "passed",
    "failed" or "skipped", and its output."""
    path = os.path.join(f"build-{workflow}", "junit.xml")
    if not os.path.exists(path):
        return [("(no results)", "failed", f"{path} is missing: the workflow stopped before its tests")]
    groups = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        skipped = case.find("skipped")
        if case.get("status") == "run":
            kind = "passed"
        elif skipped is not None and skipped.get("message", "").startswith("SKIP_RETURN_CODE"):
            kind = "skipped"
        else:
            kind = "failed"
        groups.append((case.get("name"), kind, case.findtext("system-out") or ""))
    return groups


def main():
    workflows = sys.argv[1:]
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    skipped = []
    for workflow in workflows:
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        for name, kind, output in sorted(results(workflow)):
            counts[kind] += 1
            if kind == "skipped":
                reason = REASON.search(output)
                skipped.append(f"{workflow} {name}: {reason.group(1) if reason else 'no reason given'}")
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
