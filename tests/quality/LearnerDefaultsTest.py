#!/usr/bin/env python3
"""Each feature learner with only the client's defaults, on data whose
target is a known aggregate (planted.py): its best feature must follow the
target on held-out rows (r² above 0.9) in every case the learner's design
expresses.

    LearnerDefaultsTest.py --bin-dir build-test/bin --source-dir .

With --report it prints every learner's best r² and fit time per case
instead of checking, and --set Learner.key=value (repeatable) fits with
that value instead of the default.
"""

import argparse
import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
N_TRAIN = 300
N_TEST = 150
THRESHOLD = 0.9

# The cases a learner's defaults cannot express, and why. KiteSpan
# aggregates whole columns: a time window needs delta_t (whose scale no
# default can know) and a category's rows need n_most_frequent > 0; it has
# no conditions on numbers. Dravik and Vesko aggregate learned weights, so
# they can only sum or average; an average over the rows of a condition
# needs Dravik's allow_null_weights, and Vesko's weights are never null.
# COUNT DISTINCT is none of the default aggregations of KiteSpan and Quillan.
CANNOT = {
    ("KiteSpan", "sum7"): "a window needs delta_t",
    ("KiteSpan", "count_kind"): "conditions on a category need "
                                "n_most_frequent",
    ("KiteSpan", "avg_cond"): "no conditions on numbers",
    ("KiteSpan", "distinct_shops"): "COUNT DISTINCT is not a default "
                                    "aggregation",
    ("Quillan", "distinct_shops"): "COUNT DISTINCT is not a default "
                                   "aggregation",
    ("Dravik", "avg_cond"): "an average over a subset needs "
                            "allow_null_weights",
    ("Vesko", "avg_cond"): "an average over a subset needs null weights",
    ("Dravik", "distinct_shops"): "weights summed over rows count rows, "
                                  "not distinct values",
    ("Vesko", "distinct_shops"): "weights summed over rows count rows, "
                                 "not distinct values",
    ("Dravik", "max_v"): "weights are summed or averaged, never maximised",
    ("Vesko", "max_v"): "weights are summed or averaged, never maximised",
}

# Cases left to --report (a release build): with their defaults, Dravik and
# Vesko fit an inner ensemble for every tree of the snowflake, minutes under
# the sanitizers.
SLOW = {("Dravik", "two_hops"), ("Vesko", "two_hops")}

ARGS = None
RUN = None
ENGINE = None


def load(engine):
    import planted
    rows = planted.generate(N_TRAIN + N_TEST)
    population, trans, account, event = rows
    for target in planted.TARGETS:
        roles = planted.population_roles(target)
        engine.from_records("train_" + target, population[:N_TRAIN], **roles)
        engine.from_records("test_" + target, population[N_TRAIN:], **roles)
    engine.from_records("trans", trans, **planted.TRANS_ROLES)
    engine.from_records("account", account, **planted.ACCOUNT_ROLES)
    engine.from_records("event", event, **planted.EVENT_ROLES)
    return {t: [r[t] for r in population[N_TRAIN:]] for t in planted.TARGETS}


def learner(name, overrides):
    import kelto
    cls = getattr(kelto, name)
    keys = {}
    for item in overrides:
        owner, _, rest = item.partition(".")
        if owner == name:
            key, _, value = rest.partition("=")
            keys[key] = json.loads(value)
    return cls(**keys)


def best_r2(name, target, expected, overrides=()):
    """The best held-out r² of the learner's features and its fit time."""
    import kelto
    import planted
    model = planted.data_model(target)
    peripheral = [ENGINE.data_frame(n) for n in model.peripheral_names]
    pipe = kelto.Pipeline(model, feature_learners=[learner(name, overrides)])
    started = time.monotonic()
    pipe.fit(ENGINE.data_frame("train_" + target), peripheral, on_log=False)
    seconds = time.monotonic() - started
    rows = pipe.transform(ENGINE.data_frame("test_" + target), peripheral,
                          as_rows=True)
    best = 0.0
    for j in range(len(rows[0]) if rows else 0):
        best = max(best, planted.r_squared([r[j] for r in rows], expected))
    pipe.delete()
    return best, seconds


def setUpModule():
    global RUN, ENGINE, EXPECTED
    from monitor_run import MonitorRun
    import kelto
    RUN = MonitorRun(os.path.abspath(ARGS.bin_dir))
    try:
        ENGINE = kelto.connect("quality", port=RUN.tcp_port)
        EXPECTED = load(ENGINE)
    except BaseException:
        RUN.stop()
        raise


def tearDownModule():
    RUN.stop_checked()


LEARNERS = ("KiteSpan", "Quillan", "Dravik", "Vesko")


class LearnerDefaults(unittest.TestCase):

    def check(self, name):
        import planted
        for target in planted.TARGETS:
            if (name, target) in CANNOT or (name, target) in SLOW:
                continue
            with self.subTest(target=target):
                r2, seconds = best_r2(name, target, EXPECTED[target])
                print("  %s on %s: best r2 %.3f, fit %.1f s" % (
                    name, target, r2, seconds), file=sys.stderr, flush=True)
                self.assertGreater(r2, THRESHOLD, "%s on %s" % (name, target))

    def test_kitespan_with_its_defaults_finds_every_planted_signal(self):
        self.check("KiteSpan")

    def test_quillan_with_its_defaults_finds_every_planted_signal(self):
        self.check("Quillan")

    def test_dravik_with_its_defaults_finds_the_sums_and_counts(self):
        self.check("Dravik")

    def test_vesko_with_its_defaults_finds_the_sums_and_counts(self):
        self.check("Vesko")


def report():
    import planted
    setUpModule()
    try:
        print("%-9s %-15s %7s %7s" % ("learner", "target", "r2", "fit s"))
        for name in ARGS.learners or LEARNERS:
            for target in ARGS.targets or planted.TARGETS:
                r2, seconds = best_r2(name, target, EXPECTED[target],
                                      ARGS.set)
                mark = " (not in design)" if (name, target) in CANNOT else ""
                print("%-9s %-15s %7.3f %7.2f%s" % (name, target, r2,
                                                    seconds, mark),
                      flush=True)
    finally:
        tearDownModule()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--report", action="store_true")
    parser.add_argument("--set", action="append", default=[])
    parser.add_argument("--learners", nargs="*")
    parser.add_argument("--targets", nargs="*")
    ARGS, rest = parser.parse_known_args()
    sys.path[:0] = [os.path.join(ARGS.source_dir, "python"), HERE,
                    os.path.join(ARGS.source_dir, "tests", "python")]
    if ARGS.report:
        report()
        return
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
