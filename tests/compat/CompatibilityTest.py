#!/usr/bin/env python3
"""A project saved by an earlier release opens in this one: the bundle
compat.kelto (two frames, a fitted pipeline of each feature learner with
preprocessors, a hyperparameter search; made by make_bundle.py with the
build named in expected.json) is unpacked by a fresh monitor, and every
stored record must load and give the stored features, predictions and
scores to the bit.

    CompatibilityTest.py --bin-dir build-test/bin --source-dir .
"""

import argparse
import json
import math
import os
import struct
import sys
import unittest
import zipfile

ARGS = None
RUN = None
ENGINE = None
EXPECTED = None
HERE = os.path.dirname(os.path.abspath(__file__))


def setUpModule():
    global RUN, ENGINE, EXPECTED
    from monitor_run import MonitorRun
    import kelto
    with open(os.path.join(HERE, "expected.json")) as f:
        EXPECTED = json.load(f)
    RUN = MonitorRun(ARGS.bin_dir)
    try:
        monitor = kelto.Monitor("127.0.0.1", RUN.tcp_port, 120)
        replies = monitor.command("loadproject", {
            "bundle_": os.path.join(HERE, "compat.kelto"), "name_": "compat"})
        if replies[:1] != ["Success!"] or len(replies) != 2:
            raise AssertionError("loadproject: %s" % replies)
        ENGINE = kelto.Engine(int(replies[1]), timeout=120, project="compat",
                              monitor=monitor)
    except BaseException:
        RUN.stop()
        raise


def tearDownModule():
    RUN.stop_checked()


def bits(rows):
    """The rows with every float as its 64 bits, so that NaN equals NaN and
    0.0 differs from -0.0."""
    return [[struct.pack("<d", float(v)) for v in row] for row in rows]


def frames():
    return (ENGINE.load_data_frame("population"),
            [ENGINE.load_data_frame("peripheral")])


class BundleTest(unittest.TestCase):

    def test_the_saved_frames_load(self):
        pop, per = frames()
        self.assertEqual(pop.nrows, 90)
        self.assertGreater(per[0].nrows, 90)

    def test_every_stored_pipeline_gives_the_stored_numbers(self):
        import kelto
        pop, per = frames()
        for key, want in sorted(EXPECTED["pipelines"].items()):
            with self.subTest(pipeline=key):
                pipe = ENGINE.load_pipeline(want["name"])
                # The stored definition reads back as it was written.
                self.assertEqual(pipe.refresh()["obj"], want["definition"])
                self.assertEqual(kelto.Pipeline.from_json(
                    dict(want["definition"], name_=want["name"])).to_json(),
                    pipe.to_json())
                self.assertEqual(bits(pipe.transform(pop, per, as_rows=True)),
                                 bits(want["features"]))
                self.assertEqual(bits(pipe.predict(pop, per, as_rows=True)),
                                 bits(want["predictions"]))
                self.assertEqual(pipe.score(pop, per), want["scores"])

    def test_every_stored_pipeline_loads(self):
        """The search's pipelines too: every folder under pipelines/."""
        with zipfile.ZipFile(os.path.join(HERE, "compat.kelto")) as bundle:
            names = sorted({n.split("/")[2] for n in bundle.namelist()
                            if n.startswith("compat/pipelines/")})
        self.assertGreater(len(names), len(EXPECTED["pipelines"]))
        for name in names:
            with self.subTest(pipeline=name):
                self.assertEqual(ENGINE.load_pipeline(name).name, name)

    def test_every_definition_refits_to_features_of_the_same_shape(self):
        """A refit of each stored definition keeps the columns of the stored
        feature matrix (a population column with NULLs stays out of the
        predictors, as it did), and its in-sample fit is as good."""
        import kelto
        pop, per = frames()
        for key, want in sorted(EXPECTED["pipelines"].items()):
            with self.subTest(pipeline=key):
                definition = dict(want["definition"], name_="refit_" + key)
                pipe = kelto.Pipeline.from_json(definition)
                pipe.fit(pop, per, on_log=False)
                features = pipe.transform(pop, per, as_rows=True)
                self.assertEqual(len(features), len(want["features"]))
                self.assertEqual(len(features[0]), len(want["features"][0]))
                scores = pipe.score(pop, per)
                self.assertTrue(math.isfinite(scores["rsquared"]), scores)
                self.assertGreater(scores["rsquared"],
                                   want["scores"]["rsquared"] - 0.05)

    def test_the_stored_search_loads_with_its_evaluations(self):
        want = EXPECTED["search"]
        replies = ENGINE.command("Hyperopt.load", want["name"])
        self.assertEqual(replies, ["Success!"])
        replies = ENGINE.command("Hyperopt.refresh", want["name"])
        self.assertEqual(len(replies), 1, replies)
        record = json.loads(replies[0])
        self.assertEqual(record, want["record"])
        self.assertIn(want["name"], ENGINE.command("list_hyperopts")[1])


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
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2,
                            exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
