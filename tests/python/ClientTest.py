#!/usr/bin/env python3
"""Tests of the Python client (python/kelto) against a real monitor and
engine: one fresh monitor for the module, small data frames loaded once.

    ClientTest.py --bin-dir build-test/bin --source-dir .
"""

import argparse
import importlib.util
import json
import math
import os
import random
import sqlite3
import struct
import sys
import unittest

ARGS = None
RUN = None
ENGINE = None


def setUpModule():
    global RUN, ENGINE
    from monitor_run import MonitorRun
    import kelto
    RUN = MonitorRun(ARGS.bin_dir)
    try:
        ENGINE = kelto.connect("client", port=RUN.tcp_port)
        load_frames(ENGINE)
    except BaseException:
        RUN.stop()
        raise


def tearDownModule():
    RUN.stop_checked()


def make_data(seed=7, n=120):
    """A population whose target depends on sums and counts of its
    peripheral rows; columns for every preprocessor to work on."""
    rng = random.Random(seed)
    population, peripheral = [], []
    for i in range(n):
        day = 100 + rng.randint(0, 200)
        k = rng.randint(1, 12)
        total = 0.0
        for _ in range(k):
            x = rng.uniform(0, 10)
            total += x
            peripheral.append({
                "id": "c%d" % i,
                "ts": "2024-%02d-%02d 12:00:00" % (rng.randint(1, 3),
                                                  rng.randint(1, 28)),
                "x": x,
                "z": None if rng.random() < 0.1 else rng.uniform(-1, 1),
                "kind": rng.choice(["a", "b", "c", "d"]),
                "mail": rng.choice(["x@one.org", "y@two.com", "z@one.org"]),
                "note": rng.choice(["red fox", "blue sky", "red sky"]),
            })
        population.append({
            "id": "c%d" % i, "date": "2024-04-%02d" % (1 + day % 28),
            "y": total + rng.gauss(0, 0.1), "label": float(total > 25),
            "zip": "%05d" % rng.randint(10000, 99999),
        })
    return population, peripheral


POPULATION_ROLES = dict(join_keys=["id"], time_stamps=["date"],
                        targets=["y"], categorical=["zip"],
                        unused_floats=["label"])
CLASSIFICATION_ROLES = dict(join_keys=["id"], time_stamps=["date"],
                            targets=["label"], categorical=["zip"],
                            unused_floats=["y"])
PERIPHERAL_ROLES = dict(join_keys=["id"], time_stamps=["ts"],
                        numerical=["x", "z"], categorical=["kind", "mail"],
                        text=["note"])


def load_frames(engine):
    population, peripheral = make_data()
    engine.from_records("population", population, **POPULATION_ROLES)
    engine.from_records("labels", population, **CLASSIFICATION_ROLES)
    engine.from_records("peripheral", peripheral, **PERIPHERAL_ROLES)


def data_model():
    from kelto import DataModel, Placeholder
    population = Placeholder("population")
    population.join(Placeholder("peripheral"), on="id",
                    time_stamps=("date", "ts"))
    return DataModel(population)


def sqlite_tables():
    """A database in memory holding the rows of make_data()."""
    population, peripheral = make_data()
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE population (id TEXT, date TEXT, y REAL, "
               "label REAL, zip TEXT)")
    db.executemany("INSERT INTO population VALUES (:id, :date, :y, "
                   ":label, :zip)", population)
    db.execute("CREATE TABLE peripheral (id TEXT, ts TEXT, x REAL, "
               "z REAL, kind TEXT, mail TEXT, note TEXT)")
    db.executemany("INSERT INTO peripheral VALUES (:id, :ts, :x, :z, "
                   ":kind, :mail, :note)", peripheral)
    return db


def frames(population="population"):
    return ENGINE.data_frame(population), [ENGINE.data_frame("peripheral")]


def raw_transform(pipeline, population, peripheral):
    """The feature matrix read off the socket by code of this test: the
    engine's framing decoded with struct, independent of the client."""
    with ENGINE.connection() as conn:
        sock = conn._sock

        def send(obj):
            data = json.dumps(obj).encode()
            sock.sendall(struct.pack(">i", len(data)) + data)

        def recv(n):
            buf = b""
            while len(buf) < n:
                chunk = sock.recv(n - len(buf))
                if not chunk:
                    raise AssertionError("closed after %d of %d" %
                                         (len(buf), n))
                buf += chunk
            return buf

        def recv_reply():
            while True:
                (n,) = struct.unpack(">i", recv(4))
                text = recv(n).decode()
                if not text.startswith("log: "):
                    return text

        send({"type_": "Pipeline.transform", "name_": pipeline.name,
              "http_request_": False})
        assert recv_reply() == "Found!"
        send({"type_": "Pipeline.transform", "name_": pipeline.name,
              "df_name_": "", "table_name_": "", "predict_": False,
              "score_": False,
              "population_df_": {"type_": "DataFrame",
                                 "name_": population.name},
              "peripheral_dfs_": [{"type_": "DataFrame", "name_": p.name}
                                  for p in peripheral]})
        assert recv_reply() == "Success!"
        rows, cols = struct.unpack(">ii", recv(8))
        values = struct.unpack(">%dd" % (rows * cols), recv(rows * cols * 8))
        return [list(values[i * cols:(i + 1) * cols]) for i in range(rows)]


