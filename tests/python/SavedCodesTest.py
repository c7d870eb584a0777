#!/usr/bin/env python3
"""A saved pipeline gives the same features and predictions, bit for bit,
once its engine has started again and the same tables come in anew: every
feature learner crossed with the preprocessors that make or read
categories, with the predictors in turn, on an in-memory and a
memory-mapped project.

The tables are never saved, so that the project's encoding files keep the
texts of the categories only because the saved pipeline refers to their
codes; a code the pipeline uses but the files blank would compare the
texts loaded after the start with a code no text has any more.

    SavedCodesTest.py --bin-dir build-test/bin --source-dir .
"""

import datetime
import os
import struct
import sys
import threading
import unittest

ARGS = None

# -- the fixture ------------------------------------------------------------
#
# A population of customers (keys that repeat, a key without peripheral
# rows, keys of one row) and their orders: categories of several values
# with NA and the empty text, codes whose first two letters are a category
# of their own, e-mail addresses, notes of words, amounts with NA, time
# stamps with minutes and a very old order.

COLOURS = ["red", "green", "blue", "amber", "grey", None, ""]
PREFIXES = ["AB", "AC", "BD", "XY"]
DOMAINS = ["mail.example", "shop.example", "corp.example"]
WORDS = ["late", "gift", "returned", "express", "damaged", "repeat"]
BASE = datetime.datetime(2023, 3, 6, 0, 0)


def stamp(day, hour, minute):
    return (BASE + datetime.timedelta(days=day, hours=hour,
                                      minutes=minute)).strftime(
                                          "%Y-%m-%d %H:%M:%S")


def population():
    keys, ts, ys, cs, grades = [], [], [], [], []
    for i in range(32):
        # k0..k9 repeat; k10 has no orders; k11..k13 have one row each.
        key = i % 10 if i < 28 else 10 + (i - 28)
        keys.append("k%d" % key)
        ts.append(stamp(20 + (i * 5) % 9, (8, 12, 17, 23)[i % 4],
                        (0, 17, 30, 45)[(i * 3) % 4]))
        cs.append(COLOURS[(i * 3) % len(COLOURS)])
        grades.append(None if i % 9 == 4 else "g%d" % (i % 3))
        ys.append(float((i * 7 + key) % 3 == 0 or COLOURS[(i * 3) % 7] ==
                        "red"))
    return {"k": keys, "ts": ts, "y": ys, "c": cs, "grade": grades}


def peripheral():
    cols = {n: [] for n in ("k", "ts", "v", "c", "code", "mail", "note")}
    for j in range(96):
        key = j % 12 if j % 12 != 10 else 11
        cols["k"].append("k%d" % key)
        if j == 7:
            cols["ts"].append("1971-07-20 20:17:00")
        else:
            cols["ts"].append(stamp(j % 27, (9, 11, 14, 20)[j % 4],
                                    (5, 17, 30, 45, 59)[j % 5]))
        cols["v"].append(None if j % 11 == 3 else float((j * 13) % 17) / 4)
        cols["c"].append(COLOURS[(j * 5 + key) % len(COLOURS)])
        cols["code"].append(None if j % 13 == 5 else "%s-%d" % (
            PREFIXES[(j + key) % 4], j % 3))
        cols["mail"].append(None if j % 10 == 9 else "u%d@%s" % (
            j % 7, DOMAINS[(j * 7 + key) % 3]))
        cols["note"].append(None if j % 8 == 6 else " ".join(
            WORDS[(j + w * key) % len(WORDS)] for w in range(1 + j % 3)))
    return cols


POPULATION_ROLES = dict(join_keys=["k"], time_stamps=["ts"], targets=["y"],
                        categorical=["c", "grade"])
PERIPHERAL_ROLES = dict(join_keys=["k"], time_stamps=["ts"],
                        numerical=["v"], categorical=["c", "code"],
                        text=["mail", "note"])
# Subroles that let the preprocessors find their columns.
SUBROLES = [("code", "categorical", ["include substring"]),
            ("mail", "text", ["include email"])]


def records(columns):
    names = list(columns)
    return [dict(zip(names, row)) for row in zip(*columns.values())]


# -- the table of cases -----------------------------------------------------


def learners():
    import kelto
    common = dict(min_df=1, num_threads=1)
    return {
        "KiteSpan": lambda: kelto.KiteSpan(
            aggregation=["AVG", "COUNT", "COUNT DISTINCT",
                         "COUNT MINUS COUNT DISTINCT", "MAX", "SUM"],
            n_most_frequent=1, num_features=40, **common),
        "Quillan": lambda: kelto.Quillan(
            num_features=6, max_length=3, num_subfeatures=3, **common),
        "Dravik": lambda: kelto.Dravik(
            num_features=6, max_depth=3, num_subfeatures=6, **common),
        "Vesko": lambda: kelto.Vesko(
            num_features=6, max_depth=3, num_subfeatures=6, **common),
    }


def preprocessors():
    import kelto
    return {
        "no preprocessor": lambda: [],
        "CategoryTrimmer": lambda: [kelto.CategoryTrimmer(
            max_num_categories=3, min_freq=2)],
        "Mapping": lambda: [kelto.Mapping(
            aggregation=["AVG", "COUNT"], min_freq=1, multithreading=False)],
        "Seasonal": lambda: [kelto.Seasonal()],
        "Substring": lambda: [kelto.Substring(begin=0, length=2)],
        "EmailDomain": lambda: [kelto.EmailDomain()],
        "TextFieldSplitter": lambda: [kelto.TextFieldSplitter()],
    }


