#!/usr/bin/env python3
"""Times the Python client against raw use of the engine's protocol.

    bench/client/run.sh [population rows]

1. The feature matrix of Pipeline.transform (default 1,000,000 rows x 50
   KiteSpan features): the client's transform (to a numpy array, and to a
   list of rows when asked) against a raw reader that only receives the
   bytes. Both include the engine's transform; the difference is the
   client's cost.
2. A 10,000-row frame: from_pandas against DataFrame.read_csv of the same
   rows written as CSV.

Each timing is the best of several runs. Needs numpy and pandas.
"""

import csv
import json
import os
import random
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

import kelto  # noqa: E402
from monitor_run import MonitorRun  # noqa: E402

NUM_COLUMNS = 14  # numerical peripheral columns, 5 aggregations each


def best(f, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def raw_transform(engine, pipe, population, peripheral):
    """Receives the matrix as bytes only."""
    with engine.connection() as conn:
        conn.send_json({"type_": "Pipeline.transform", "name_": pipe.name,
                        "http_request_": False})
        assert conn.recv_reply() == "Found!"
        conn.send_json({"type_": "Pipeline.transform", "name_": pipe.name,
                        "df_name_": "", "table_name_": "", "predict_": False,
                        "score_": False,
                        "population_df_": population._cmd(),
                        "peripheral_dfs_": [peripheral._cmd()]})
        assert conn.recv_reply() == "Success!"
        rows, cols, data = conn.recv_matrix_bytes()
        return rows, cols, len(data)


def matrix_bench(engine, nrows):
    rng = random.Random(1)
    nkeys = 1000
    per = {"k": [], **{"x%d" % j: [] for j in range(NUM_COLUMNS)}}
    for _ in range(20 * nkeys):
        per["k"].append(str(rng.randrange(nkeys)))
        for j in range(NUM_COLUMNS):
            per["x%d" % j].append(rng.random())
    peripheral = engine.from_columns("peripheral", per, join_keys=["k"],
                                     numerical=list(per)[1:])
    keys = [str(rng.randrange(nkeys)) for _ in range(nrows)]
    y = [rng.random() for _ in range(nrows)]
    t = time.perf_counter()
    big = engine.from_columns("big", {"k": keys, "y": y}, join_keys=["k"],
                              targets=["y"])
    load = time.perf_counter() - t
    small = engine.from_columns("small", {"k": keys[:10000], "y": y[:10000]},
                                join_keys=["k"], targets=["y"])
    model = kelto.Placeholder("population")
    model.join(kelto.Placeholder("peripheral"), on="k")
    pipe = kelto.Pipeline(model, [kelto.KiteSpan(num_features=50, min_df=1)],
                          [kelto.LinearRegression()])
    pipe.fit(small, [peripheral], on_log=False)
    shape = pipe.transform(big, [peripheral]).shape
    raw = best(lambda: raw_transform(engine, pipe, big, peripheral), 3)
    client = best(lambda: pipe.transform(big, [peripheral]), 3)
    rows = best(lambda: pipe.transform(big, [peripheral], as_rows=True), 1)
    return {"rows": shape[0], "features": shape[1],
            "load_population_s": load, "raw_s": raw, "client_numpy_s": client,
            "client_numpy_over_raw": client / raw, "client_rows_s": rows,
            "client_rows_over_raw": rows / raw}


def frame_bench(engine, root):
    import pandas
    rng = random.Random(2)
    n = 10000
    path = os.path.join(root, "frame.csv")
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["id", "ts", "a", "b", "c", "d", "e", "cat", "label"])
        for i in range(n):
            w.writerow([i % 500, "2024-%02d-%02d 10:%02d:00" % (
                1 + i % 12, 1 + i % 28, i % 60)] +
                [round(rng.gauss(0, 1), 6) for _ in range(5)] +
                [rng.choice("abcdef"), rng.randint(0, 1)])
    roles = dict(join_keys=["id"], time_stamps=["ts"],
                 numerical=["a", "b", "c", "d", "e"], categorical=["cat"],
                 targets=["label"])
    df = pandas.read_csv(path, dtype={"id": str})
    df["ts"] = pandas.to_datetime(df["ts"])
    read_csv = best(lambda: engine.read_csv("csv", path, **roles), 5)
    from_pandas = best(lambda: engine.from_pandas("pd", df, **roles), 5)
    assert engine.data_frame("pd").nrows == n
    return {"rows": n, "read_csv_s": read_csv, "from_pandas_s": from_pandas,
            "from_pandas_over_read_csv": from_pandas / read_csv}


def main():
    nrows = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    bin_dir = os.environ.get("KELTO_BIN_DIR", os.path.join(ROOT, "build",
                                                           "bin"))
    run = MonitorRun(bin_dir)
    try:
        engine = kelto.connect("bench", port=run.tcp_port)
        result = {"matrix": matrix_bench(engine, nrows),
                  "frame": frame_bench(engine, run.root)}
    finally:
        run.stop()
    print(json.dumps(result, indent=2))


if __name__ == "__main__":
    main()