def fitted(learners, predictors, preprocessors=(), population="population"):
    from kelto import Pipeline
    pipe = Pipeline(data_model(), feature_learners=list(learners),
                    predictors=list(predictors),
                    preprocessors=list(preprocessors))
    pop, per = frames(population)
    pipe.fit(pop, per, on_log=False)
    return pipe


class MonitorPortTest(unittest.TestCase):
    """Where connect() takes the monitor's port from, and what it says when
    nothing answers there."""

    def setUp(self):
        import tempfile
        self.saved_env = os.environ.pop("KELTO_MONITOR_PORT", None)
        self.saved_cwd = os.getcwd()
        self.dir = tempfile.mkdtemp(prefix="kelto-port-test-")

    def tearDown(self):
        import shutil
        os.chdir(self.saved_cwd)
        if self.saved_env is not None:
            os.environ["KELTO_MONITOR_PORT"] = self.saved_env
        else:
            os.environ.pop("KELTO_MONITOR_PORT", None)
        shutil.rmtree(self.dir)

    def checkout(self, port):
        os.makedirs(os.path.join(self.dir, "run", "work"))
        path = os.path.join(self.dir, "run", "config.json")
        with open(path, "w") as f:
            json.dump({"monitor": {"tcpPort": port}}, f)
        return path

    def test_the_variable_then_the_checkouts_config_then_the_default(self):
        from kelto.connection import monitor_port
        path = self.checkout(4711)
        sub = os.path.join(self.dir, "examples")
        os.makedirs(sub)
        for cwd in (self.dir, sub, os.path.join(self.dir, "run", "work")):
            os.chdir(cwd)
            port, origin = monitor_port()
            self.assertEqual(port, 4711, cwd)
            self.assertIn(os.path.realpath(path), os.path.realpath(
                origin.split(" of ", 1)[1]))
        os.environ["KELTO_MONITOR_PORT"] = "4712"
        self.assertEqual(monitor_port(),
                         (4712, "the environment variable KELTO_MONITOR_PORT"))

    def test_nothing_answering_names_the_port_and_where_it_came_from(self):
        import kelto
        port = free_port()
        self.checkout(port)
        os.chdir(self.dir)
        with self.assertRaises(kelto.Error) as caught:
            kelto.connect("nothing")
        text = str(caught.exception)
        self.assertIn("127.0.0.1:%d" % port, text)
        self.assertIn("monitor.tcpPort of ", text)
        self.assertIn("KELTO_MONITOR_PORT", text)


    def test_a_monitor_made_without_a_port_reaches_the_one_of_the_config(self):
        import kelto
        # The monitor's own run folder: config.json beside work/.
        os.chdir(os.path.join(RUN.root, "work"))
        monitor = kelto.Monitor()
        self.assertTrue(monitor.is_alive())
        engine = monitor.set_project("portrule")
        try:
            self.assertTrue(os.path.isdir(os.path.join(RUN.root, "projects",
                                                       "portrule")))
            running = json.loads(monitor.list_running_projects()[0])
            self.assertIn("portrule", running["projects"])
            self.assertEqual(engine.list_data_frames().get("in_memory"), [])
        finally:
            monitor.suspend_project("portrule")

    def test_every_way_to_the_monitor_names_the_port_it_tried(self):
        import kelto
        port = free_port()
        path = self.checkout(port)
        os.chdir(self.dir)
        monitor = kelto.Monitor()
        self.assertFalse(monitor.is_alive())
        calls = [
            ("connect", lambda: kelto.connect("nothing")),
            ("Monitor().set_project", lambda: monitor.set_project("nothing")),
            ("Monitor().list_running_projects",
             monitor.list_running_projects),
        ]
        for what, call in calls:
            with self.subTest(what):
                with self.assertRaises(kelto.ConnectionFailed) as caught:
                    call()
                text = str(caught.exception)
                self.assertIn("127.0.0.1:%d" % port, text)
                self.assertIn("monitor.tcpPort of ", text)
                self.assertIn(os.path.realpath(path), os.path.realpath(
                    text.split("monitor.tcpPort of ", 1)[1].split(")")[0]))
        # A port given is the port used.
        with self.assertRaises(kelto.ConnectionFailed) as caught:
            kelto.Monitor("127.0.0.1", port).set_project("nothing")
        self.assertIn("the port given", str(caught.exception))


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RecordsTest(unittest.TestCase):
    """What the client refuses before anything is sent."""

    def test_a_misspelt_or_mistyped_keyword_names_the_class_and_the_key(self):
        import kelto
        cases = [
            # (make, texts the message must hold)
            (lambda: kelto.KiteSpan(num_feature=10),
             ["KiteSpan", "'num_feature'", "Did you mean 'num_features'"]),
            (lambda: kelto.Quillan(num_features="10"),
             ["Quillan", "'num_features'", "an integer"]),
            (lambda: kelto.Dravik(shrinkage=True),
             ["Dravik", "'shrinkage'", "a number"]),
            (lambda: kelto.Vesko(seed=-1),
             ["Vesko", "'seed'", "non-negative"]),
            (lambda: kelto.Vesko(allow_null_weights=True),
             ["Vesko", "'allow_null_weights'"]),
            (lambda: kelto.Dravik(propositionalization=kelto.Quillan()),
             ["Dravik", "'propositionalization'", "KiteSpan"]),
            (lambda: kelto.KiteSpan(aggregation=["AVG", "AVERAGE"]),
             ["KiteSpan", "'AVERAGE'", "'aggregation'"]),
            (lambda: kelto.KiteSpan(loss_function="L2"),
             ["KiteSpan", "'loss_function'", "'SquareLoss'"]),
            (lambda: kelto.XGBoostClassifier(n_estimator=5),
             ["XGBoostClassifier", "'n_estimator'"]),
            (lambda: kelto.XGBoostRegressor(max_depth=2.5),
             ["XGBoostRegressor", "'max_depth'"]),
            (lambda: kelto.LinearRegression(learningrate=0.1),
             ["LinearRegression", "'learningrate'",
              "Did you mean 'learning_rate'"]),
            (lambda: kelto.LogisticRegression(reg_lambda="0"),
             ["LogisticRegression", "'reg_lambda'"]),
            (lambda: kelto.Mapping(min_freq=1.5),
             ["Mapping", "'min_freq'"]),
            (lambda: kelto.CategoryTrimmer(max_categories=3),
             ["CategoryTrimmer", "'max_categories'"]),
            (lambda: kelto.Substring(begin=-1), ["Substring", "'begin'"]),
            (lambda: kelto.Seasonal(disable_year=True),
             ["Seasonal", "'disable_year'"]),
            (lambda: setattr(kelto.KiteSpan(), "num_featurs", 3),
             ["KiteSpan", "'num_featurs'"]),
            (lambda: kelto.Pipeline(data_model(),
                                    predictors=[kelto.KiteSpan()]),
             ["Pipeline", "'predictors'"]),
            (lambda: ENGINE.read_csv("x", "x.csv", join_key=["id"]),
             ["read_csv", "'join_key'"]),
            (lambda: ENGINE.from_records("x", [{"a": 1}], numerical="a",
                                         categorical=["a"]),
             ["'a'", "numerical", "categorical"]),
            (lambda: kelto.Placeholder("p").join(kelto.Placeholder("q"),
                                                 on="id", memory="30d"),
             ["Placeholder.join", "'memory'"]),
        ]
        for make, texts in cases:
            with self.subTest(texts=texts):
                with self.assertRaises(kelto.ParameterError) as caught:
                    make()
                for text in texts:
                    self.assertIn(text, str(caught.exception))

    def test_defaults_are_the_client_defaults(self):
        import kelto
        self.assertEqual(kelto.KiteSpan().to_json(), {
            "aggregation_": ["AVG", "COUNT", "MAX", "MIN", "SUM"],
            "delta_t_": 0.0, "loss_function_": "SquareLoss", "max_lag_": 0,
            "min_df_": 30, "n_most_frequent_": 0, "num_features_": 200,
            "num_threads_": 0, "sampling_factor_": 1.0, "silent_": True,
            "type_": "KiteSpan", "vocab_size_": 500})
        dravik = kelto.Dravik().to_json()
        vesko = kelto.Vesko().to_json()
        self.assertEqual(dravik["num_features_"], 100)
        self.assertEqual(dravik["shrinkage_"], 0.1)
        # The client's own default for noisy data (the README lists it).
        self.assertEqual(dravik["reg_lambda_"], 1.0)
        self.assertEqual(vesko["reg_lambda_"], 0.0)
        quillan = kelto.Quillan().to_json()
        # A split may isolate few matches, as in the engine's records: 200
        # cost small data their planted signals.
        self.assertEqual((quillan["min_num_samples_"],
                          quillan["share_aggregations_"]), (1, 0.1))
        self.assertFalse(dravik["allow_null_weights_"])
        self.assertEqual(dravik["propositionalization_"],
                         kelto.KiteSpan().to_json())
        self.assertEqual((vesko["num_features_"], vesko["num_subfeatures_"],
                          vesko["allow_avg_"]), (30, 30, True))
        quillan = kelto.Quillan().to_json()
        self.assertEqual((quillan["num_features_"], quillan["max_length_"],
                          quillan["seed_"], quillan["regularization_"]),
                         (100, 4, 5489, 0.01))
        xgb = kelto.XGBoostClassifier().to_json()
        self.assertEqual(len(xgb), 25)
        self.assertEqual((xgb["objective_"], xgb["n_estimators_"],
                          xgb["learning_rate_"], xgb["reg_lambda_"],
                          xgb["tree_method_"]),
                         ("binary:logistic", 100, 0.2, 1.0, "hist"))
        self.assertEqual(kelto.XGBoostRegressor().objective,
                         "reg:squarederror")
        self.assertEqual(kelto.LinearRegression().to_json(), {
            "learning_rate_": 0.9, "reg_lambda_": 1e-10,
            "type_": "LinearRegression"})
        # Each object has its own lists and propositionalization.
        a, b = kelto.Quillan(), kelto.Quillan()
        a.aggregation.append("TREND")
        a.propositionalization.num_features = 3
        self.assertEqual(b.aggregation, ["AVG", "COUNT", "MAX", "MIN", "SUM"])
        self.assertEqual(b.propositionalization.num_features, 200)

    def test_sniffing_a_csv_file_guesses_numbers_and_categories(self):
        import kelto
        roles = kelto.sniff_csv(os.path.join(ARGS.source_dir, "examples",
                                             "data", "customers.csv"))
        self.assertEqual(roles["numerical"], ["customer_id", "churn"])
        self.assertEqual(roles["categorical"], ["date"])
        roles = kelto.sniff([{"a": 1, "b": "x", "c": None},
                             {"a": 2.5, "b": "y", "c": 3}])
        self.assertEqual((roles["numerical"], roles["categorical"]),
                         (["a", "c"], ["b"]))

    def test_the_placeholder_record_has_every_per_join_list(self):
        import kelto
        a, b, c = (kelto.Placeholder(n) for n in "abc")
        a.join(b, on=("k", "kb"), time_stamps="t", memory=10,
               horizon=2.0, lagged_targets=True)
        b.join(c, on="k2", upper_time_stamp="u", relationship="many-to-one")
        record = a.to_json()
        lists = [k for k in record if k != "name_"]
        self.assertEqual(len(lists), 10)
        for key in lists:
            self.assertEqual(len(record[key]), 1, key)
        self.assertEqual(record["join_keys_used_"], ["k"])
        self.assertEqual(record["other_join_keys_used_"], ["kb"])
        self.assertEqual(record["memory_"], [10.0])
        inner = record["joined_tables_"][0]
        self.assertEqual(inner["name_"], "b")
        self.assertEqual(inner["upper_time_stamps_used_"], ["u"])
        self.assertEqual(inner["relationship_"], ["many-to-one"])
        self.assertEqual(inner["joined_tables_"][0]["joined_tables_"], [])
        self.assertEqual(kelto.DataModel(a).peripheral_names, ["b", "c"])
        with self.assertRaises(kelto.Error) as caught:
            c.join(a, on="k")
        self.assertIn("circular", str(caught.exception))
        with self.assertRaises(kelto.Error) as caught:
            a.join(kelto.Placeholder("d"), on="k", lagged_targets=True)
        self.assertIn("horizon must be greater than 0.0", str(caught.exception))


