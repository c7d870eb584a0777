"""Reference values of the metrics for rows given as a CSV file.

Usage: reference.py <csv with columns yhat,y> <classification|regression>
Prints one JSON object with the values that the engine's metrics compute.
"""
import json
import sys

import numpy as np
from sklearn import metrics


def downsample(curve):
    length = len(curve)
    if length == 0:
        return []
    step = 1 if length <= 99 else (length // 4) // 25
    return [float(x) for x in curve[0:length:step]] + [float(curve[-1])]


def accuracy_curve(yhat, y):
    lo, hi = yhat.min(), yhat.max()
    step = (hi - lo) / 199.0
    bins = np.minimum(((yhat - lo) / step).astype(np.int64), 199)
    curve = []
    for cut in range(200):
        negative = bins <= cut
        curve.append(float(np.mean(np.where(negative, y == 0, y == 1))))
    return max(curve), curve, float(lo), float(step)


def main():
    data = np.loadtxt(sys.argv[1], delimiter=",")
    yhat, y = data[:, 0], data[:, 1]
    out = {}
    if sys.argv[2] == "classification":
        fpr, tpr, _ = metrics.roc_curve(y, yhat, drop_intermediate=False)
        best, curve, lo, step = accuracy_curve(yhat, y)
        out = {
            "accuracy_": best,
            "accuracy_curve_": curve,
            "prediction_min_": lo,
            "prediction_step_size_": step,
            "auc_": metrics.roc_auc_score(y, yhat),
            "fpr_": downsample(fpr[::-1]),
            "tpr_": downsample(tpr[::-1]),
            "cross_entropy_": metrics.log_loss(y, yhat),
        }
    else:
        out = {
            "mae_": metrics.mean_absolute_error(y, yhat),
            "rmse_": float(np.sqrt(metrics.mean_squared_error(y, yhat))),
            "rsquared_": float(np.corrcoef(yhat, y)[0, 1] ** 2),
        }
    print(json.dumps(out))


if __name__ == "__main__":
    main()