def predictors():
    import kelto
    return [
        ("LinearRegression", lambda: kelto.LinearRegression()),
        ("XGBoostRegressor", lambda: kelto.XGBoostRegressor(
            n_estimators=8, max_depth=2)),
        ("LogisticRegression", lambda: kelto.LogisticRegression()),
        ("XGBoostClassifier", lambda: kelto.XGBoostClassifier(
            n_estimators=8, max_depth=2)),
    ]


def cases():
    """(learner, preprocessor, predictor) for every learner and
    preprocessor; the predictors take turns, so that each meets every
    learner."""
    out = []
    preds = predictors()
    for i, learner in enumerate(learners()):
        for j, prep in enumerate(preprocessors()):
            out.append((learner, prep, preds[(i + j) % len(preds)][0]))
    return out


def bits(matrix):
    """The values as their bytes, so that NaN equals NaN."""
    return [[struct.pack("<d", float(x)).hex() for x in row]
            for row in matrix]


def differences(got, want):
    if len(got) != len(want) or any(len(g) != len(w)
                                    for g, w in zip(got, want)):
        return "%d rows of %s, expected %d of %s" % (
            len(got), sorted({len(r) for r in got}), len(want),
            sorted({len(r) for r in want}))
    cells = [(i, j, g, w) for i, (gr, wr) in enumerate(zip(got, want))
             for j, (g, w) in enumerate(zip(gr, wr)) if g != w]
    return "%d of %d cells, first (row, column, got, expected) %s" % (
        len(cells), len(got) * len(got[0]) if got else 0, [
            (i, j, struct.unpack("<d", bytes.fromhex(g))[0],
             struct.unpack("<d", bytes.fromhex(w))[0])
            for i, j, g, w in cells[:3]])


def load_tables(engine):
    """The population and the peripheral table, never saved."""
    pop = engine.from_records("population", records(population()),
                              **POPULATION_ROLES)
    per = engine.from_records("orders", records(peripheral()),
                              **PERIPHERAL_ROLES)
    from kelto.connection import expect
    for name, role, subroles in SUBROLES:
        expect(engine.command("StringColumn.set_subroles", name,
                              role_=role, df_name_="orders",
                              subroles_=subroles), "Success!")
    return pop, per


def outputs(pipe, pop, per):
    """The features and the predictions, as bytes."""
    return (bits(pipe.transform(pop, [per], as_rows=True)),
            bits(pipe.predict(pop, [per], as_rows=True)))


def run_case(monitor, project, learner, prep, predictor):
    """Fits and saves the case's pipeline in a project of its own, starts
    the project's engine again and transforms the tables loaded anew;
    returns a text for each difference (none when all is bit-identical)."""
    import kelto
    engine = monitor.set_project(project)
    pop, per = load_tables(engine)
    model = kelto.Placeholder("population")
    model.join(kelto.Placeholder("orders"), on="k",
               time_stamps=("ts", "ts"))
    pipe = kelto.Pipeline(
        kelto.DataModel(model), feature_learners=[learners()[learner]()],
        predictors=[dict(predictors())[predictor]()],
        preprocessors=preprocessors()[prep](),
        include_categorical=learner != "KiteSpan",
        name="pipe")
    pipe.fit(pop, [per], on_log=False)
    pipe.save()
    before = outputs(pipe, pop, per)
    if not before[0] or not before[0][0]:
        return ["no features were learned"]

    # The engine reads the project back from its folder.
    monitor.suspend_project(project)
    engine = monitor.set_project(project)
    frames = engine.list_data_frames()
    if frames.get("in_memory") or frames.get("on_disk"):
        return ["the restarted engine holds frames: %s" % frames]
    pop, per = load_tables(engine)
    loaded = kelto.Pipeline.load(engine, "pipe")
    after = outputs(loaded, pop, per)
    monitor.suspend_project(project)
    failures = []
    for what, got, want in (("features", after[0], before[0]),
                            ("predictions", after[1], before[1])):
        if got != want:
            failures.append("%s differ: %s" % (what, differences(got, want)))
    return failures


class SavedCodes(unittest.TestCase):
    """The table, on an in-memory project and a memory-mapped one."""

    def check_table(self, in_memory):
        import kelto
        from monitor_run import MonitorRun, free_port
        # The engines' ports start at a free port: a monitor of another
        # test on this machine counts up from the usual one.
        run = MonitorRun(ARGS.bin_dir, in_memory=in_memory,
                         engine_port=free_port())
        failures = []
        table = cases()
        try:
            monitor = kelto.Monitor("127.0.0.1", run.tcp_port, 300)
            lock = threading.Lock()
            todo = list(enumerate(table))

            def work():
                while True:
                    with lock:
                        if not todo:
                            return
                        i, (learner, prep, predictor) = todo.pop(0)
                    where = "%s, %s, %s%s" % (learner, prep, predictor,
                                              "" if in_memory else
                                              ", memory-mapped")
                    try:
                        found = run_case(monitor, "codes%d" % i, learner,
                                         prep, predictor)
                    except Exception as ex:  # one row of the table fails
                        found = ["%s: %s" % (type(ex).__name__, ex)]
                    with lock:
                        failures.extend("%s: %s" % (where, f)
                                        for f in found)

            # A few projects at a time: each case has an engine of its own.
            threads = [threading.Thread(target=work) for _ in range(3)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        finally:
            left = run.stop()
        if left:
            failures.append("processes left (killed now): %s" % left)
        if failures:
            self.fail("%d of %d cases differ after the engine started "
                      "again:\n%s" % (len(failures), len(table),
                                      "\n".join(sorted(failures))))

    def test_in_memory_projects(self):
        self.check_table(True)

    def test_memory_mapped_projects(self):
        self.check_table(False)


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
