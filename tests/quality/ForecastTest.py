#!/usr/bin/env python3
"""Forecasts of a later period: a daily series of two cities
(examples/data/make_forecast_data.py), fitted on 2012-2014 and scored on
2015. Each learner's features, through a linear regression, must forecast
2015 better than yesterday's value does, and none may use a time stamp as
a value of its own (a split on a date, a regressor on it): read from the
features' SQL and the stored model, and seen when the same days are moved eight years on, which
must leave every feature as it is. A table joined to itself without a
horizon draws a warning in the check and in the fit's log, and KiteSpan
says when num_features exceeds the candidates it found.

    ForecastTest.py --bin-dir build-test/bin --source-dir .
"""

import argparse
import datetime
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DAY = 24 * 3600.0
SPLIT = "2015-01-01"
SHIFT_YEARS = 8  # a multiple of 4: leap days stay leap days

ARGS = None
RUN = None
ENGINE = None
ROWS = None


def shifted(rows, years):
    out = []
    for r in rows:
        d = datetime.date.fromisoformat(r["date"])
        out.append(dict(r, date=d.replace(year=d.year + years).isoformat()))
    return out


def load(engine, rows, suffix="", split=SPLIT):
    """The days to forecast (the temperature as target) and the series they
    are joined to (the temperature as a value of earlier days)."""
    train = [r for r in rows if r["date"] < split]
    test = [r for r in rows if r["date"] >= split]
    days = dict(join_keys=["city"], time_stamps=["date"],
                targets=["temperature"])
    engine.from_records("train" + suffix, train, **days)
    engine.from_records("test" + suffix, test, **days)
    engine.from_records("weather" + suffix, rows, join_keys=["city"],
                        time_stamps=["date"], numerical=["temperature"])
    return [r["temperature"] for r in test]


def data_model(windows=(1, 7, 30), horizon=DAY):
    """The day joined to the series once per window: the last day, week and
    month before it (a day's own row is excluded by the horizon)."""
    from kelto import Placeholder
    days = Placeholder("days")
    for w in windows:
        days.join(Placeholder("weather"), on="city", time_stamps="date",
                  horizon=horizon, memory=w * DAY)
    return days


def learners():
    import kelto
    return {
        "KiteSpan": kelto.KiteSpan(
            aggregation=["AVG", "LAST", "EWMA_1D", "EWMA_7D", "MAX", "MIN"],
            num_features=20),
        "Quillan": kelto.Quillan(num_features=10),
        "Dravik": kelto.Dravik(num_features=int(os.environ.get("DN", "20"))),
        "Vesko": kelto.Vesko(num_features=10),
    }


def mse(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)


def persistence(rows):
    """Yesterday's temperature of the same city, per day of the test period."""
    by = {(r["city"], r["date"]): r["temperature"] for r in rows}
    out = []
    for r in rows:
        if r["date"] >= SPLIT:
            d = datetime.date.fromisoformat(r["date"]) - datetime.timedelta(1)
            out.append(by[(r["city"], d.isoformat())])
    return out


# A time stamp's reference in the SQL: t1."date", t2."date, '+1 days'".
TS = r't[12]\."date[^"]*"'


def absolute_uses(sql):
    """The places where the SQL reads a time stamp as a value of its own:
    compared with a constant (a split on a date), centred on one (a leaf's
    regressor) or aggregated alone. Differences of two time stamps and the
    windows (one time stamp compared with another, or with another less the
    memory) are fine."""
    rest = re.sub(TS + r"\s*>\s*" + TS + r"\s*-\s*[0-9][0-9.e+]*", "WINDOW",
                  sql)
    rest = re.sub(TS + r"\s*-\s*" + TS, "DIFFERENCE", rest)
    found = re.findall(TS + r"\s*(?:<=|>=|<|>|=|-)\s*\(?\s*-?[0-9]", rest)
    found += re.findall(r"\b(?:AVG|SUM|MAX|MIN|MEDIAN|STDDEV|VAR|FIRST|LAST)"
                        r"\s*\(\s*" + TS + r"\s*\)", rest)
    return found


def is_time_stamp(name, time_stamps):
    return name in time_stamps or "$KELTO_GENERATED_TS" in name


def stored_absolute_uses(model):
    """The same read from a stored feature learner (its JSON): KiteSpan
    features, and Dravik's and Vesko's splits, on a time stamp's own values,
    and Vesko leaf models that weigh one (a scaler that does not zero it).
    Empty for Quillan, whose stored form this does not read."""
    ts = set(model["population_schema_"]["time_stamps_"])
    for schema in model["peripheral_schema_"]:
        ts |= set(schema["time_stamps_"])
    found = []
    for f in model.get("features_", []) if "main_table_schemas_" in model \
            else []:
        if f["data_used_"] == "numerical":
            name = model["peripheral_table_schemas_"][f["peripheral_"]][
                "numerical_"][f["input_col_"]]
            if is_time_stamp(name, ts):
                found.append("%s of %s" % (f["aggregation_"], name))
    for tree in model.get("trees_", []):
        out, inp = tree["output_"], tree["input_"]

        def column(kind, col):
            return (inp if kind.endswith("_input") else out).get(
                "discrete_" if kind.startswith("discrete") else
                "numerical_", [])[col]

        nodes = [tree["root_"]]
        while nodes:
            node = nodes.pop()
            kind = node.get("data_used_", "")
            if kind in ("numerical_input", "numerical_output",
                        "discrete_input", "discrete_output") and \
                    is_time_stamp(column(kind, node["column_"]), ts):
                found.append("split on %s" % column(kind, node["column_"]))
            nodes += [node[k] for k in ("child_greater_", "child_smaller_")
                      if node.get(k)]
        if "input_scaler_" in tree:
            names = [t.get("discrete_", []) + t.get("numerical_", [])
                     for t in (out, inp)]
            for scaler, cols in zip((tree["output_scaler_"],
                                     tree["input_scaler_"]), names):
                for name, inv in zip(cols, scaler["inverse_stddev_"]):
                    if is_time_stamp(name, ts) and inv != 0.0:
                        found.append("regressor %s" % name)
    return found


