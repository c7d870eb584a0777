#!/usr/bin/env python3
"""Writes the quick start's tables: customers.csv (the population: one row
per customer and reference date, with the target "churn") and
transactions.csv (the peripheral table: purchases with time stamps).
Deterministic; run it again to get the same files."""

import csv
import datetime
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20240)
START = datetime.datetime(2024, 1, 1)

customers, transactions = [], []
for cid in range(1, 401):
    ref = START + datetime.timedelta(days=rng.randint(120, 300))
    active = rng.random()
    n = rng.randint(4, 20)
    recent = 0
    total = 0.0
    for _ in range(n):
        days_before = rng.uniform(0, 120) * (0.3 if active > 0.5 else 1.0)
        ts = ref - datetime.timedelta(days=days_before,
                                      seconds=rng.randint(0, 86399))
        amount = round(rng.lognormvariate(3.0 + active, 0.5), 2)
        total += amount
        recent += days_before < 30
        transactions.append((cid, ts.strftime("%Y-%m-%d %H:%M:%S"), amount,
                             rng.choice(["food", "books", "games", "tools"])))
    # Customers who bought little lately tend to leave.
    p = 1.0 / (1.0 + 2.718 ** (recent - 4.0 + (total / n - 40.0) / 30.0))
    churn = int(rng.random() < p)
    customers.append((cid, ref.strftime("%Y-%m-%d"), churn))

# Transactions after a customer's reference date must not leak: add a few,
# which the time stamps of the join keep out of the features.
for cid, ref, _ in customers[::7]:
    t = datetime.datetime.strptime(ref, "%Y-%m-%d") + datetime.timedelta(2)
    transactions.append((cid, t.strftime("%Y-%m-%d %H:%M:%S"), 999.0, "food"))

transactions.sort(key=lambda t: (t[0], t[1]))
with open(os.path.join(HERE, "customers.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["customer_id", "date", "churn"])
    w.writerows(customers)
with open(os.path.join(HERE, "transactions.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["customer_id", "ts", "amount", "category"])
    w.writerows(transactions)
