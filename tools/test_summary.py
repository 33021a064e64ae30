#!/usr/bin/env python3
"""The end of `make test`: one short summary over the test trees' ctest results (junit.xml).

Usage: test_summary.py BUILD_DIR...

Counts the unit tests, the ROM table's rows (passing, and failing as the table expects, apart),
what was skipped and why, and names what failed. The last line is "N passed, N failed, N skipped".
Exits 1 when a test failed or a tree has no results (its build stopped before the tests).
"""
import collections
import os
import sys
import xml.etree.ElementTree as ElementTree

LABELS = {
    "test": "unit tests (ASan, UBSan)",
    "tsan": "threads (ThreadSanitizer)",
    "fuzz": "fuzz smoke runs",
}
ROM_ROW_PREFIX = "roms.Roms/RomSuite."
# What the ROM suite prints for a row that failed the way the table says it must.
EXPECTED_FAILURE_MARK = "[  XFAIL   ]"


class Tally:
    def __init__(self):
        self.passed = self.failed = self.skipped = 0

    def text(self, passed="passed"):
        return f"{self.passed} {passed}, {self.failed} failed, {self.skipped} skipped"


def skip_reason(output):
    """The message after gtest's "Skipped" line, or the output's last line."""
    lines = [line.strip() for line in output.splitlines()]
    for at, line in enumerate(lines):
        if line.endswith(": Skipped") or line == "Skipped":
            message = []
            for following in lines[at + 1 :]:
                if not following or following.startswith("[  SKIPPED ]"):
                    break
                message.append(following)
            if message:
                return " ".join(message)
    useful = [line for line in lines if line]
    return useful[-1] if useful else "no reason given"


def read_tree(directory):
    """(name, status, output) of every test in the tree, or None without results."""
    path = os.path.join(directory, "junit.xml")
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    tests = []
    for case in root.iter("testcase"):
        output = case.findtext("system-out") or ""
        status = case.get("status", "fail")
        if case.find("failure") is not None:
            status = "fail"
        tests.append((case.get("name", "?"), status, output))
    return tests


def main(directories):
    total = Tally()
    rows = Tally()
    expected_failures = 0
    reasons = collections.Counter()
    failures = []
    lines = []
    for directory in directories:
        name = os.path.basename(os.path.normpath(directory))
        label = f"{LABELS[name]} ({directory})" if name in LABELS else directory
        tests = read_tree(directory)
        if tests is None:
            lines.append(f"  {label:<42} no results: its stage stopped before the tests")
            failures.append(f"{directory}: no results")
            total.failed += 1
            continue
        tree = Tally()
        for name, status, output in tests:
            tally = rows if name.startswith(ROM_ROW_PREFIX) else tree
            if status == "run":
                tally.passed += 1
                total.passed += 1
                if tally is rows and EXPECTED_FAILURE_MARK in output:
                    expected_failures += 1
            elif status in ("notrun", "disabled"):
                tally.skipped += 1
                total.skipped += 1
                reasons[skip_reason(output)] += 1
            else:
                tally.failed += 1
                total.failed += 1
                failures.append(f"{name} ({directory})")
        lines.append(f"  {label:<42} {tree.text()}")
    if rows.passed or rows.failed or rows.skipped:
        rows.passed -= expected_failures
        lines.append(
            f"  {'ROM table rows':<42} {rows.passed} pass, {expected_failures} fail as the table expects, "
            f"{rows.failed} failed, {rows.skipped} skipped"
        )

    print()
    print("Test summary")
    print("\n".join(lines))
    if reasons:
        print("  skipped, by reason:")
        for reason, count in sorted(reasons.items(), key=lambda item: (-item[1], item[0])):
            print(f"    {count:5}  {reason}")
    if failures:
        print("  failed:")
        for failure in failures:
            print(f"    {failure}")
    print(f"{total.passed} passed, {total.failed} failed, {total.skipped} skipped")
    return 1 if total.failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
