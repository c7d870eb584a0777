"""Times scikit-learn's metrics on the arrays that bench_pipelines wrote.

Usage: reference.py <data folder>
"""
import sys
import time

import numpy as np
from sklearn import metrics


def main():
    d = sys.argv[1]
    p = np.fromfile(d + "/p.bin")
    c = np.fromfile(d + "/c.bin")
    yhat = np.fromfile(d + "/yhat.bin")
    y = np.fromfile(d + "/y.bin")
    t = time.perf_counter()
    metrics.roc_auc_score(c, p)
    metrics.roc_curve(c, p, drop_intermediate=False)
    metrics.log_loss(c, p)
    classification = time.perf_counter() - t
    t = time.perf_counter()
    metrics.mean_absolute_error(y, yhat)
    np.sqrt(metrics.mean_squared_error(y, yhat))
    np.corrcoef(yhat, y)[0, 1] ** 2
    regression = time.perf_counter() - t
    print("scikit-learn, %d rows: classification %.3f s, regression %.3f s"
          % (len(y), classification, regression))


if __name__ == "__main__":
    main()
