"""Times the reference implementations on generate.py's data, in the same
form as bench_predictors_fit: scikit-learn's Ridge and LogisticRegression
(liblinear) behind a standard scaler, and the boosting library's train with
the same parameters and threads. Prints one JSON line.

Usage: /usr/bin/python3 reference.py <folder>
       <linear|logistic|xgboost|xgboost_hist> [n_jobs]

xgboost_hist is xgboost with the tree method "hist", as the pipeline
benchmark bench/pipelines/xgboost.cpp (matrix) runs it.
"""

import json
import resource
import sys
import time

import numpy as np

folder, model = sys.argv[1], sys.argv[2]
n_jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 4
with open(folder + "/meta.json") as f:
    meta = json.load(f)
rows, cols = meta["rows"], meta["cols"]
X = np.fromfile(folder + "/X.bin").reshape(cols, rows).T
y = np.fromfile(folder + "/y_class.bin" if model == "logistic" else
                folder + "/y.bin")
lam = 1e-6

start = time.perf_counter()
if model.startswith("xgboost"):
    import xgboost as xgb
    params = {"alpha": 0.0, "booster": "gbtree", "colsample_bytree": 1.0,
              "colsample_bylevel": 1.0, "eta": 0.3, "gamma": 0.0,
              "lambda": 1.0, "max_delta_step": 0.0, "max_depth": 6,
              "min_child_weight": 1.0, "num_parallel_tree": 1,
              "nthread": n_jobs, "objective": "reg:squarederror",
              "subsample": 1.0, "verbosity": 0}
    if model == "xgboost_hist":
        params["tree_method"] = "hist"
    dtrain = xgb.DMatrix(X, label=y, missing=np.nan, nthread=n_jobs)
    booster = xgb.train(params, dtrain, num_boost_round=20)
    fit = time.perf_counter() - start
    start = time.perf_counter()
    predictions = booster.predict(xgb.DMatrix(X, missing=np.nan,
                                              nthread=n_jobs))
else:
    from sklearn.linear_model import LogisticRegression, Ridge
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    if model == "linear":
        estimator = Ridge(alpha=lam * rows)
    else:
        estimator = LogisticRegression(solver="liblinear", C=1.0 / (lam * rows))
    pipeline = make_pipeline(StandardScaler(), estimator)
    pipeline.fit(X, y)
    fit = time.perf_counter() - start
    start = time.perf_counter()
    predictions = (pipeline.predict_proba(X)[:, 1] if model == "logistic"
                   else pipeline.predict(X))
predict = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
print(json.dumps({"engine": "python", "model": model, "rows": rows,
                  "fit_s": round(fit, 3), "predict_s": round(predict, 3),
                  "peak_rss_mb": round(peak, 1),
                  "mean_prediction": float(np.mean(predictions))}))
