#!/usr/bin/env python3
"""Writes the project bundle of the compatibility test and the numbers it
must give: run it with the build and the Python client of the release whose
projects are to keep opening.

    make_bundle.py --bin-dir OLD/build/bin --source-dir OLD --out tests/compat

The project holds two saved frames, one fitted pipeline of each feature
learner, each with preprocessors, and a finished hyperparameter search.
Beside compat.kelto it writes expected.json: per pipeline its definition,
features, predictions and scores on the saved frames, and the search's
record. Floats are written with repr, so they read back as the same bits.
"""

import argparse
import json
import os
import random
import sys

PROJECT = "compat"


def make_data(seed=11, n=90):
    """A population whose target depends on sums and counts of its
    peripheral rows, with a numerical column holding NULLs; peripheral
    columns for every preprocessor to work on."""
    rng = random.Random(seed)
    population, peripheral = [], []
    for i in range(n):
        k = rng.randint(1, 8)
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
            "id": "c%d" % i, "date": "2024-04-%02d" % (1 + i % 28),
            "y": total + rng.gauss(0, 0.1),
            "w": None if i % 6 == 0 else rng.uniform(0, 1),
            "zip": "%05d" % rng.randint(10000, 10040),
        })
    return population, peripheral


def data_model(kelto):
    population = kelto.Placeholder("population")
    population.join(kelto.Placeholder("peripheral"), on="id",
                    time_stamps=("date", "ts"))
    return kelto.DataModel(population)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(args.source_dir, "python"))
    sys.path.insert(0, os.path.join(args.source_dir, "tests", "python"))
    import kelto
    from monitor_run import MonitorRun

    out = os.path.abspath(args.out)
    run = MonitorRun(os.path.abspath(args.bin_dir))
    try:
        monitor = kelto.Monitor("127.0.0.1", run.tcp_port, 120)
        engine = monitor.set_project(PROJECT)
        rows, per_rows = make_data()
        pop = engine.from_records("population", rows, join_keys=["id"],
                                  time_stamps=["date"], targets=["y"],
                                  numerical=["w"], categorical=["zip"])
        per = engine.from_records("peripheral", per_rows, join_keys=["id"],
                                  time_stamps=["ts"], numerical=["x", "z"],
                                  categorical=["kind", "mail"],
                                  text=["note"])
        pop.save()
        per.save()

        xgboost = dict(n_estimators=20, max_depth=3, n_jobs=1)
        definitions = [
            ("kitespan", [kelto.KiteSpan(num_features=8, num_threads=1)],
             [kelto.Seasonal(), kelto.Mapping(min_freq=5)],
             [kelto.XGBoostRegressor(**xgboost)]),
            ("quillan", [kelto.Quillan(num_features=6, num_threads=1)],
             [kelto.Imputation(add_dummies=True),
              kelto.CategoryTrimmer(min_freq=3)],
             [kelto.LinearRegression()]),
            ("dravik", [kelto.Dravik(num_features=6, num_threads=1)],
             [kelto.EmailDomain(), kelto.Substring(begin=0, length=2)],
             [kelto.XGBoostRegressor(**xgboost)]),
            ("vesko", [kelto.Vesko(num_features=6, num_threads=1)],
             [kelto.TextFieldSplitter()],
             [kelto.LinearRegression()]),
        ]
        expected = {"commit": os.environ.get("KELTO_COMMIT", ""),
                    "pipelines": {}}
        for key, learners, preprocessors, predictors in definitions:
            pipe = kelto.Pipeline(data_model(kelto), learners, predictors, name=key,
                                  preprocessors=preprocessors,
                                  include_categorical=True, tags=[key])
            pipe.fit(pop, [per], on_log=False)
            pipe.save()
            record = pipe.refresh()
            expected["pipelines"][key] = {
                "name": pipe.name,
                "definition": record["obj"],
                "features": pipe.transform(pop, [per], as_rows=True),
                "predictions": pipe.predict(pop, [per], as_rows=True),
                "scores": pipe.score(pop, [per]),
            }

        base = kelto.Pipeline(data_model(kelto),
                              [kelto.KiteSpan(num_features=4, num_threads=1)],
                              [kelto.LinearRegression()],
                              preprocessors=[kelto.Seasonal()],
                              include_categorical=True)
        search = kelto.GaussianHyperparameterSearch(
            base, {"feature_learners": [{"num_features": (2, 6)}]}, n_iter=3,
            score="rsquared")
        search.fit(pop, pop, [per], on_log=False)
        expected["search"] = {"name": search.name, "record": search.record}

        replies = monitor.command("saveproject", {
            "file_name_": PROJECT, "name_": PROJECT, "target_path_": out,
            "replace_": True})
        if replies[:1] != ["Success!"]:
            raise SystemExit("saveproject: %s" % replies)
        with open(os.path.join(out, "expected.json"), "w") as f:
            json.dump(expected, f, indent=1, sort_keys=True)
            f.write("\n")
    finally:
        left = run.stop()
        if left:
            print("processes left (killed): %s" % left, file=sys.stderr)


if __name__ == "__main__":
    main()
