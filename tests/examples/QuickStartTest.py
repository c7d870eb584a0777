#!/usr/bin/env python3
"""Runs the code blocks of the README's quick starts against a fresh
monitor, from the checkout as the README says, so that the README cannot
rot. "Learn features" must end with status 0, print the scores twice alike
and report that the SQL features equal the engine's; "forecast a time
series" must end with status 0 and forecast 2015 better than yesterday's
value does.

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


def quick_start_block(readme, heading="## Quick start: learn features"):
    """The first ```python block after the quick start's heading."""
    head = readme.index(heading)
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
        cls.run_.stop_checked()

    def run_block(self, heading, name):
        """Runs the README's block under heading as the script name; returns
        its output lines."""
        with open(os.path.join(ARGS.source_dir, "README.md"),
                  encoding="utf-8") as f:
            code = quick_start_block(f.read(), heading)
        self.assertLess(len(code.splitlines()), 50, "keep it short")
        script = os.path.join(self.run_.root, name)
        with open(script, "w", encoding="utf-8") as f:
            f.write(code)
        # A checkout whose run/ is the test monitor's folder: the client
        # must find the monitor's (non-default) port in run/config.json.
        checkout = os.path.join(self.run_.root, "checkout")
        if not os.path.isdir(checkout):
            os.makedirs(checkout)
            for folder in ("examples", "python"):
                os.symlink(os.path.join(ARGS.source_dir, folder),
                           os.path.join(checkout, folder))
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
        return result

    def test_the_readme_forecast_beats_yesterdays_value_on_a_later_year(self):
        result = self.run_block("## Quick start: forecast a time series",
                                "forecast.py")
        lines = result.stdout.splitlines()
        self.assertIn("beats yesterday's value: True", lines, result.stdout)
        scores = [ast.literal_eval(line.split(": ", 1)[1]) for line in lines
                  if line.startswith("scores")]
        self.assertEqual(len(scores), 1, result.stdout)
        self.assertGreater(scores[0]["rsquared"], 0.8, result.stdout)

    def test_the_readme_quick_start_runs_and_its_sql_gives_the_features(self):
        result = self.run_block("## Quick start: learn features",
                                "quickstart.py")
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
