#!/usr/bin/env python3
"""Times pipeline fits on the model (s) through the engine, as a user's
script would see them: KiteSpan with its defaults against Quillan with the
settings bench_models gives it on (s).

    bench/models/outside.py [rounds] [threads]

bench_models writes the tables of (s) as CSV files (KELTO_BENCH_CSV); each
round then starts a fresh monitor (the Python client's tests' MonitorRun),
loads the two files with DataFrame.read_csv and fits one pipeline per
learner, each in its own engine, so that no fit finds the parts of an
earlier one. The figure is the wall time of Pipeline.fit (the engine's fit
command: the learner's fit, the features of the training rows and the
predictor, a linear regression for both), the data model's check left out.
The learners fit in turn, round by round; the medians come at the end with
the one-minute load at the start of each fit.

Needs the optimised programs in build/bin/ (KELTO_BIN_DIR) and bench_models
(scripts/build.sh release, then ninja -C build bench_models).
"""

import os
import statistics
import subprocess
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


def learners(threads):
    """The feature learners, as bench_models sets them on (s)."""
    return {
        "kitespan": kelto.KiteSpan(num_threads=threads),
        "quillan": kelto.Quillan(
            aggregation=["AVG", "COUNT", "MAX", "MIN", "SUM"],
            share_aggregations=1.0, allow_sets=True, delta_t=0.0,
            grid_factor=1.0, loss_function="SquareLoss", max_length=3,
            min_num_samples=200, num_features=20, num_subfeatures=5,
            num_threads=threads, regularization=0.0, round_robin=False,
            sampling_factor=0.0, seed=5543, share_conditions=1.0,
            shrinkage=0.1),
    }


def fit_once(bin_dir, folder, name, threads):
    run = MonitorRun(bin_dir)
    try:
        engine = kelto.connect("outside", port=run.tcp_port)
        population = engine.read_csv(
            "population", os.path.join(folder, "population.csv"),
            join_keys=["jk"], time_stamps=["ts"], targets=["y"])
        peripheral = engine.read_csv(
            "peripheral", os.path.join(folder, "peripheral.csv"),
            join_keys=["jk"], time_stamps=["ts"], categorical=["c1"],
            numerical=["x1", "x2", "x3", "x4", "x5"])
        model = kelto.Placeholder("population")
        model.join(kelto.Placeholder("peripheral"), on="jk", time_stamps="ts")
        pipe = kelto.Pipeline(model, [learners(threads)[name]],
                              [kelto.LinearRegression()])
        load = os.getloadavg()[0]
        start = time.perf_counter()
        pipe.fit(population, [peripheral], on_log=False, check=False)
        return time.perf_counter() - start, load, len(pipe.features)
    finally:
        run.stop()


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    bin_dir = os.environ.get("KELTO_BIN_DIR",
                             os.path.join(ROOT, "build", "bin"))
    folder = tempfile.mkdtemp(prefix="kelto-outside-")
    env = dict(os.environ, KELTO_BENCH_CSV=folder)
    subprocess.run([os.path.join(bin_dir, "bench_models"), "s", "kitespan",
                    "1"], env=env, check=True, stdout=subprocess.DEVNULL)
    times = {"kitespan": [], "quillan": []}
    for r in range(rounds):
        for name in times:
            seconds, load, nfeatures = fit_once(bin_dir, folder, name, threads)
            times[name].append(seconds)
            print("round %d %s: fit %.3f s, %d features, load %.1f, %s UTC"
                  % (r + 1, name, seconds, nfeatures, load,
                     time.strftime("%H:%M:%S", time.gmtime())), flush=True)
    k = statistics.median(times["kitespan"])
    q = statistics.median(times["quillan"])
    print("medians on %d threads: KiteSpan %.3f s, Quillan %.3f s, "
          "Quillan / KiteSpan %.1f" % (threads, k, q, q / k))
    for f in os.listdir(folder):
        os.remove(os.path.join(folder, f))
    os.rmdir(folder)


if __name__ == "__main__":
    main()
