#!/usr/bin/env python3
"""Times pipeline fits on the model (s) through the engine, as a user's
script would see them: KiteSpan with its defaults against the tree learners
with the settings bench_models gives them on (s).

    bench/models/outside.py [rounds] [threads[,threads...]] [learner...]

The learners are kitespan, quillan, dravik and vesko (default: kitespan and
quillan); the threads 16 unless given, several counts separated by commas.

bench_models writes the tables of (s) as CSV files (KELTO_BENCH_CSV); each
round then starts a fresh monitor (the Python client's tests' MonitorRun),
loads the two files with DataFrame.read_csv and fits one pipeline per
learner, each in its own engine, so that no fit finds the parts of an
earlier one. The figure is the wall time of Pipeline.fit (the engine's fit
command: the learner's fit, the features of the training rows and the
predictor, a linear regression for every learner), the data model's check
left out. The learners and the thread counts fit in turn, round by round;
each fit's line gives the one-minute load at its start, and the medians
come at the end.

Needs the optimised programs in build/bin/ (KELTO_BIN_DIR) and bench_models
(scripts/build.sh release, then ninja -C build bench_models).
"""

import os
import shutil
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
    trees = dict(loss_function="SquareLoss", num_features=20,
                 min_num_samples=200, gamma=0.0, reg_lambda=0.0,
                 sampling_factor=1.0, delta_t=0.0, num_subfeatures=5,
                 seed=5843, shrinkage=0.3, silent=True, num_threads=threads)
    return {
        "dravik": kelto.Dravik(max_depth=3, allow_null_weights=False, **trees),
        "vesko": kelto.Vesko(max_depth=2, allow_avg=True, **trees),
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
    counts = [int(t) for t in sys.argv[2].split(",")] if len(sys.argv) > 2 \
        else [16]
    names = sys.argv[3:] or ["kitespan", "quillan"]
    unknown = set(names) - set(learners(1))
    if unknown:
        sys.exit("unknown learner %s: use %s" % (
            ", ".join(sorted(unknown)), ", ".join(sorted(learners(1)))))
    bin_dir = os.environ.get("KELTO_BIN_DIR",
                             os.path.join(ROOT, "build", "bin"))
    folder = tempfile.mkdtemp(prefix="kelto-outside-")
    try:
        env = dict(os.environ, KELTO_BENCH_CSV=folder)
        subprocess.run([os.path.join(bin_dir, "bench_models"), "s",
                        "kitespan", "1"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        times = {(name, t): [] for name in names for t in counts}
        for r in range(rounds):
            for name, t in times:
                seconds, load, nfeatures = fit_once(bin_dir, folder, name, t)
                times[(name, t)].append(seconds)
                print("round %d %s, %d threads: fit %.3f s, %d features, "
                      "load %.1f, %s UTC"
                      % (r + 1, name, t, seconds, nfeatures, load,
                         time.strftime("%H:%M:%S", time.gmtime())),
                      flush=True)
        medians = {key: statistics.median(v) for key, v in times.items()}
        for (name, t), m in medians.items():
            line = "median %s, %d threads: %.3f s" % (name, t, m)
            if name != "kitespan" and ("kitespan", t) in medians:
                line += ", %.1f times KiteSpan" % (
                    m / medians[("kitespan", t)])
            if t != counts[0]:
                line += ", %.2f times %d threads" % (
                    m / medians[(name, counts[0])], counts[0])
            print(line)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
