"""What the Windows test scripts share: failures gathered case by case, and
the exit status they end with (0 all passed, 1 a failure, SKIP when a tool
the script needs is absent)."""

import sys

SKIP = 77
failures = []


def fail(case, message):
    failures.append(f"{case}: {message}")
    print(f"FAIL {case}: {message}", file=sys.stderr)


def outcome():
    """The exit status after the cases, with its closing line."""
    if failures:
        print(f"{len(failures)} failures", file=sys.stderr)
        return 1
    print("all cases passed")
    return 0
