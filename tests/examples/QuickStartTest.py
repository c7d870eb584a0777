#!/usr/bin/env python3
"""Runs the code block of the README's "Quick start: learn features" against
a fresh monitor, from the checkout as the README says, so that the README
cannot rot: it must end with status 0, print the scores twice alike and
report that the SQL features equal the engine's.

    QuickStartTest.py --bin-dir build-test/bin --source-dir .
"""

import argparse
import ast
import os
import re
import subprocess
import sys
import unittest

ARGS = None
RUN_TIMEOUT = 300  # seconds for the whole quick start


def quick_start_block(readme):
    """The first ```python block after the quick start's heading."""
    head = readme.index("## Quick start: learn features")
    match = re.compile(r"^```python\n(.*?)^```", re.S | re.M).search(readme,
                                                                      head)
    if match is None:
        raise AssertionError("README.md has no ```python block after its "
                             "quick start heading")
    return match.group(1)


class QuickStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from monitor_run import MonitorRun
        cls.run_ = MonitorRun(ARGS.bin_dir)

    @classmethod
    def tearDownClass(cls):
        left = cls.run_.stop()
        if left:
            raise AssertionError("processes left after the monitor stopped "
                                 "(killed now): %s" % left)

    def test_the_readme_quick_start_runs_and_its_sql_gives_the_features(self):
        with open(os.path.join(ARGS.source_dir, "README.md"),
                  encoding="utf-8") as f:
            code = quick_start_block(f.read())
        self.assertLess(len(code.splitlines()), 50, "keep it short")
        script = os.path.join(self.run_.root, "quickstart.py")
        with open(script, "w", encoding="utf-8") as f:
            f.write(code)
        # A checkout whose run/ is the test monitor's folder: the client
        # must find the monitor's (non-default) port in run/config.json.
        checkout = os.path.join(self.run_.root, "checkout")
        os.makedirs(checkout)
        for name in ("examples", "python"):
            os.symlink(os.path.join(ARGS.source_dir, name),
                       os.path.join(checkout, name))
        os.symlink(self.run_.root, os.path.join(checkout, "run"))
        self.assertNotEqual(self.run_.tcp_port, 1711)
        env = dict(os.environ, PYTHONPATH="python",
                   PYTHONDONTWRITEBYTECODE="1")
        env.pop("KELTO_MONITOR_PORT", None)
        result = subprocess.run(
            [sys.executable, script], cwd=checkout, env=env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, timeout=RUN_TIMEOUT)
        self.assertEqual(result.returncode, 0,
                         "stdout:\n%s\nstderr:\n%s\nmonitor:\n%s" %
                         (result.stdout, result.stderr, self.run_.stderr()))
        lines = result.stdout.splitlines()
        self.assertIn("SQL features equal the engine's: True", lines)
        scores = [ast.literal_eval(line.split(": ", 1)[1]) for line in lines
                  if line.startswith("scores")]
        self.assertEqual(len(scores), 2, result.stdout)
        self.assertEqual(scores[0], scores[1])
        self.assertEqual(sorted(scores[0]), ["accuracy", "auc",
                                             "cross_entropy"])
        # Features learned from the transactions beat guessing.
        self.assertGreater(scores[0]["auc"], 0.7)
        saved = os.path.join(self.run_.root, "projects", "quickstart",
                             "pipelines")
        self.assertEqual(len(os.listdir(saved)), 1)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.bin_dir = os.path.abspath(ARGS.bin_dir)
    ARGS.source_dir = os.path.abspath(ARGS.source_dir)
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(ARGS.source_dir, "python"))
    sys.path.insert(0, os.path.join(ARGS.source_dir, "tests", "python"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
