"""Generated relational data whose targets are known aggregates, for
checking that a feature learner finds them.

One population table (customers, each with a time stamp) and three
peripheral tables:
- "trans": transactions of a customer, some before and some after its
  time stamp, with an amount x, a value v, a kind (five levels) and a shop
  (six levels), and two numerical and two categorical columns of noise;
- "account": a customer's accounts (a snowflake's middle table);
- "event": the events of an account.

Each target of the population is one aggregate over the rows the data
model joins (transactions up to the customer's time stamp, all events of
its accounts):
- "sum7": SUM(x) of the transactions of the last seven days;
- "count_kind": COUNT of the transactions whose kind is "b";
- "avg_cond": AVG(v) of the transactions whose x lies above 50;
- "max_v": MAX(v) of the transactions;
- "distinct_shops": COUNT DISTINCT of their shops;
- "two_hops": SUM over the accounts (opened before the customer's time
  stamp) of the SUM of all their events' z.
"""

import datetime
import random

TARGETS = ("sum7", "count_kind", "avg_cond", "max_v", "distinct_shops",
           "two_hops")

N_NOISE = 2

EPOCH = datetime.datetime(2024, 1, 1)
DAY = 86400.0


def _stamp(days):
    return (EPOCH + datetime.timedelta(days=days)).strftime(
        "%Y-%m-%d %H:%M:%S")


def generate(n_population, seed=11, max_trans=12):
    """(population, trans, account, event) as lists of dicts."""
    rng = random.Random(seed)
    population, trans, account, event = [], [], [], []
    for i in range(n_population):
        cid = "c%d" % i
        t = 60.0 + rng.uniform(0.0, 300.0)
        row = {"id": cid, "ts": _stamp(t)}
        seen = []
        for _ in range(rng.randint(1, max_trans)):
            # A fifth of the rows lie after the customer's time stamp: the
            # join must leave them out.
            dt = rng.uniform(-8.0, 30.0)
            rec = {"id": cid, "ts": _stamp(t - dt),
                   "x": round(rng.uniform(0.0, 100.0), 3),
                   "v": round(rng.uniform(0.0, 10.0), 3),
                   "kind": rng.choice("abcde"),
                   "shop": "s%d" % rng.randint(0, 5)}
            # Columns of noise, as real tables have: every learner must
            # find the signal among them.
            for k in range(N_NOISE):
                rec["noise%d" % k] = round(rng.gauss(0.0, 1.0), 3)
                rec["noisecat%d" % k] = rng.choice("pqrstu")
            trans.append(rec)
            if dt >= 0.0:
                seen.append((dt, rec))
        row["sum7"] = sum(r["x"] for dt, r in seen if dt < 7.0)
        row["count_kind"] = float(sum(1 for _, r in seen if r["kind"] == "b"))
        above = [r["v"] for _, r in seen if r["x"] > 50.0]
        row["avg_cond"] = sum(above) / len(above) if above else 0.0
        row["max_v"] = max((r["v"] for _, r in seen), default=0.0)
        row["distinct_shops"] = float(len({r["shop"] for _, r in seen}))
        hops = 0.0
        for a in range(rng.randint(1, 3)):
            aid = "%s-a%d" % (cid, a)
            account.append({"id": cid, "aid": aid,
                            "ts": _stamp(t - rng.uniform(30.0, 60.0))})
            for _ in range(rng.randint(0, 5)):
                dt = rng.uniform(-5.0, 20.0)
                z = round(rng.uniform(0.0, 1.0), 3)
                event.append({"aid": aid, "ts": _stamp(t - dt), "z": z,
                              "w": round(rng.gauss(0.0, 1.0), 3)})
                hops += z
        row["two_hops"] = hops
        population.append(row)
    return population, trans, account, event


def population_roles(target):
    return dict(join_keys=["id"], time_stamps=["ts"], targets=[target],
                unused_floats=[t for t in TARGETS if t != target])


TRANS_ROLES = dict(
    join_keys=["id"], time_stamps=["ts"],
    numerical=["x", "v"] + ["noise%d" % k for k in range(N_NOISE)],
    categorical=["kind", "shop"] + ["noisecat%d" % k for k in range(N_NOISE)])
ACCOUNT_ROLES = dict(join_keys=["id", "aid"], time_stamps=["ts"])
EVENT_ROLES = dict(join_keys=["aid"], time_stamps=["ts"],
                   numerical=["z", "w"])


def data_model(target):
    """The population joined to what its target aggregates; the seven-day
    window is the learner's to find."""
    from kelto import DataModel, Placeholder
    population = Placeholder("population")
    if target == "two_hops":
        account = Placeholder("account")
        # The events of an account count whenever they happened: the
        # account's own time stamp lies weeks before the customer's.
        account.join(Placeholder("event"), on="aid")
        population.join(account, on="id", time_stamps="ts")
    else:
        population.join(Placeholder("trans"), on="id", time_stamps="ts")
    return DataModel(population)


def r_squared(a, b):
    n = float(len(a))
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return sab * sab / (saa * sbb) if saa > 0.0 and sbb > 0.0 else 0.0
