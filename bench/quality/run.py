#!/usr/bin/env python3
"""The quality benchmark: every feature learner with XGBoost on generated
noisy relational data (gen.py), against XGBoost on the population's own
columns and on hand-written DuckDB features (features.mjs).

    bench/quality/run.py [--rows 5000] [--bin-dir build/bin]
                         [--learners KiteSpan Quillan ...]
                         [--set Learner.key=value ...] [--cases star ...]
                         [--time-cap SECONDS]

Prints one line per case and learner: held-out R² (regression) or AUC
(classification) and the fit time of the pipeline. With --time-cap a fit
that runs longer is reported as not finished, and the run ends there (the
engine is still busy with it).
"""

import argparse
import csv
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(ROOT, "python"), os.path.join(ROOT, "tests",
                                                            "python"), HERE]

import gen  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "examples", "data"))
import make_forecast_data  # noqa: E402

LEARNERS = ("KiteSpan", "Quillan", "Dravik", "Vesko")
DAY = 86400.0


def r2(y, p):
    m = sum(y) / len(y)
    sst = sum((a - m) ** 2 for a in y)
    sse = sum((a - b) ** 2 for a, b in zip(y, p))
    return 1.0 - sse / sst


def auc(y, p):
    pairs = sorted(zip(p, y))
    ranks, i = [0.0] * len(pairs), 0
    while i < len(pairs):
        j = i
        while j + 1 < len(pairs) and pairs[j + 1][0] == pairs[i][0]:
            j += 1
        for k in range(i, j + 1):
            ranks[k] = (i + j) / 2.0 + 1.0
        i = j + 1
    pos = sum(1 for _, t in pairs if t == 1.0)
    neg = len(pairs) - pos
    rsum = sum(r for r, (_, t) in zip(ranks, pairs) if t == 1.0)
    return (rsum - pos * (pos + 1) / 2.0) / (pos * neg)


CASES = {
    "star": dict(
        target="y", classify=False, log_target=True,
        population=dict(join_keys=["id"], time_stamps=["ts"],
                        numerical=["age", "pnoise"]),
        peripheral={"star_trans": dict(
            join_keys=["id"], time_stamps=["ts"],
            numerical=["amount", "noise1", "noise2"],
            categorical=["kind", "noisecat"])}),
    "snowflake": dict(
        target="y", classify=True,
        population=dict(join_keys=["id"], time_stamps=["ts"],
                        numerical=["pnoise"]),
        peripheral={
            "snowflake_trans": dict(join_keys=["id"], time_stamps=["ts"],
                                    numerical=["amount", "noise1"],
                                    categorical=["channel"]),
            "snowflake_accounts": dict(join_keys=["id", "aid"],
                                       time_stamps=["ts"],
                                       numerical=["age_days"],
                                       categorical=["plan"]),
            "snowflake_events": dict(join_keys=["aid"], time_stamps=["ts"],
                                     numerical=["z", "noise1"])}),
    "series": dict(
        target="value", classify=False,
        population=dict(join_keys=["id"], time_stamps=["ts"],
                        numerical=["noise1"]),
        peripheral={"series_all": dict(join_keys=["id"], time_stamps=["ts"],
                                       numerical=["value", "noise1"])}),
}


def data_model(case):
    from kelto import DataModel, Placeholder
    pop = Placeholder("population")
    if case == "star":
        pop.join(Placeholder("star_trans"), on="id", time_stamps="ts")
    elif case == "snowflake":
        pop.join(Placeholder("snowflake_trans"), on="id", time_stamps="ts")
        acc = Placeholder("snowflake_accounts")
        acc.join(Placeholder("snowflake_events"), on="aid", time_stamps="ts")
        pop.join(acc, on="id", time_stamps="ts")
    else:
        pop.join(Placeholder("series_all"), on="id", time_stamps="ts",
                 horizon=DAY, memory=14 * DAY)
    return DataModel(pop)


def predictor(spec):
    import kelto
    return kelto.XGBoostClassifier() if spec["classify"] else \
        kelto.XGBoostRegressor()


def targets_of(path, column, log):
    import math
    with open(path, newline="") as f:
        ys = [float(r[column]) for r in csv.DictReader(f)]
    return [math.log(y) for y in ys] if log else ys


def learner(name, overrides, classify):
    import kelto
    keys = {"loss_function": "CrossEntropyLoss" if classify else "SquareLoss"}
    for item in overrides:
        owner, _, rest = item.partition(".")
        if owner == name:
            key, _, value = rest.partition("=")
            keys[key] = json.loads(value)
    return getattr(kelto, name)(**keys)


class TimeCap(Exception):
    pass


