"""Writes the benchmark's data: 1,000,000 rows x 50 numerical columns
(float64, column after column), a numerical and a two-class target, and a
categorical column of 1,000 categories twice: with codes 0 to 999 and with
codes spread over 0 to 2,000,000.

Usage: /usr/bin/python3 generate.py <folder> [rows] [sparse rows]
"""

import json
import os
import sys

import numpy as np

folder = sys.argv[1]
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
sparse_rows = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
cols = 50
os.makedirs(folder, exist_ok=True)
rng = np.random.default_rng(42)
X = rng.normal(size=(cols, rows))  # column after column
beta = rng.normal(size=cols)
codes = rng.integers(0, 1000, size=rows).astype(np.int32)
effect = rng.normal(size=1000)
y = beta @ X + effect[codes] + rng.normal(size=rows)
y_class = (y + rng.normal(size=rows) * 2.0 > 0).astype(np.float64)
spread = np.sort(rng.choice(2000001, size=1000, replace=False)).astype(np.int32)

X.tofile(os.path.join(folder, "X.bin"))
y.tofile(os.path.join(folder, "y.bin"))
y_class.tofile(os.path.join(folder, "y_class.bin"))
codes.tofile(os.path.join(folder, "codes.bin"))
spread[codes].tofile(os.path.join(folder, "codes_spread.bin"))
with open(os.path.join(folder, "meta.json"), "w") as f:
    json.dump({"rows": rows, "cols": cols, "sparse_rows": sparse_rows}, f)
