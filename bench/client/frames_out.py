#!/usr/bin/env python3
"""Times a frame's way into the engine and back out through the client.

    /usr/bin/python3 bench/client/frames_out.py [rows ...]

For each row count (default 1,000,000 and 3,000,000): a pandas frame with a
text join key of 100,000 values, a category of 50 values and three numbers;
from_pandas of it, then to_pandas of the stored frame (best of three each),
and, with --paged, the JSON paging the client used before (once). Checks that
to_pandas gives the frame back. Needs numpy and pandas and an optimised build
in build/ (scripts/build.sh release).
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

import numpy  # noqa: E402
import pandas  # noqa: E402

import kelto  # noqa: E402
from kelto import frames as kelto_frames  # noqa: E402
from monitor_run import MonitorRun  # noqa: E402

ROLES = dict(join_keys=["key"], categorical=["kind"],
             numerical=["x", "y", "z"])


def make_frame(nrows, seed=3):
    rng = numpy.random.default_rng(seed)
    keys = numpy.array(["customer %d" % i for i in range(100000)],
                       dtype=object)
    kinds = numpy.array(["kind %d" % i for i in range(50)], dtype=object)
    return pandas.DataFrame({
        "key": keys[rng.integers(0, len(keys), nrows)],
        "kind": kinds[rng.integers(0, len(kinds), nrows)],
        "x": rng.normal(size=nrows),
        "y": rng.uniform(-1e6, 1e6, size=nrows),
        "z": rng.integers(0, 1000, nrows).astype(float),
    })


def best(f, repeat=3):
    times, result = [], None
    for _ in range(repeat):
        t = time.perf_counter()
        result = f()
        times.append(time.perf_counter() - t)
    return min(times), result


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    paged = "--paged" in sys.argv
    sizes = [int(a) for a in args] or [1000000, 3000000]
    run = MonitorRun(os.path.join(ROOT, "build", "bin"))
    try:
        engine = kelto.connect("frames_out", port=run.tcp_port)
        for nrows in sizes:
            df = make_frame(nrows)
            t_in, frame = best(lambda: engine.from_pandas("f", df, **ROLES))
            t_out, back = best(frame.to_pandas)
            same = back[["key", "kind", "x", "y", "z"]].equals(
                df[["key", "kind", "x", "y", "z"]])
            print("%9d rows: from_pandas %.2f s, to_pandas %.2f s (%.2f x)%s"
                  % (nrows, t_in, t_out, t_out / t_in,
                     "" if same else ", NOT THE SAME FRAME"))
            if paged:
                columns = [(n, role) for role, _, names in frame._columns()
                           for n in names]
                t_paged, _ = best(lambda: kelto_frames._pandas_of_columns(
                    pandas, kelto_frames._columns_of_records(
                        frame._records_paged(), columns), columns), 1)
                print("%9d rows: to_pandas through the JSON pages %.2f s "
                      "(%.2f x from_pandas)" % (nrows, t_paged,
                                                t_paged / t_in))
            sys.stdout.flush()
    finally:
        run.stop()


if __name__ == "__main__":
    main()
