"""Generated relational data that is noisy like real data, written as CSV.

Three cases, each a population table split into training and held-out rows
by customer (or series) and its peripheral tables:

- "star": customers and their transactions (many per customer, keys skewed:
  a few customers have most rows). The target is heavy-tailed: the log of a
  lognormal draw whose mean rises with the SUM of the amounts of kind "b" in
  the last 7 days and with the COUNT of the last 30 days, both weak next to
  the noise. Transactions carry two noise columns and a noise category; the
  population carries one informative column (age) and a noise column.
- "snowflake": customers, their accounts, the accounts' events. A binary
  target whose log-odds rise with the COUNT of events of the last 14 days
  whose z lies above 0.8 (two hops away) and with the AVG of the
  transactions' amounts where the channel is "web".
- "series": one table of daily values of many series, each an AR(1) process
  around a weekly pattern with heavy-tailed shocks; the population is the
  table itself, joined to itself with a horizon of one day and a memory of
  fourteen days: the next value is predicted from the days before.
"""

import csv
import datetime
import math
import os
import random

EPOCH = datetime.datetime(2024, 1, 1)


def stamp(days):
    return (EPOCH + datetime.timedelta(days=days)).strftime(
        "%Y-%m-%d %H:%M:%S")


def write(path, header, rows):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)


def _rows_per_key(rng, mean):
    # Skewed: a Pareto-like count, capped so that one key cannot dominate.
    return max(1, min(int(mean * 20), int(mean * 0.5 * rng.paretovariate(1.6))))


def star(out, n, seed=1, mean_rows=25):
    rng = random.Random(seed)
    pop, trans = [], []
    for i in range(n):
        cid = "c%d" % i
        t = 40.0 + rng.uniform(0.0, 300.0)
        age = rng.uniform(18, 80)
        s7 = 0.0
        c30 = 0
        for _ in range(_rows_per_key(rng, mean_rows)):
            dt = rng.uniform(-10.0, 90.0)
            amount = rng.lognormvariate(2.0, 1.0)
            kind = rng.choice("abcd")
            trans.append((cid, stamp(t - dt), round(amount, 4), kind,
                          rng.choice(["n%d" % k for k in range(12)]),
                          round(rng.gauss(0, 1), 4),
                          round(rng.uniform(0, 100), 4)))
            if 0.0 <= dt < 7.0 and kind == "b":
                s7 += amount
            if 0.0 <= dt < 30.0:
                c30 += 1
        mu = 0.6 * math.log1p(s7) + 0.05 * c30 + 0.01 * (age - 50)
        y = mu + rng.gauss(0.0, 1.0) + rng.expovariate(1.0)
        pop.append((cid, stamp(t), round(age, 2), round(rng.gauss(0, 1), 4),
                    round(math.exp(y), 6), i % 5 == 0))
    _split_population(out, "star", ("id", "ts", "age", "pnoise", "y"), pop)
    write(os.path.join(out, "star_trans.csv"),
          ("id", "ts", "amount", "kind", "noisecat", "noise1", "noise2"),
          trans)


def snowflake(out, n, seed=2):
    rng = random.Random(seed)
    pop, trans, acc, ev = [], [], [], []
    for i in range(n):
        cid = "c%d" % i
        t = 40.0 + rng.uniform(0.0, 300.0)
        web = []
        for _ in range(_rows_per_key(rng, 10)):
            dt = rng.uniform(-5.0, 60.0)
            amount = rng.lognormvariate(3.0, 0.8)
            channel = rng.choice(["web", "shop", "phone"])
            trans.append((cid, stamp(t - dt), round(amount, 4), channel,
                          round(rng.gauss(0, 1), 4)))
            if dt >= 0.0 and channel == "web":
                web.append(amount)
        hits = 0
        for a in range(rng.randint(1, 3)):
            aid = "%s-a%d" % (cid, a)
            # The accounts as they stand at the customer's time stamp, so
            # that their events are joined up to it.
            acc.append((cid, aid, stamp(t), round(rng.uniform(20.0, 900.0), 1),
                        rng.choice(["basic", "plus", "pro"])))
            for _ in range(_rows_per_key(rng, 8)):
                dt = rng.uniform(-5.0, 60.0)
                z = rng.random()
                ev.append((aid, stamp(t - dt), round(z, 4),
                           round(rng.gauss(0, 1), 4)))
                if 0.0 <= dt < 14.0 and z > 0.8:
                    hits += 1
        avg_web = sum(web) / len(web) if web else 20.0
        logit = 0.5 * hits + 0.03 * (avg_web - 25.0) - 1.0
        y = 1.0 if rng.random() < 1.0 / (1.0 + math.exp(-logit)) else 0.0
        pop.append((cid, stamp(t), round(rng.gauss(0, 1), 4), y, i % 5 == 0))
    _split_population(out, "snowflake", ("id", "ts", "pnoise", "y"), pop)
    write(os.path.join(out, "snowflake_trans.csv"),
          ("id", "ts", "amount", "channel", "noise1"), trans)
    write(os.path.join(out, "snowflake_accounts.csv"),
          ("id", "aid", "ts", "age_days", "plan"), acc)
    write(os.path.join(out, "snowflake_events.csv"),
          ("aid", "ts", "z", "noise1"), ev)


def series(out, n, seed=3, days=100):
    """n rows in all: n / days series of `days` days each."""
    rng = random.Random(seed)
    rows = []
    n_series = max(1, n // days)
    for s in range(n_series):
        level = rng.uniform(5.0, 50.0)
        weekly = [rng.uniform(-3.0, 3.0) for _ in range(7)]
        value = level
        for d in range(days):
            shock = rng.gauss(0.0, 1.0) * (3.0 if rng.random() < 0.05 else 1.0)
            value = level + 0.7 * (value - level) + shock
            rows.append(("s%d" % s, stamp(d), round(value + weekly[d % 7], 4),
                         round(rng.gauss(0, 1), 4), s % 5 == 0))
    _split_population(out, "series", ("id", "ts", "value", "noise1"), rows)
    write(os.path.join(out, "series_all.csv"),
          ("id", "ts", "value", "noise1"), [r[:-1] for r in rows])


def _split_population(out, name, header, rows):
    """The last element of each row says whether it is held out."""
    write(os.path.join(out, name + "_train.csv"), header,
          [r[:-1] for r in rows if not r[-1]])
    write(os.path.join(out, name + "_test.csv"), header,
          [r[:-1] for r in rows if r[-1]])


def generate(out, n):
    os.makedirs(out, exist_ok=True)
    star(out, n)
    snowflake(out, n)
    series(out, n)