class EngineTest(unittest.TestCase):
    """The client against the engine of the module's monitor."""

    def test_every_learner_fits_with_its_defaults(self):
        import kelto
        for cls in (kelto.KiteSpan, kelto.Quillan, kelto.Dravik, kelto.Vesko):
            with self.subTest(learner=cls.__name__):
                pipe = fitted([cls()], [kelto.LinearRegression()])
                scores = pipe.score(*frames())
                self.assertIn("rsquared", scores)
                self.assertTrue(math.isfinite(scores["rsquared"]), scores)
                self.assertGreater(len(pipe.features), 0)
                stored = pipe.refresh()["obj"]["feature_learners_"][0]
                self.assertEqual(stored, cls().to_json())

    def test_every_predictor_fits_with_its_defaults(self):
        import kelto
        cases = [
            (kelto.LinearRegression, "population", "rsquared"),
            (kelto.XGBoostRegressor, "population", "rsquared"),
            (kelto.LogisticRegression, "labels", "auc"),
            (kelto.XGBoostClassifier, "labels", "auc"),
        ]
        for cls, population, metric in cases:
            with self.subTest(predictor=cls.__name__):
                pipe = fitted([kelto.KiteSpan(num_features=5)], [cls()],
                              population=population)
                scores = pipe.score(*frames(population))
                self.assertTrue(math.isfinite(scores[metric]), scores)
                predictions = pipe.predict(*frames(population), as_rows=True)
                self.assertEqual(len(predictions), 120)
                self.assertEqual({len(r) for r in predictions}, {1})
                # A classifier's learners learn with cross entropy.
                learner = pipe.refresh()["obj"]["feature_learners_"][0]
                self.assertEqual(learner["loss_function_"],
                                 "CrossEntropyLoss" if metric == "auc"
                                 else "SquareLoss")

    def test_every_preprocessor_fits(self):
        import kelto
        for cls in (kelto.CategoryTrimmer, kelto.EmailDomain,
                    kelto.Imputation, kelto.Mapping, kelto.Seasonal,
                    kelto.Substring, kelto.TextFieldSplitter):
            with self.subTest(preprocessor=cls.__name__):
                pipe = fitted([kelto.KiteSpan(num_features=5, min_df=1)],
                              [kelto.LinearRegression()], [cls()])
                features = pipe.transform(*frames(), as_rows=True)
                self.assertEqual(len(features), 120)
                stored = pipe.refresh()["obj"]["preprocessors_"]
                self.assertEqual(stored, [cls().to_json()])

    def test_to_sql_writes_every_dialect_and_sqlite_gives_the_features(self):
        import kelto
        pipe = fitted([kelto.KiteSpan(num_features=8)],
                      [kelto.LinearRegression()])
        for dialect in kelto.DIALECTS:
            with self.subTest(dialect=dialect):
                sql = pipe.to_sql(dialect)
                self.assertIn("FEATURE", sql.upper())
                self.assertIn("peripheral", sql.lower())
        with self.assertRaises(kelto.ParameterError):
            pipe.to_sql("sqlite")
        # load_extension opens the script with the shell's .load of it.
        loading = pipe.to_sql("sqlite3", load_extension="/opt/kelto_sqlite")
        self.assertTrue(loading.startswith("-- This script needs SQLite 3.38"))
        self.assertIn("\n.load '/opt/kelto_sqlite'\n", loading)
        self.assertNotIn("\n.load", pipe.to_sql("sqlite3"))

        # The sqlite3 script on the frames' rows gives the engine's values.
        db = sqlite_tables()
        db.executescript(pipe.to_sql("sqlite3", targets=False))
        names = pipe.features.names
        self.assertEqual(len(names), 8)
        rows = db.execute("SELECT %s FROM FEATURES ORDER BY rowid" %
                          ", ".join('"%s"' % n for n in names)).fetchall()
        features = pipe.transform(*frames(), as_rows=True)
        self.assertEqual(len(rows), len(features))
        for got, want in zip(rows, features):
            for a, b in zip(got, want):
                self.assertTrue(math.isclose(a, b, rel_tol=1e-9,
                                             abs_tol=1e-9), (got, want))
        statements = pipe.features.sql("sqlite3")
        self.assertEqual(sorted(statements), sorted(names))
        self.assertTrue(all(s.startswith("CREATE TABLE")
                            for s in statements.values()))

    def test_each_features_sql_computes_it_alone_after_the_staging(self):
        import kelto
        pipe = fitted([kelto.KiteSpan(num_features=8)],
                      [kelto.LinearRegression()])
        names = pipe.features.names
        for dialect in kelto.DIALECTS:
            with self.subTest(dialect=dialect):
                statements = pipe.features.sql(dialect)
                self.assertEqual(sorted(statements), sorted(names))
                for sql in statements.values():
                    self.assertNotIn("_SHARED", sql)
                    self.assertNotIn("\n\n\n", sql)
        # The staging statements of the script and then one feature's own
        # SQL give that feature, cell for cell.
        script = pipe.to_sql("sqlite3", targets=False)
        staging = script[:script.index('DROP TABLE IF EXISTS "FEATURE_')]
        features = pipe.transform(*frames(), as_rows=True)
        own = pipe.features.sql("sqlite3")
        for j, name in enumerate(names):
            with self.subTest(feature=name):
                db = sqlite_tables()
                db.executescript(staging + own[name])
                self.assertEqual(
                    [t for (t,) in db.execute(
                        "SELECT name FROM sqlite_master WHERE type = 'table' "
                        "AND name LIKE 'FEATURE%'")], [name.upper()])
                got = dict(db.execute('SELECT rownum, "%s" FROM "%s"'
                                      % (name, name.upper())))
                for i, row in enumerate(features):
                    value = got.get(i + 1)
                    self.assertTrue(math.isclose(
                        0.0 if value is None else value, row[j],
                        rel_tol=1e-9, abs_tol=1e-9), (name, i, value, row[j]))

    def test_feature_matrices_equal_the_engines_binary_transfer(self):
        import kelto
        pipe = fitted([kelto.KiteSpan(num_features=6)],
                      [kelto.LinearRegression()])
        pop, per = frames()
        raw = raw_transform(pipe, pop, per)
        self.assertEqual((len(raw), len(raw[0])), (120, 6))
        self.assertEqual(pipe.transform(pop, per, as_rows=True), raw)
        try:
            import numpy
        except ImportError:
            return
        matrix = pipe.transform(pop, per)
        self.assertIsInstance(matrix, numpy.ndarray)
        self.assertEqual(matrix.dtype, numpy.float64)
        self.assertEqual(matrix.tolist(), raw)

    def test_a_saved_pipeline_loads_with_the_same_definition_and_features(
            self):
        import kelto
        pipe = fitted([kelto.KiteSpan(num_features=4)],
                      [kelto.XGBoostRegressor(n_estimators=5)])
        before = pipe.transform(*frames(), as_rows=True)
        pipe.save()
        pipe.delete(mem_only=True)
        self.assertNotIn(pipe.name, ENGINE.list_pipelines())
        again = ENGINE.load_pipeline(pipe.name)
        self.assertEqual(again.to_json(), pipe.to_json())
        self.assertEqual(again.transform(*frames(), as_rows=True), before)
        self.assertEqual(again.feature_importances().keys(),
                         set(again.features.names))

    def test_a_pipeline_joining_one_table_twice_saves_and_loads(self):
        import kelto
        from kelto import DataModel, Pipeline, Placeholder
        population = Placeholder("population")
        for days in (10, 60):
            population.join(Placeholder("peripheral"), on="id",
                            time_stamps=("date", "ts"),
                            memory=days * 24 * 3600)
        pop, per = frames()
        for learner in (kelto.KiteSpan(num_features=3),
                        kelto.Quillan(num_features=2),
                        kelto.Dravik(num_features=2),
                        kelto.Vesko(num_features=2)):
            pipe = Pipeline(DataModel(population), feature_learners=[learner],
                            predictors=[kelto.LinearRegression()])
            pipe.fit(pop, per, on_log=False)
            before = pipe.transform(pop, per, as_rows=True)
            pipe.save()
            pipe.delete(mem_only=True)
            again = ENGINE.load_pipeline(pipe.name)
            self.assertEqual(again.transform(pop, per, as_rows=True), before,
                             type(learner).__name__)

    def test_a_frame_saves_loads_and_deletes(self):
        import kelto
        df = ENGINE.from_records("saved", [{"k": "a", "v": 1.5},
                                           {"k": "b", "v": None}],
                                 join_keys=["k"], numerical=["v"])
        df.save()
        df.delete(mem_only=True)
        with self.assertRaises(kelto.Error) as caught:
            df.nrows
        self.assertIn("saved", str(caught.exception))
        ENGINE.load_data_frame("saved")
        self.assertEqual(df.to_records(), [{"k": "a", "v": 1.5},
                                           {"k": "b", "v": None}])
        df.delete()
        self.assertNotIn("saved", ENGINE.list_data_frames()["on_disk"])

    def test_frames_come_back_as_they_were_sent(self):
        rows = [{"id": "x", "when": "2024-01-02 03:04:05", "v": 0.1,
                 "n": None, "c": "é東", "t": "a b"},
                {"id": "y", "when": "2024-01-03", "v": -2.0, "n": 5.0,
                 "c": None, "t": None}]
        df = ENGINE.from_records("roundtrip", rows, join_keys=["id"],
                                 time_stamps=["when"], numerical=["v"],
                                 categorical=["c"], text=["t"])
        self.assertEqual(df.nrows, 2)
        self.assertEqual(df.roles["unused_floats"], ["n"])
        back = df.to_records()
        self.assertEqual([r["v"] for r in back], [0.1, -2.0])
        self.assertEqual([r["n"] for r in back], [None, 5.0])
        self.assertEqual([r["c"] for r in back], ["é東", None])
        self.assertEqual([r["id"] for r in back], ["x", "y"])
        self.assertTrue(back[0]["when"].startswith("2024-01-02 03:04:05"))

    @unittest.skipUnless(__import__("importlib").util.find_spec("pandas"),
                         "pandas is not installed")
    def test_pandas_and_numpy_frames_go_both_ways(self):
        import numpy
        import pandas
        pdf = pandas.DataFrame({
            "id": ["a", "b", "c"],
            "when": pandas.to_datetime(["2024-01-01", "2024-02-01 10:00",
                                        None]),
            "v": [1.0, numpy.nan, 3.5], "k": [1, 2, 3],
            "c": ["é東", None, ""], "t": ["a b", "c", None]})
        df = ENGINE.from_pandas("pd", pdf, join_keys=["id"],
                                time_stamps=["when"], numerical=["v"],
                                categorical=["c"])
        self.assertEqual(df.roles["unused_floats"], ["k"])
        self.assertEqual(df.roles["unused_strings"], ["t"])
        back = df.to_pandas()
        self.assertEqual(back["c"].tolist(), ["é東", None, ""])
        self.assertEqual(back["t"].tolist(), ["a b", "c", None])
        self.assertEqual(back["id"].tolist(), ["a", "b", "c"])
        self.assertEqual(back["v"].tolist()[0], 1.0)
        self.assertTrue(math.isnan(back["v"].tolist()[1]))
        self.assertEqual(back["k"].tolist(), [1.0, 2.0, 3.0])
        self.assertEqual(back["when"].iloc[1],
                         pandas.Timestamp("2024-02-01 10:00"))
        self.assertTrue(pandas.isna(back["when"].iloc[2]))
        matrix = numpy.array([[1.0, 2.0], [3.0, 4.0]])
        np_df = ENGINE.from_numpy("np", matrix, ["a", "b"],
                                  numerical=["a", "b"])
        self.assertEqual(np_df.to_columns(), {"a": [1.0, 3.0],
                                              "b": [2.0, 4.0]})

    @unittest.skipUnless(__import__("importlib").util.find_spec("numpy"),
                         "numpy is not installed")
    def test_from_numpy_sends_bytes_and_keeps_roles_and_missing_values(self):
        import unittest.mock
        import numpy
        import kelto.framing
        sent = []
        send_json = kelto.framing.Connection.send_json

        def recording(conn, cmd):
            sent.append(cmd.get("type_"))
            return send_json(conn, cmd)

        nan = numpy.nan
        matrix = numpy.array([[1.0, 1704067200.0, 0.5, 1.0, 7.0],
                              [2.0, 1704153600.5, nan, 2.0, 8.0],
                              [1.0, nan, 1.25, 3.0, 9.0]])
        with unittest.mock.patch.object(kelto.framing.Connection,
                                        "send_json", recording):
            df = ENGINE.from_numpy("np_roles", matrix,
                                   ["id", "t", "x", "y", "u"],
                                   join_keys=["id"], time_stamps=["t"],
                                   numerical=["x"], targets=["y"])
            ints = ENGINE.from_numpy("np_ints", numpy.array([[1, 2], [3, 4]]),
                                     ["a", "b"], numerical=["a"])
        # One command per frame, and it carries the columns as Arrow bytes.
        self.assertEqual(sent, ["DataFrame.from_arrow"] * 2)
        self.assertEqual(df.roles["unused_floats"], ["u"])
        back = df.to_records()
        self.assertEqual([r["id"] for r in back], ["1", "2", "1"])
        self.assertEqual([r["x"] for r in back], [0.5, None, 1.25])
        self.assertEqual([r["y"] for r in back], [1.0, 2.0, 3.0])
        self.assertEqual([r["u"] for r in back], [7.0, 8.0, 9.0])
        self.assertEqual([r["t"] for r in back],
                         ["2024-01-01", "2024-01-02 00:00:00.500000", None])
        # The same frame as the numbers sent as JSON text make.
        as_json = ENGINE.from_columns(
            "np_roles_json", {n: matrix[:, j].tolist() for j, n in
                              enumerate(["id", "t", "x", "y", "u"])},
            join_keys=["id"], time_stamps=["t"], numerical=["x"],
            targets=["y"])
        self.assertEqual(back, as_json.to_records())
        self.assertEqual(ints.to_columns(), {"a": [1.0, 3.0], "b": [2.0, 4.0]})

    def test_error_replies_raise_the_engines_text(self):
        import kelto
        with self.assertRaises(kelto.Error) as caught:
            ENGINE.data_frame("nope")
        self.assertIn("'nope' not found", str(caught.exception))
        with self.assertRaises(kelto.Error) as caught:
            ENGINE.read_csv("bad", os.path.join(RUN.root, "missing.csv"),
                            numerical=["a"])
        self.assertIn("missing.csv", str(caught.exception))
        # The data model is checked against the frames before a fit.
        from kelto import Pipeline, Placeholder, KiteSpan, LinearRegression
        model = Placeholder("population")
        model.join(Placeholder("peripheral"), on="id", time_stamps="ts")
        pipe = Pipeline(model, [KiteSpan()], [LinearRegression()])
        with self.assertRaises(kelto.Error) as caught:
            pipe.fit(*frames(), on_log=False)
        self.assertIn("the time stamp 'ts' of the join is no time stamp of "
                      "the frame 'population'", str(caught.exception))
        self.assertNotIn(pipe.name, ENGINE.list_pipelines())
        with self.assertRaises(kelto.Error) as caught:
            pipe.transform(*frames())
        self.assertIn("has not been fitted", str(caught.exception))

    def test_a_gaussian_search_and_a_tuning_routine_run_through_the_monitor(
            self):
        import kelto
        pipe = kelto.Pipeline(data_model(), [kelto.KiteSpan(num_features=5)],
                              [kelto.LinearRegression()])
        pop, per = frames()
        with self.assertRaises(kelto.ParameterError) as caught:
            kelto.GaussianHyperparameterSearch(
                pipe, {"feature_learners": [{"num_feature": (2, 8)}]})
        self.assertIn("KiteSpan: unknown keyword argument 'num_feature'",
                      str(caught.exception))
        with self.assertRaises(kelto.Error) as caught:
            kelto.GaussianHyperparameterSearch(
                pipe, {"predictors": [{"learning_rate": (0.1, 0.9)}] * 2})
        self.assertIn("2 subspaces for 1 predictors", str(caught.exception))
        search = kelto.GaussianHyperparameterSearch(
            pipe, {"feature_learners": [{"num_features": (2, 8)}]}, n_iter=3,
            score="rsquared")
        lines = []
        search.fit(pop, pop, per, on_log=lines.append)
        self.assertEqual(len(search.evaluations), 3)
        self.assertTrue(any("Progress" in line for line in lines), lines)
        # The evaluations speak the user's words: the keyword of the space
        # and the score as the metric gives it.
        scores = [e["score"] for e in search.evaluations]
        self.assertEqual(search.best_score(), max(scores))
        stored = [e["evaluation"]["score"]
                  for e in search.record["evaluations_"]]
        self.assertEqual(scores, [-s for s in stored])
        for e in search.evaluations:
            self.assertEqual(list(e["params"]), ["feature_learners"], e)
            tried = e["params"]["feature_learners"][0]["num_features"]
            self.assertTrue(2 <= tried <= 8, e)
            self.assertEqual(ENGINE.pipeline(e["pipeline_name"])
                             .feature_learners[0].num_features,
                             math.floor(tried + 0.5), e)
        best = search.best_pipeline()
        self.assertIn(best.feature_learners[0].num_features, range(2, 9))
        self.assertIn(search.name, ENGINE.command("list_hyperopts")[1])
        tuned = kelto.tune(pipe, "Linear", pop, pop, per, n_iter=2,
                           on_log=False)
        self.assertIsInstance(tuned.predictors[0], kelto.LinearRegression)
        self.assertIn(tuned.name, ENGINE.list_pipelines())

    def test_a_fit_with_a_validation_frame_goes_through_the_preprocessors(
            self):
        import kelto
        population, _ = make_data()
        rows = [dict(r, w=None if i % 5 == 0 else float(i % 7))
                for i, r in enumerate(population)]
        roles = dict(POPULATION_ROLES, numerical=["w"])
        train = ENGINE.from_records("train_w", rows[:80], **roles)
        valid = ENGINE.from_records("valid_w", rows[80:], **roles)
        peripheral = [ENGINE.data_frame("peripheral")]
        for preprocessor, include_categorical in ((kelto.Imputation(), False),
                                                  (kelto.Seasonal(), True)):
            with self.subTest(preprocessor=type(preprocessor).__name__):
                pipe = kelto.Pipeline(
                    data_model(), [kelto.KiteSpan(num_features=3)],
                    [kelto.XGBoostRegressor(n_estimators=5)],
                    preprocessors=[preprocessor],
                    include_categorical=include_categorical)
                pipe.fit(train, peripheral, validation=valid, on_log=False)
                predictions = pipe.predict(valid, peripheral, as_rows=True)
                self.assertEqual(len(predictions), 40)
                self.assertTrue(all(math.isfinite(r[0]) for r in predictions))

    def test_check_and_progress_lines(self):
        import kelto
        pipe = kelto.Pipeline(data_model(), [kelto.KiteSpan(num_features=3)],
                              [kelto.LinearRegression()])
        warnings = pipe.check(*frames())
        self.assertIsInstance(warnings, list)
        self.assertTrue(all(isinstance(w, str) for w in warnings))
        # A column whose values are all equal draws the engine's warning.
        _, peripheral = make_data()
        same = ENGINE.from_records("same", [dict(r, same=1.0)
                                            for r in peripheral],
                                   **dict(PERIPHERAL_ROLES,
                                          numerical=["x", "z", "same"]))
        warnings = pipe.check(ENGINE.data_frame("population"), [same])
        self.assertTrue(any("'same'" in w and "are equal to each other" in w
                            for w in warnings), warnings)
        lines = []
        pipe.fit(*frames(), on_log=lines.append)
        self.assertTrue(lines)
        self.assertFalse(any(line.startswith("log: ") for line in lines))