def _cap(signum, frame):
    raise TimeCap()


def run_case(engine, data, case, learners, overrides, time_cap=0):
    import kelto
    spec = CASES[case]
    target = spec["target"]
    log = spec.get("log_target", False)
    pop_roles = dict(spec["population"], targets=[target])
    frames = {}
    for part in ("train", "test"):
        frames[part] = _load_population(engine, data, case, part, pop_roles,
                                        log, "")
    peripheral = [engine.read_csv(name, os.path.join(data, name + ".csv"),
                                  **roles)
                  for name, roles in spec["peripheral"].items()]
    ytest = targets_of(os.path.join(data, case + "_test.csv"), target, log)
    measure = auc if spec["classify"] else r2
    results = []

    def evaluate(label, pipe, train, test, per):
        started = time.monotonic()
        if time_cap:
            signal.signal(signal.SIGALRM, _cap)
            signal.alarm(time_cap)
        try:
            pipe.fit(train, per, on_log=False)
        except TimeCap:
            print("%-10s %-22s not finished within %d s" % (
                case, label, time_cap), flush=True)
            raise
        finally:
            signal.alarm(0)
        seconds = time.monotonic() - started
        pred = [row[0] for row in pipe.predict(test, per, as_rows=True)]
        if label == "hand-written SQL":
            # The SQL's rows come in its own order.
            ys = targets_of(os.path.join(data, case + "_test_sql.csv"),
                            target, log)
        else:
            ys = ytest
        value = measure(ys, pred)
        results.append((label, value, seconds))
        print("%-10s %-22s %s %.3f  fit %7.1f s" % (
            case, label, "AUC" if spec["classify"] else "R2 ", value,
            seconds), flush=True)
        pipe.delete()

    # The population's own columns alone: the same data model, no learner.
    evaluate("population only", kelto.Pipeline(
        data_model(case), predictors=[predictor(spec)]), frames["train"],
        frames["test"], peripheral)
    # Hand-written SQL features.
    sql = {}
    for part in ("train", "test"):
        sql[part] = _load_population(engine, data, case, part, pop_roles,
                                     log, "_sql")
    evaluate("hand-written SQL", kelto.Pipeline(
        data_model(case), predictors=[predictor(spec)]), sql["train"],
        sql["test"], peripheral)
    for name in learners:
        evaluate(name, kelto.Pipeline(
            data_model(case),
            feature_learners=[learner(name, overrides, spec["classify"])],
            predictors=[predictor(spec)]), frames["train"], frames["test"],
            peripheral)
    return results


FORECAST_SPLIT = "2015-01-01"
FORECAST_AGGREGATIONS = ["AVG", "LAST", "EWMA_1D", "EWMA_7D", "MAX", "MIN"]


def hand_made_lags(rows):
    """Per row: the value 1, 2 and 7 days before and the means of the last
    7 and 30 days (the same city), None where the series has no such day."""
    by_city = {}
    for r in rows:
        by_city.setdefault(r["city"], []).append(r["temperature"])
    out, seen = [], {}
    for r in rows:
        i = seen.get(r["city"], 0)
        seen[r["city"]] = i + 1
        v = by_city[r["city"]]

        def mean(k):
            return sum(v[i - k:i]) / k if i >= k else None
        out.append({"lag1": v[i - 1] if i >= 1 else None,
                    "lag2": v[i - 2] if i >= 2 else None,
                    "lag7": v[i - 7] if i >= 7 else None,
                    "mean7": mean(7), "mean30": mean(30)})
    return out


