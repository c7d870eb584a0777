#!/usr/bin/env python3
"""The Python client's classes against the engine's record tables
(python/kelto/records.json, written from them): every keyword of every class
is checked by name, type, bounds and choices before anything is sent, its
defaults are the tables' or the client defaults the tables list, and help()
shows each keyword with its type, default and meaning. No engine needed.

    RecordsTest.py --source-dir .
"""

import inspect
import json
import os
import pydoc
import unittest

ARGS = None


def tables():
    with open(os.path.join(ARGS.source_dir, "python", "kelto",
                           "records.json"), encoding="utf-8") as f:
        return {t["type"]: t for t in json.load(f)["records"]}


def classes():
    import kelto
    from kelto.learners import FEATURE_LEARNERS
    from kelto.predictors import PREDICTORS
    from kelto.preprocessors import PREPROCESSORS
    return FEATURE_LEARNERS + PREDICTORS + PREPROCESSORS


def keyword_keys(table):
    """The table's keys that a client sets (objects only when nested)."""
    return [k for k in table["keys"] if k["type"] != "any"]


class RecordTableTest(unittest.TestCase):

    def refused(self, cls, **kwargs):
        import kelto
        with self.assertRaises(kelto.ParameterError, msg=(cls, kwargs)) as c:
            cls(**kwargs)
        return str(c.exception)

    def test_what_the_engine_refuses_at_fit_is_refused_at_once(self):
        import kelto
        for aggregation in (["BOGUS"], ["TREND"], ["EWMA_1D"]):
            with self.subTest(aggregation=aggregation):
                message = self.refused(kelto.Quillan, aggregation=aggregation)
                self.assertIn("Quillan", message)
                self.assertIn(repr(aggregation[0]), message)
        # KiteSpan knows these two.
        kelto.KiteSpan(aggregation=["TREND", "EWMA_1D"])
        message = self.refused(kelto.Dravik, num_features=-5)
        self.assertIn("'num_features'", message)
        self.assertIn("-5", message)
        self.refused(kelto.KiteSpan, num_features=100001)
        self.refused(kelto.XGBoostRegressor, n_estimators=10 ** 9)

    def test_every_keyword_of_every_class_is_checked_against_its_table(self):
        all_tables = tables()
        for cls in classes():
            table = all_tables[cls.type_]
            keys = keyword_keys(table)
            self.assertEqual(sorted(cls.fields),
                             sorted(k["key"][:-1] for k in keys), cls.type_)
            for key in keys:
                name = key["key"][:-1]
                with self.subTest(cls=cls.type_, key=name):
                    self.check_key(cls, name, key)

    def check_key(self, cls, name, key):
        kind = key["type"]
        wrong = {"integer": "1", "number": "1.0", "boolean": 1,
                 "string": 1, "strings": "AVG", "object": {}}[kind]
        self.refused(cls, **{name: wrong})
        if kind == "integer":
            self.refused(cls, **{name: 1.5})
        step = 1 if kind == "integer" else 1.0
        if "min" in key:
            cls(**{name: key["min"]})
            self.refused(cls, **{name: key["min"] - step})
        if "max" in key:
            cls(**{name: key["max"]})
            self.refused(cls, **{name: key["max"] + step})
        if "choices" in key:
            for choice in key["choices"]:
                cls(**{name: [choice] if kind == "strings" else choice})
            outside = "NOT " + key["choices"][0]
            self.refused(cls, **{name: [outside] if kind == "strings"
                                 else outside})

    def test_defaults_are_the_tables_or_the_listed_client_defaults(self):
        import kelto
        all_tables = tables()
        for cls in classes():
            sent = cls().to_json()
            for key in keyword_keys(all_tables[cls.type_]):
                with self.subTest(cls=cls.type_, key=key["key"]):
                    if key["type"] == "object":
                        self.assertEqual(sent[key["key"]],
                                         kelto.KiteSpan().to_json())
                        continue
                    expected = key.get("client_default", key.get("default"))
                    if expected is None:
                        self.assertNotIn(key["key"], sent)
                    else:
                        self.assertEqual(sent[key["key"]], expected)
        # The engine's record default: 200 took a planted conditional SUM
        # from held-out R² 0.993 to 0.787 at 150 training rows.
        self.assertEqual(kelto.Quillan().min_num_samples, 1)

    def test_help_shows_each_keyword_with_type_default_and_meaning(self):
        import kelto
        text = pydoc.render_doc(kelto.KiteSpan, renderer=pydoc.plaintext)
        self.assertIn("KiteSpan(*, aggregation=['AVG', 'COUNT', 'MAX', "
                      "'MIN', 'SUM'], delta_t=0.0,", text)
        self.assertIn("num_features=200,", text)
        self.assertIn("num_features (int, default 200, from 0 to 100000): "
                      "The number of features to learn.", text)
        self.assertNotIn("Field object", text)
        for cls in classes():
            signature = inspect.signature(cls)
            self.assertEqual(list(signature.parameters), list(cls.fields),
                             cls.type_)
            for name, field in cls.fields.items():
                self.assertIn("  %s (" % name, cls.__doc__, cls.type_)
                self.assertIn("default %r" % (field.default,), cls.__doc__)
        for loader in ("read_csv", "read_parquet", "from_records",
                       "from_pandas", "from_columns", "from_numpy"):
            method = getattr(kelto.Engine, loader)
            with self.subTest(loader=loader):
                parameters = inspect.signature(method).parameters
                for role in ("join_keys", "time_stamps", "targets",
                             "categorical", "numerical", "text", "roles"):
                    self.assertIn(role, parameters)
                self.assertIn("  join_keys (list of str, default []): "
                              "Columns read as join keys", method.__doc__)
                # Parquet and numpy matrices hold time stamps as numbers.
                if loader not in ("read_parquet", "from_numpy"):
                    self.assertIn("time_formats", parameters)
                    self.assertIn("  time_formats (list of str, default "
                                  "['%Y-%m-%dT%H:%M:%S%z'", method.__doc__)

    def test_the_pipeline_and_its_data_model_send_every_key_of_their_tables(self):
        # A key of the pipeline's table or of the data model's that the
        # client left out would reach no engine.
        from kelto.datamodel import DataModel, Placeholder
        from kelto.pipeline import Pipeline
        population, orders = Placeholder("population"), Placeholder("orders")
        population.join(orders, on="id", time_stamps="ts", memory=3600.0)
        pipe = Pipeline(DataModel(population, [orders]), tags=["a"],
                        name="records")
        sent = pipe.to_json()
        for table, record in (("Pipeline", sent),
                              ("Placeholder", sent["data_model_"]),
                              ("Placeholder",
                               sent["data_model_"]["joined_tables_"][0])):
            with self.subTest(table=table):
                keys = {k["key"] for k in tables()[table]["keys"]}
                self.assertEqual(set(record) - {"type_"}, keys)


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
