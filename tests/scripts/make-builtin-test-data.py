#!/usr/bin/env python3
"""Writes the CSV files of the monitor's built-in tests (tests/test1 and
tests/test2). Deterministic: running it again gives the same files.

The target of each population row is the number of peripheral rows of its
join key that lie in its time window, so that the learned features predict
it almost exactly. The population's column_01 is noise whose mean, maximum,
minimum and mean absolute value are fixed numbers, computed the way the
engine computes them (a sum in row order divided by the row count; 256
rows, so the division is exact)."""

import math
import os
import random

ROWS = 256
KEYS = 64
PERIPHERAL_ROWS = 1536

MEAN = -0.020624148377127897
MAXIMUM = 0.9929829160027592
MINIMUM = -0.9983077746814182
MEAN_ABS = 0.49509221404862847


def seq_sum(values):
    s = 0.0
    for v in values:
        s += v
    return s


def noise_column(rng):
    """ROWS values in [MINIMUM, MAXIMUM] with the exact statistics."""
    target_sum = MEAN * ROWS
    target_abs = MEAN_ABS * ROWS
    # Magnitudes with alternating signs, the positive and the negative ones
    # scaled so that p and q come out near 0.5 and -0.5.
    magnitudes = [rng.uniform(0.0, 0.9) for _ in range(ROWS - 4)]
    pos = sum(m for i, m in enumerate(magnitudes) if i % 2 == 0)
    neg = sum(m for i, m in enumerate(magnitudes) if i % 2 == 1)
    want_pos = (target_sum + target_abs) / 2 - MAXIMUM - 0.5
    want_neg = (target_abs - target_sum) / 2 + MINIMUM - 0.5
    values = [m * want_pos / pos if i % 2 == 0 else -m * want_neg / neg
              for i, m in enumerate(magnitudes)]
    assert all(MINIMUM < v < MAXIMUM for v in values)
    values += [MAXIMUM, MINIMUM]
    r = seq_sum(values)
    ra = seq_sum(abs(v) for v in values)
    # One positive value p and one negative value q at the end:
    # p + q = target_sum - r, p - q = target_abs - ra.
    p0 = ((target_sum - r) + (target_abs - ra)) / 2
    q0 = ((target_sum - r) - (target_abs - ra)) / 2
    assert 0 < p0 < MAXIMUM and MINIMUM < q0 < 0, (p0, q0)
    # Rounding of the two last additions: walk p outwards from p0 and try
    # the q next to both exact answers.
    for k in range(200000):
        p = p0 + ((k + 1) // 2) * (1 if k % 2 else -1) * math.ulp(p0)
        u = r + p
        v = ra + p
        for base in (target_sum - u, v - target_abs):
            q = base
            for _ in range(4):
                q = math.nextafter(q, -math.inf)
            for _ in range(9):
                if u + q == target_sum and v - q == target_abs and q < 0:
                    column = values + [p, q]
                    assert seq_sum(column) / ROWS == MEAN
                    assert seq_sum(abs(x) for x in column) / ROWS == MEAN_ABS
                    assert max(column) == MAXIMUM and min(column) == MINIMUM
                    return column
                q = math.nextafter(q, math.inf)
    raise RuntimeError("no column found")


def write(path, header, rows):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write(",".join(header) + "\n")
        for row in rows:
            f.write(",".join(row) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    rng = random.Random(20261218)

    # test1: population rows with a key and a time stamp; the target counts
    # the key's peripheral rows up to that time.
    noise = noise_column(rng)
    population = []
    for i in range(ROWS):
        population.append((str(i % KEYS), round(rng.uniform(20.0, 100.0), 3)))
    peripheral = []
    for _ in range(PERIPHERAL_ROWS):
        peripheral.append((str(rng.randrange(KEYS)),
                           round(rng.uniform(0.0, 100.0), 3),
                           round(rng.uniform(0.0, 10.0), 3)))
    rows = []
    for (key, ts), x in zip(population, noise):
        count = sum(1 for k, t, _ in peripheral if k == key and t <= ts)
        rows.append([key, repr(ts), str(count), repr(x)])
    write(os.path.join(root, "test1", "POPULATION.CSV"),
          ["join_key", "time_stamp", "targets", "column_01"], rows)
    write(os.path.join(root, "test1", "PERIPHERAL.CSV"),
          ["join_key", "time_stamp", "column_01"],
          [[k, repr(t), repr(c)] for k, t, c in peripheral])

    # test2: peripheral rows count while the population's time lies in
    # [time_stamp, upper_time_stamp).
    population = []
    for i in range(ROWS):
        population.append((str(i % KEYS), round(rng.uniform(20.0, 100.0), 3),
                           round(rng.uniform(-1.0, 1.0), 6)))
    peripheral = []
    for _ in range(PERIPHERAL_ROWS):
        start = round(rng.uniform(0.0, 100.0), 3)
        peripheral.append((str(rng.randrange(KEYS)), start,
                           round(start + rng.uniform(5.0, 40.0), 3),
                           round(rng.uniform(0.0, 10.0), 3)))
    rows = []
    for key, ts, x in population:
        count = sum(1 for k, t, u, _ in peripheral
                    if k == key and t <= ts < u)
        rows.append([key, repr(ts), str(count), repr(x)])
    write(os.path.join(root, "test2", "POPULATION.CSV"),
          ["join_key", "time_stamp", "targets", "column_01"], rows)
    write(os.path.join(root, "test2", "PERIPHERAL.CSV"),
          ["join_key", "time_stamp", "upper_time_stamp", "column_01"],
          [[k, repr(t), repr(u), repr(c)] for k, t, u, c in peripheral])


if __name__ == "__main__":
    main()
