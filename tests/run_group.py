"""Runs one group of Python cases, a unittest class, as CTest runs it:

    run_group.py MODULE CLASS    (from the module's folder)
    run_group.py --list FILE     (the classes of FILE that hold cases)

A group whose every case was skipped exits with 77, which CTest shows as
skipped; each case's reason is printed. The classes are found in the
module's source, so that a new one runs without being listed anywhere.
"""

import ast
import os
import sys
import unittest

SKIPPED = 77


def groups(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and any(
                isinstance(item, ast.FunctionDef) and item.name.startswith("test_") for item in node.body):
            yield node.name


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--list":
        print(";".join(groups(sys.argv[2])), end="")
        return 0
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    module, group = sys.argv[1], sys.argv[2]
    sys.path.insert(0, os.getcwd())  # the module's folder, as `python3 -m unittest` has it
    suite = unittest.defaultTestLoader.loadTestsFromName(f"{module}.{group}")
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
