#!/usr/bin/env python3
"""tools/test_summary.py over small ctest results: what it counts, how it groups the skips, its
last line and its exit status."""
import os
import subprocess
import sys
import tempfile
import unittest

SUMMARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "test_summary.py")


def case(name, status, output="", failure=False):
    inner = '<failure message="Failed"/>' if failure else ""
    if status == "notrun":
        inner = '<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>'
    return f'<testcase name="{name}" status="{status}">{inner}<system-out>{output}</system-out></testcase>'


def gtest_skip(message):
    return f"[ RUN      ] X.Y\n/src/x_test.cpp:12: Skipped\n{message}\n\n[  SKIPPED ] X.Y (0 ms)\n"


UNIT = [
    case("core.A.Passes", "run", "[       OK ] A.Passes"),
    case("core.A.Fails", "fail", "Expected equality", failure=True),
    case("core.B.NeedsRoms", "notrun", gtest_skip("public test ROM folder ../shared/testroms not found")),
    case("roms.Roms/RomSuite.BehavesAsListed/a_nes", "run", "[       OK ]"),
    case("roms.Roms/RomSuite.BehavesAsListed/b_nes", "run", "[  XFAIL   ] b.nes: no such rule\n[       OK ]"),
    case("roms.Roms/RomSuite.BehavesAsListed/c_nes", "notrun", gtest_skip("public test ROM folder ../shared/testroms not found")),
    case("tools.C.NoPython", "notrun", gtest_skip("python3 is not on PATH")),
]
FUZZ = [case("fuzz_smoke_a", "run"), case("fuzz_smoke_b", "run")]


class TestSummary(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def tree(self, name, cases):
        path = os.path.join(self.folder.name, name)
        os.makedirs(path)
        if cases is not None:
            with open(os.path.join(path, "junit.xml"), "w") as out:
                out.write('<?xml version="1.0"?><testsuite>' + "".join(cases) + "</testsuite>")
        return path

    def run_summary(self, *trees):
        done = subprocess.run([sys.executable, SUMMARY, *trees], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()

    def test_counts_rom_rows_apart_and_groups_the_skips(self):
        status, lines = self.run_summary(self.tree("test", UNIT), self.tree("fuzz", FUZZ))
        self.assertEqual(status, 1)
        self.assertEqual(lines[-1], "5 passed, 1 failed, 3 skipped")
        text = "\n".join(lines)
        self.assertRegex(text, r"unit tests \(ASan, UBSan\) \(\S+\) +1 passed, 1 failed, 2 skipped")
        self.assertRegex(text, r"fuzz smoke runs \(\S+\) +2 passed, 0 failed, 0 skipped")
        self.assertRegex(text, r"ROM table rows +1 pass, 1 fail as the table expects, 0 failed, 1 skipped")
        self.assertRegex(text, r"\n +2  public test ROM folder ../shared/testroms not found\n +1  python3 is not on PATH")
        self.assertRegex(text, r"failed:\n +core.A.Fails \(")

    def test_all_passing_exits_zero(self):
        status, lines = self.run_summary(self.tree("fuzz", FUZZ))
        self.assertEqual(status, 0)
        self.assertEqual(lines[-1], "2 passed, 0 failed, 0 skipped")
        self.assertNotIn("ROM table rows", "\n".join(lines))

    def test_a_tree_without_results_is_a_failure(self):
        status, lines = self.run_summary(self.tree("fuzz", FUZZ), self.tree("tsan", None))
        self.assertEqual(status, 1)
        self.assertIn("no results", "\n".join(lines))
        self.assertEqual(lines[-1], "2 passed, 1 failed, 0 skipped")


if __name__ == "__main__":
    unittest.main()
