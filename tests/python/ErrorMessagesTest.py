#!/usr/bin/env python3
"""Mistakes a user makes with frames and pipelines are answered with what
went wrong in the user's own terms (the frames passed, the targets the
pipeline was fitted on) and what to do, before any work is done.

    ErrorMessagesTest.py --bin-dir build-test/bin --source-dir .
"""

import os
import signal
import unittest
import urllib.error
import urllib.request

ARGS = None
TOKEN = "error-messages-token"


def population_rows():
    keys = "abcdefabcdefabcd"
    return [{"id": k, "date": "2021-01-%02d 10:%02d:00" % (i % 9 + 1, i % 60),
             "y": float(i % 7)} for i, k in enumerate(keys * 4)]


def peripheral_rows():
    return [{"id": k, "ts": "2020-12-%02d 08:%02d:00" % (i % 9 + 1, i % 60),
             "x": float(i) if i % 5 else None} for i, k in
            enumerate("abcdefab" * 8)]


class ErrorMessages(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        from monitor_run import MonitorRun
        import kelto
        cls.monitor = MonitorRun(ARGS.bin_dir, args=["-token=" + TOKEN])
        try:
            cls.engine = kelto.connect("errors", port=cls.monitor.tcp_port)
            e = cls.engine
            cls.population = e.from_records(
                "population", population_rows(), join_keys=["id"],
                time_stamps=["date"], targets=["y"])
            cls.peripheral = e.from_records(
                "peripheral", peripheral_rows(), join_keys=["id"],
                time_stamps=["ts"], numerical=["x"])
            cls.unlabelled = e.from_records(
                "unlabelled", [{k: v for k, v in r.items() if k != "y"}
                               for r in population_rows()],
                join_keys=["id"], time_stamps=["date"])
            model = kelto.Placeholder("population")
            model.join(kelto.Placeholder("peripheral"), on="id",
                       time_stamps=("date", "ts"))
            cls.pipeline = kelto.Pipeline(
                kelto.DataModel(model), feature_learners=[kelto.KiteSpan()],
                predictors=[kelto.LinearRegression()])
            cls.pipeline.fit(cls.population, [cls.peripheral], on_log=False)
        except BaseException:
            cls.monitor.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.monitor.stop_checked()

    def test_scoring_a_frame_without_its_target_names_it_and_the_target(self):
        import kelto
        with self.assertRaises(kelto.Error) as caught:
            self.pipeline.score(self.unlabelled, [self.peripheral])
        text = str(caught.exception)
        for part in ("'unlabelled'", "'y'", "targets=[...]", "predict()"):
            self.assertIn(part, text)
        # The frame with its target still scores.
        self.assertIn("rsquared", self.pipeline.score(self.population,
                                                      [self.peripheral]))

    def test_frames_in_the_wrong_order_are_named_as_passed(self):
        import kelto
        for call in (lambda: self.pipeline.transform(self.peripheral,
                                                     [self.population]),
                     lambda: self.pipeline.predict(self.peripheral,
                                                   [self.population]),
                     lambda: self.pipeline.score(self.peripheral,
                                                 [self.population])):
            with self.assertRaises(kelto.Error) as caught:
                call()
            text = str(caught.exception)
            self.assertIn("is no time stamp of the frame 'peripheral'", text)
            self.assertIn("is no time stamp of the frame 'population'", text)



class SavedFrameAfterARestart(unittest.TestCase):

    def setUp(self):
        from monitor_run import MonitorRun
        self.monitor = MonitorRun(ARGS.bin_dir, args=["-token=" + TOKEN])

    def tearDown(self):
        self.monitor.stop_checked()

    def test_a_saved_frame_after_a_restart_says_how_to_load_it(self):
        import kelto
        self.engine = kelto.connect("errors", port=self.monitor.tcp_port)
        saved = self.engine.from_records(
            "rows12345", peripheral_rows(), join_keys=["id"],
            time_stamps=["ts"], numerical=["x"])
        saved.save()
        for pid in self.monitor.engine_pids():
            os.kill(pid, signal.SIGKILL)
        engine = kelto.connect("errors", port=self.monitor.tcp_port)
        expected = ("'rows12345' not found: the data frame is saved in the "
                    "project but not loaded. Load it first: the Load button of the data frames "
                    "page, or load_data_frame('rows12345')")
        with self.assertRaises(kelto.Error) as caught:
            engine.data_frame("rows12345").nrows
        self.assertIn(expected, str(caught.exception))
        # The frames page's request says the same.
        with urllib.request.urlopen(
                "http://127.0.0.1:%d/verifytoken/%s" %
                (self.monitor.http_port, TOKEN), timeout=30) as reply:
            cookie = reply.headers.get("Set-Cookie", "").split(";")[0]
        request = urllib.request.Request(
            "http://127.0.0.1:%d/getdataframecontent/errors/rows12345/"
            "draw=1&length=10&start=0" % self.monitor.http_port,
            headers={"Cookie": cookie})
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(request, timeout=30)
        self.assertEqual(refused.exception.code, 404)
        self.assertIn(expected, refused.exception.read().decode())
        # Loaded, it is there again; a name never saved is still not found.
        engine.load_data_frame("rows12345")
        self.assertEqual(engine.data_frame("rows12345").nrows, 64)
        with self.assertRaises(kelto.Error) as caught:
            engine.data_frame("never_saved").nrows
        self.assertNotIn("saved in the project", str(caught.exception))


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
