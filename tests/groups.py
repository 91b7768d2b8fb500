"""Where a group of cases (a unittest class) applies. A group that cannot
apply to the build under test (another platform's, or one that needs what
the machine cannot do) is marked, and run_group.py leaves it out of the
groups that CTest registers: what CTest shows as skipped is then only what
a missing tool or image leaves out, whose reason the group's output names.
"""

import unittest


def applies_where(condition, where):
    """A decorator: the group, or the case, applies only where `condition`
    holds, which `where` says ("to the POSIX programs"). A group marked so
    is skipped if it is run all the same; a case is skipped."""
    def mark(target):
        if condition:
            return target
        if isinstance(target, type):
            target.not_applicable = where
        return unittest.skip(f"applies only {where}")(target)
    return mark