class Forecast(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.persist = persistence(ROWS)

    def fit(self, name):
        import kelto
        from kelto import LinearRegression, Pipeline
        model = data_model()
        pipe = Pipeline(model, feature_learners=[learners()[name]],
                        predictors=[LinearRegression()])
        weather = ENGINE.data_frame("weather")
        pipe.fit(ENGINE.data_frame("train"), [weather], on_log=False)
        return pipe

    def check_learner(self, name):
        pipe = self.fit(name)
        weather = ENGINE.data_frame("weather")
        predicted = [row[0] for row in pipe.predict(
            ENGINE.data_frame("test"), [weather], as_rows=True)]
        err, base = mse(predicted, EXPECTED), mse(self.persist, EXPECTED)
        print("  %s + linear: MSE %.3f, yesterday's value %.3f" % (
            name, err, base), file=sys.stderr, flush=True)
        self.assertLess(err, base, name)

        sql = pipe.to_sql("sqlite3", targets=False)
        self.assertEqual(absolute_uses(sql), [], name)
        pipe.save()
        with open(os.path.join(RUN.root, "projects", "forecast", "pipelines",
                               pipe.name, "feature-learner-0.json")) as f:
            self.assertEqual(stored_absolute_uses(json.load(f)), [], name)

        # The same days eight years on: a feature that reads dates only in
        # differences and windows gives the same values.
        later = pipe.transform(ENGINE.data_frame("test_later"),
                               [ENGINE.data_frame("weather_later")],
                               as_rows=True)
        now = pipe.transform(ENGINE.data_frame("test"), [weather],
                             as_rows=True)
        worst = max(abs(a - b) for r, s in zip(now, later) for a, b in zip(r, s))
        self.assertLess(worst, 1e-6, name)
        pipe.delete()

    def test_kitespan_forecasts_better_than_yesterday(self):
        self.check_learner("KiteSpan")

    def test_quillan_forecasts_better_than_yesterday(self):
        self.check_learner("Quillan")

    def test_dravik_forecasts_better_than_yesterday(self):
        self.check_learner("Dravik")

    def test_vesko_forecasts_better_than_yesterday(self):
        self.check_learner("Vesko")


class Warnings(unittest.TestCase):

    def fit_log(self, pipe):
        lines = []
        pipe.fit(ENGINE.data_frame("train"), [ENGINE.data_frame("weather")],
                 on_log=lines.append, check=False)
        pipe.delete()
        return lines

    def test_a_series_joined_to_itself_without_a_horizon_is_warned_of(self):
        import kelto
        from kelto import LinearRegression, Pipeline
        weather = ENGINE.data_frame("weather")
        for horizon, warned in ((0.0, True), (DAY, False)):
            with self.subTest(horizon=horizon):
                pipe = Pipeline(data_model((7,), horizon=horizon),
                                [kelto.KiteSpan(num_features=5)],
                                [LinearRegression()])
                own = [w for w in pipe.check(ENGINE.data_frame("train"),
                                             [weather])
                       if "own matches" in w]
                logged = [w for w in self.fit_log(pipe) if "own matches" in w]
                self.assertEqual(len(own), 1 if warned else 0, own)
                self.assertEqual(logged, own)
                if warned:
                    self.assertIn("When joining 'days' and 'weather' over "
                                  "'city' and 'city'", own[0])
                    self.assertIn("set a horizon above 0", own[0])

    def test_kitespan_says_when_num_features_exceeds_its_candidates(self):
        import kelto
        from kelto import Pipeline
        for wanted, said in ((500, True), (3, False)):
            with self.subTest(num_features=wanted):
                learner = kelto.KiteSpan(aggregation=["AVG", "MAX"],
                                         num_features=wanted)
                pipe = Pipeline(data_model((7,)), [learner])
                warned = [w for w in pipe.check(
                    ENGINE.data_frame("train"), [ENGINE.data_frame("weather")])
                    if "candidate features" in w]
                lines = [l for l in self.fit_log(pipe)
                         if "candidate features" in l]
                for said_by in (warned, lines):
                    self.assertEqual(len(said_by), 1 if said else 0, said_by)
                    if said:
                        self.assertRegex(said_by[0],
                                         r"KiteSpan: num_features is 500, but "
                                         r".* give only \d+ candidate "
                                         r"features")


def setUpModule():
    global RUN, ENGINE, ROWS, EXPECTED
    from monitor_run import MonitorRun
    import kelto
    import make_forecast_data
    RUN = MonitorRun(os.path.abspath(ARGS.bin_dir))
    try:
        ENGINE = kelto.connect("forecast", port=RUN.tcp_port)
        ROWS = make_forecast_data.rows()
        EXPECTED = load(ENGINE, ROWS)
        later = "%d%s" % (int(SPLIT[:4]) + SHIFT_YEARS, SPLIT[4:])
        load(ENGINE, shifted(ROWS, SHIFT_YEARS), "_later", later)
    except BaseException:
        RUN.stop()
        raise


def tearDownModule():
    RUN.stop_checked()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    sys.path[:0] = [os.path.join(ARGS.source_dir, "python"), HERE,
                    os.path.join(ARGS.source_dir, "tests", "python"),
                    os.path.join(ARGS.source_dir, "examples", "data")]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