def run_forecast(engine, learners, overrides):
    """The daily series of two cities (examples/data): fitted on 2012-2014,
    scored on 2015 (a strict time split). Each learner with XGBoost and
    with a linear regression, against yesterday's value (persistence) and
    against both predictors on hand-made lags and rolling means."""
    import kelto
    rows = make_forecast_data.rows()
    lags = hand_made_lags(rows)
    keep = [i for i, l in enumerate(lags) if l["mean30"] is not None]
    train = [i for i in keep if rows[i]["date"] < FORECAST_SPLIT]
    test = [i for i in keep if rows[i]["date"] >= FORECAST_SPLIT]
    days = dict(join_keys=["city"], time_stamps=["date"],
                targets=["temperature"])
    hand = dict(days, numerical=list(lags[0]))
    frames = {}
    for part, idx in (("train", train), ("test", test)):
        frames[part] = engine.from_records("forecast_" + part,
                                           [rows[i] for i in idx], **days)
        frames[part + "_hand"] = engine.from_records(
            "forecast_%s_hand" % part, [dict(rows[i], **lags[i]) for i in idx],
            **hand)
    weather = engine.from_records("forecast_weather", rows,
                                  join_keys=["city"], time_stamps=["date"],
                                  numerical=["temperature"])
    y = [rows[i]["temperature"] for i in test]
    print("%-10s %-26s R2  %.3f" % ("forecast", "yesterday's value",
                                    r2(y, [lags[i]["lag1"] for i in test])),
          flush=True)

    def model(windows):
        from kelto import Placeholder
        day = Placeholder("day")
        for w in windows:
            day.join(Placeholder("weather"), on="city", time_stamps="date",
                     horizon=DAY, memory=w * DAY)
        return day

    predictors = (("XGBoost", kelto.XGBoostRegressor),
                  ("linear", kelto.LinearRegression))
    for pname, make in predictors:
        pipe = kelto.Pipeline(model((1,)), predictors=[make()])
        pipe.fit(frames["train_hand"], [weather], on_log=False)
        pred = [r[0] for r in pipe.predict(frames["test_hand"], [weather],
                                           as_rows=True)]
        print("%-10s %-26s R2  %.3f" % ("forecast", "hand-made lags + " +
                                        pname, r2(y, pred)), flush=True)
        pipe.delete()
    for name in learners:
        for pname, make in predictors:
            # KiteSpan with the aggregations of a series unless --set says.
            spec = learner(name, ["KiteSpan.aggregation=" + json.dumps(
                FORECAST_AGGREGATIONS)] + list(overrides), False)
            pipe = kelto.Pipeline(model((1, 7, 30)), feature_learners=[spec],
                                  predictors=[make()])
            started = time.monotonic()
            pipe.fit(frames["train"], [weather], on_log=False)
            seconds = time.monotonic() - started
            pred = [r[0] for r in pipe.predict(frames["test"], [weather],
                                               as_rows=True)]
            print("%-10s %-26s R2  %.3f  fit %7.1f s" % (
                "forecast", name + " + " + pname, r2(y, pred), seconds),
                flush=True)
            pipe.delete()


def _load_population(engine, data, case, part, roles, log, suffix):
    """The population frame; the SQL's extra columns become numericals, the
    target its log when the case asks."""
    import kelto
    path = os.path.join(data, "%s_%s%s.csv" % (case, part, suffix))
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    roles = dict(roles)
    known = set(sum((v for v in roles.values()), []))
    extra = [c for c in rows[0] if c not in known]
    if suffix:
        roles["numerical"] = list(roles.get("numerical", [])) + extra
    columns = {c: [r[c] for r in rows] for c in rows[0]}
    # An empty window's average or lag stays NULL: XGBoost takes it as a
    # missing value.
    for c in roles.get("numerical", []) + roles["targets"]:
        columns[c] = [float(v) if v != "" else None for v in columns[c]]
    if log:
        import math
        t = roles["targets"][0]
        columns[t] = [math.log(v) for v in columns[t]]
    name = "population_%s%s" % (part, suffix)
    return engine.from_columns(name, columns, **roles)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=5000)
    parser.add_argument("--bin-dir", default=os.path.join(ROOT, "build",
                                                           "bin"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "out",
                                                        "quality"))
    parser.add_argument("--learners", nargs="*", default=list(LEARNERS))
    parser.add_argument("--cases", nargs="*",
                        default=list(CASES) + ["forecast"])
    parser.add_argument("--set", action="append", default=[])
    parser.add_argument("--time-cap", type=int, default=0)
    args = parser.parse_args()
    data = os.path.join(args.data, str(args.rows))
    if not os.path.exists(os.path.join(data, "series_test_sql.csv")):
        gen.generate(data, args.rows)
        if not os.path.isdir(os.path.join(HERE, "node_modules")):
            subprocess.run(["npm", "install", "--no-audit", "--no-fund",
                            "--loglevel=error"], cwd=HERE, check=True)
        subprocess.run(["node", os.path.join(HERE, "features.mjs"), data],
                       check=True)
    from monitor_run import MonitorRun
    import kelto
    run = MonitorRun(os.path.abspath(args.bin_dir))
    try:
        # On a shared machine another engine may take the port first.
        for attempt in range(3):
            try:
                engine = kelto.connect("quality", port=run.tcp_port)
                break
            except kelto.Error:
                if attempt == 2:
                    raise
                time.sleep(2)
        for case in args.cases:
            if case == "forecast":
                run_forecast(engine, args.learners, args.set)
                continue
            run_case(engine, data, case, args.learners, args.set,
                     args.time_cap)
    except TimeCap:
        pass
    finally:
        run.stop()


if __name__ == "__main__":
    main()