class FitStaysTest(unittest.TestCase):
    """Inspecting a fitted pipeline never unfits it."""

    def test_check_after_fit_keeps_the_fitted_pipeline(self):
        import kelto
        pipe = fitted([kelto.KiteSpan(num_features=3)],
                      [kelto.LinearRegression()])
        before = pipe.score(*frames())
        self.assertIsInstance(pipe.check(*frames()), list)
        self.assertEqual(pipe.score(*frames()), before)
        # A definition changed since the fit is checked as it is now; the
        # engine keeps the fitted one.
        names = set(ENGINE.list_pipelines())
        pipe.feature_learners[0].num_features = 4
        self.assertIsInstance(pipe.check(*frames()), list)
        self.assertEqual(pipe.score(*frames()), before)
        self.assertEqual(set(ENGINE.list_pipelines()), names)


class CancelTest(unittest.TestCase):

    def test_a_running_search_is_cancelled_from_another_thread(self):
        import threading
        import time
        import kelto
        pipe = kelto.Pipeline(data_model(), [kelto.KiteSpan(num_features=3)],
                              [kelto.LinearRegression()])
        pop, per = frames()
        search = kelto.GaussianHyperparameterSearch(
            pipe, {"feature_learners": [{"num_features": (2, 8)}]},
            n_iter=2000)
        with self.assertRaises(kelto.Error) as caught:
            search.cancel()
        self.assertIn("not running", str(caught.exception))
        outcome = {}

        def run():
            try:
                search.fit(pop, pop, per, on_log=False)
                outcome["result"] = "fitted"
            except kelto.Error as ex:
                outcome["result"] = str(ex)

        thread = threading.Thread(target=run)
        thread.start()
        deadline = time.monotonic() + 60
        cancelled = False
        while time.monotonic() < deadline and not cancelled:
            time.sleep(0.5)
            try:
                search.cancel()
                cancelled = True
            except kelto.Error as ex:
                # The monitor may not run it yet.
                last = str(ex)
        self.assertTrue(cancelled, locals().get("last"))
        thread.join(120)
        self.assertFalse(thread.is_alive())
        self.assertIn("cancelled", outcome.get("result", ""))
        # The search stays, as cancelled, with what it evaluated until then.
        self.assertIs(search.record.get("cancelled_"), True)
        stored = search._refresh(pop.engine, search.name)
        self.assertEqual(stored.get("evaluations_", []),
                         search.record.get("evaluations_", []))
        if search.evaluations:
            self.assertEqual(search.best_score(),
                             min(e["score"] for e in search.evaluations))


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
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2,
                            exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
