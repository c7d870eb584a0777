#!/usr/bin/env python3
"""Times a frame's way into the engine and back out through the client.

    /usr/bin/python3 bench/client/frames_out.py [rows ...] [--wide-only]
        [--long-only] [--paged] [--bin-dir DIR]

Wide frames first: 100 rows of 1, 10, 100 and 500 columns and 50 rows of
2,000 (a join key, a category and numbers with missing values, as the
features of a fit), from_pandas and then to_pandas of the stored frame,
best of five each. Then long frames, for each row count (default 1,000,000
and 3,000,000): a text join key of 100,000 values, a category of 50 values
and three numbers, best of three each, and, with --paged, the JSON paging
the client used before (once). Checks that to_pandas gives every frame back.
Needs numpy and pandas and an optimised build in build/ (scripts/build.sh
release), or the programs in --bin-dir.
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

# (rows, columns) of the wide frames.
WIDE = [(100, 1), (100, 10), (100, 100), (100, 500), (50, 2000)]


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


def make_wide(nrows, ncols, seed=5):
    """A join key and a category (from 10 columns on) and numbers, every
    thirteenth missing; roles as from_pandas takes them."""
    rng = numpy.random.default_rng(seed)
    data, roles = {}, dict(numerical=[])
    if ncols >= 10:
        data["key"] = ["k%d" % (i % 17) for i in range(nrows)]
        data["kind"] = ["kind %d" % (i % 5) for i in range(nrows)]
        roles.update(join_keys=["key"], categorical=["kind"])
    for j in range(ncols - len(data)):
        values = rng.normal(size=nrows)
        values[(numpy.arange(nrows) + j) % 13 == 0] = numpy.nan
        data["feature_%d" % j] = values
        roles["numerical"].append("feature_%d" % j)
    return pandas.DataFrame(data), roles


def best(f, repeat=3):
    times, result = [], None
    for _ in range(repeat):
        t = time.perf_counter()
        result = f()
        times.append(time.perf_counter() - t)
    return min(times), result


def same(back, df):
    return back[list(df.columns)].equals(df)


def goal(t_in):
    """The most to_pandas may take: 1.5 x from_pandas, or 0.25 s."""
    return max(1.5 * t_in, 0.25)


def wide(engine):
    print("%9s %7s %12s %12s %7s %8s" % ("rows", "columns", "from_pandas",
                                        "to_pandas", "ratio", "goal"))
    for nrows, ncols in WIDE:
        df, roles = make_wide(nrows, ncols)
        t_in, frame = best(lambda: engine.from_pandas("w", df, **roles), 5)
        t_out, back = best(frame.to_pandas, 5)
        print("%9d %7d %10.3f s %10.3f s %6.2fx %6.3f s%s" % (
            nrows, ncols, t_in, t_out, t_out / t_in, goal(t_in),
            "" if same(back, df) else ", NOT THE SAME FRAME"))
        sys.stdout.flush()


def long(engine, sizes, paged):
    for nrows in sizes:
        df = make_frame(nrows)
        t_in, frame = best(lambda: engine.from_pandas("f", df, **ROLES))
        t_out, back = best(frame.to_pandas)
        print("%9d rows: from_pandas %.2f s, to_pandas %.2f s (%.2f x)%s"
              % (nrows, t_in, t_out, t_out / t_in,
                 "" if same(back, df) else ", NOT THE SAME FRAME"))
        if paged:
            columns = [(n, role) for role, _, names in frame._columns()
                       for n in names]
            t_paged, _ = best(lambda: kelto_frames._pandas_of_columns(
                pandas, kelto_frames._columns_of_records(
                    frame._records_paged(), columns), columns), 1)
            print("%9d rows: to_pandas through the JSON pages %.2f s "
                  "(%.2f x from_pandas)" % (nrows, t_paged, t_paged / t_in))
        sys.stdout.flush()


def main():
    argv = sys.argv[1:]
    bin_dir = os.path.join(ROOT, "build", "bin")
    if "--bin-dir" in argv:
        at = argv.index("--bin-dir")
        bin_dir = os.path.abspath(argv[at + 1])
        del argv[at:at + 2]
    args = [a for a in argv if not a.startswith("--")]
    sizes = [int(a) for a in args] or [1000000, 3000000]
    run = MonitorRun(bin_dir)
    try:
        engine = kelto.connect("frames_out", port=run.tcp_port)
        if "--long-only" not in argv:
            wide(engine)
        if "--wide-only" not in argv:
            long(engine, sizes, "--paged" in argv)
    finally:
        run.stop()


if __name__ == "__main__":
    main()
