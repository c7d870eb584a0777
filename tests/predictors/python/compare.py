"""Compares the predictors of predictor_driver with reference implementations.

Usage: /usr/bin/python3 compare.py <case> <predictor_driver> <work folder>

Every case makes small random data, runs the driver on it and checks the
driver's predictions (and importances) against scikit-learn or the gradient
boosting library's Python front end. Exit status 0 when all checks hold; 1
with a message naming the first difference otherwise.
"""

import json
import os
import subprocess
import sys

import numpy as np


def fail(msg):
    print(msg)
    sys.exit(1)


def run_driver(driver, work, predictor, train, test, save=None):
    request = {"predictor_": predictor, "train_": train, "test_": test}
    if save is not None:
        request["save_"] = save
    req = os.path.join(work, "request.json")
    res = os.path.join(work, "result.json")
    with open(req, "w") as f:
        json.dump(request, f)
    proc = subprocess.run([driver, req, res], capture_output=True, text=True,
                          timeout=60)
    if proc.returncode != 0:
        fail("driver failed: " + proc.stdout + proc.stderr)
    with open(res) as f:
        return json.load(f)


def columns(X):
    return [[float(v) for v in X[:, j]] for j in range(X.shape[1])]


def standardise(train, test):
    mean = train.mean(axis=0)
    std = train.std(axis=0)  # population deviation, as the engine's scaler
    return (train - mean) / std, (test - mean) / std


def close(name, got, expected, rel=0.0, abs_=0.0):
    got = np.asarray(got, dtype=float)
    expected = np.asarray(expected, dtype=float)
    if got.shape != expected.shape:
        fail(f"{name}: shape {got.shape}, expected {expected.shape}")
    tol = abs_ + rel * np.abs(expected)
    bad = np.abs(got - expected) > tol
    if bad.any():
        i = int(np.argmax(bad))
        fail(f"{name}: entry {i} is {got[i]!r}, expected {expected[i]!r} "
             f"(max difference {np.max(np.abs(got - expected))!r})")


def linear(driver, work):
    from sklearn.linear_model import LinearRegression, Ridge

    rng = np.random.default_rng(1)
    n, p = 400, 4
    X = rng.normal(size=(n, p)) * [1.0, 3.0, 0.5, 10.0] + [0.0, 5.0, -1.0, 2.0]
    y = X @ [1.5, -0.7, 3.0, 0.05] + rng.normal(size=n)
    Xt = rng.normal(size=(50, p)) * 2.0
    Xs, Xts = standardise(X, Xt)
    for lam in [0.0, 0.01, 1.0]:
        out = run_driver(
            driver, work,
            {"type_": "LinearRegression", "learning_rate_": 0.9,
             "reg_lambda_": lam},
            {"numerical_": columns(X), "target_": [float(v) for v in y]},
            {"numerical_": columns(Xt)})
        model = (Ridge(alpha=lam * n) if lam > 0 else LinearRegression())
        model.fit(Xs, y)
        close(f"LinearRegression({lam}) predictions", out["predictions_"],
              model.predict(Xts), rel=1e-8, abs_=1e-10)
        coef = np.abs(model.coef_)
        close(f"LinearRegression({lam}) importances", out["importances_"],
              coef / coef.sum(), rel=1e-8, abs_=1e-12)


def logistic(driver, work):
    from sklearn.linear_model import LogisticRegression

    rng = np.random.default_rng(2)
    n, p = 400, 3
    X = rng.normal(size=(n, p)) * [1.0, 2.0, 0.5] + [0.5, -1.0, 0.0]
    z = X @ [1.0, -0.5, 2.0] + rng.normal(size=n) * 1.5
    y = (z > 0).astype(float)
    Xt = rng.normal(size=(60, p))
    Xs, Xts = standardise(X, Xt)
    lam = 0.01
    out = run_driver(
        driver, work,
        {"type_": "LogisticRegression", "learning_rate_": 0.9,
         "reg_lambda_": lam},
        {"numerical_": columns(X), "target_": [float(v) for v in y]},
        {"numerical_": columns(Xt)})
    model = LogisticRegression(solver="liblinear", C=1.0 / (lam * n),
                               tol=1e-12, max_iter=1000000)
    model.fit(Xs, y)
    close("LogisticRegression probabilities", out["predictions_"],
          model.predict_proba(Xts)[:, 1], rel=1e-6)


def one_hot_scaled(X, codes, test_X, test_codes):
    """The sparse design as the engine builds it: numerical columns and one
    one-hot block (ranked codes), not centred, each divided by the deviation
    the engine's sparse scaler takes: from the column's mean over all rows,
    summed over the stored entries only (a one-hot column stores its ones);
    codes unseen in training set no column."""
    levels = np.unique(codes)
    def design(Xn, cn):
        block = (cn[:, None] == levels[None, :]).astype(float)
        return np.hstack([Xn, block])
    train = design(X, codes)
    n, p = X.shape
    mean = train.mean(axis=0)
    stored = np.ones_like(train, dtype=bool)
    stored[:, p:] = train[:, p:] != 0.0
    std = np.sqrt((((train - mean) ** 2) * stored).sum(axis=0) / n)
    std[std == 0.0] = 1.0
    return train / std, design(test_X, test_codes) / std


def sparse_data(seed):
    rng = np.random.default_rng(seed)
    n, p = 500, 2
    X = rng.normal(size=(n, p)) * [2.0, 0.5] + [1.0, -3.0]
    codes = rng.choice(np.array([3, 8, 40, 1000]), size=n)
    Xt = rng.normal(size=(70, p))
    ct = rng.choice(np.array([3, 8, 40, 1000, 7]), size=70)
    effect = {3: 0.0, 8: 1.5, 40: -2.0, 1000: 0.5}
    z = X @ [0.8, -1.2] + np.array([effect[int(c)] for c in codes])
    return X, codes, Xt, ct, z, rng


def linear_sparse(driver, work):
    from sklearn.linear_model import Ridge

    X, codes, Xt, ct, z, rng = sparse_data(4)
    n = X.shape[0]
    y = z + rng.normal(size=n)
    Xs, Xts = one_hot_scaled(X, codes, Xt, ct)
    for lam in [0.0, 0.01, 1.0]:
        out = run_driver(
            driver, work,
            {"type_": "LinearRegression", "learning_rate_": 0.9,
             "reg_lambda_": lam},
            {"numerical_": columns(X), "categorical_": [[int(c) for c in codes]],
             "target_": [float(v) for v in y]},
            {"numerical_": columns(Xt), "categorical_": [[int(c) for c in ct]]})
        if lam > 0:
            expected = Ridge(alpha=lam * n, solver="cholesky").fit(
                Xs, y).predict(Xts)
        else:
            # Without a penalty the one-hot block and the intercept are
            # collinear (scikit-learn's LinearRegression loses its digits
            # there): the least-squares solution of smallest norm, and only
            # rows of a category seen in training have one prediction.
            ones = np.ones((n, 1))
            w = np.linalg.lstsq(np.hstack([Xs, ones]), y, rcond=None)[0]
            expected = np.hstack([Xts, np.ones((len(Xts), 1))]) @ w
        rows = np.isin(ct, codes) if lam == 0.0 else np.ones(len(ct), bool)
        close(f"sparse LinearRegression({lam}) predictions",
              np.asarray(out["predictions_"])[rows], expected[rows],
              rel=1e-6, abs_=1e-9)


def logistic_sparse(driver, work):
    from sklearn.linear_model import LogisticRegression

    X, codes, Xt, ct, z, rng = sparse_data(5)
    n = X.shape[0]
    y = (z + rng.normal(size=n) > 0).astype(float)
    Xs, Xts = one_hot_scaled(X, codes, Xt, ct)
    for lam in [0.001, 0.05]:
        out = run_driver(
            driver, work,
            {"type_": "LogisticRegression", "learning_rate_": 0.9,
             "reg_lambda_": lam},
            {"numerical_": columns(X), "categorical_": [[int(c) for c in codes]],
             "target_": [float(v) for v in y]},
            {"numerical_": columns(Xt), "categorical_": [[int(c) for c in ct]]})
        # The engine penalises the intercept like the other weights: a
        # column of ones in place of scikit-learn's unpenalised intercept.
        model = LogisticRegression(solver="newton-cg", fit_intercept=False,
                                   C=1.0 / (lam * n), tol=1e-14,
                                   max_iter=10000)
        model.fit(np.hstack([Xs, np.ones((n, 1))]), y)
        expected = model.predict_proba(
            np.hstack([Xts, np.ones((len(Xts), 1))]))[:, 1]
        close(f"sparse LogisticRegression({lam}) probabilities",
              out["predictions_"], expected, rel=1e-6)


XGB_COMMAND = {
    "type_": "XGBoostPredictor", "reg_alpha_": 0.1, "booster_": "gbtree",
    "colsample_bylevel_": 1.0, "colsample_bytree_": 1.0,
    "early_stopping_rounds_": 10, "learning_rate_": 0.3, "gamma_": 0.0,
    "reg_lambda_": 1.0, "max_delta_step_": 0.0, "max_depth_": 4,
    "min_child_weights_": 1.0, "n_estimators_": 20, "normalize_type_": "tree",
    "num_parallel_tree_": 1, "n_jobs_": 2, "objective_": "reg:squarederror",
    "one_drop_": False, "rate_drop_": 0.0, "sample_type_": "uniform",
    "silent_": True, "skip_drop_": 0.0, "subsample_": 1.0}


def xgb_params(cmd):
    return {
        "alpha": cmd["reg_alpha_"], "booster": cmd["booster_"],
        "colsample_bytree": cmd["colsample_bytree_"],
        "colsample_bylevel": cmd["colsample_bylevel_"],
        "eta": cmd["learning_rate_"], "gamma": cmd["gamma_"],
        "lambda": cmd["reg_lambda_"], "max_delta_step": cmd["max_delta_step_"],
        "max_depth": cmd["max_depth_"],
        "min_child_weight": cmd["min_child_weights_"],
        "num_parallel_tree": cmd["num_parallel_tree_"],
        "normalize_type": cmd["normalize_type_"], "nthread": cmd["n_jobs_"],
        "objective": cmd["objective_"], "one_drop": int(cmd["one_drop_"]),
        "rate_drop": cmd["rate_drop_"], "sample_type": cmd["sample_type_"],
        "skip_drop": cmd["skip_drop_"], "subsample": cmd["subsample_"],
        "verbosity": 0,
        **({"tree_method": cmd["tree_method_"]} if "tree_method_" in cmd
           else {})}


def xgboost_case(driver, work, categorical, tree_method=None):
    import scipy.sparse
    import xgboost as xgb

    rng = np.random.default_rng(3)
    n, p = 500, 3
    X = rng.normal(size=(n, p))
    Xt = rng.normal(size=(80, p))
    # Categories with project-wide codes far apart; the test rows hold a
    # code never seen in training and nulls.
    seen = np.array([4, 17, 2000000])
    c = rng.choice(seen, size=n)
    ct = rng.choice(np.array([4, 17, 2000000, 9, -1]), size=80)
    y = X[:, 0] ** 2 - X[:, 1] + (c == 17) * 2.0 + rng.normal(size=n) * 0.1

    for objective in ["reg:squarederror", "binary:logistic"]:
        cmd = dict(XGB_COMMAND, objective_=objective)
        if tree_method is not None:
            cmd["tree_method_"] = tree_method
        target = y if objective == "reg:squarederror" else (y > 1).astype(float)
        train = {"numerical_": columns(X), "target_": [float(v) for v in target]}
        test = {"numerical_": columns(Xt)}
        if categorical:
            train["categorical_"] = [[int(v) for v in c]]
            test["categorical_"] = [[int(v) for v in ct]]
        save = os.path.join(work, "predictor-0-0")
        out = run_driver(driver, work, cmd, train, test, save=save)

        def matrix(Xn, codes):
            X32 = Xn.astype(np.float32)
            if not categorical:
                return xgb.DMatrix(X32, missing=np.nan)
            rank = {int(v): i for i, v in enumerate(np.unique(c))}
            data, indices, indptr = [], [], [0]
            for i in range(Xn.shape[0]):
                for j in range(p):
                    data.append(X32[i, j])
                    indices.append(j)
                r = rank.get(int(codes[i]), -1)
                if r >= 0:
                    data.append(1.0)
                    indices.append(p + r)
                indptr.append(len(data))
            csr = scipy.sparse.csr_matrix(
                (np.array(data, dtype=np.float32), np.array(indices),
                 np.array(indptr)), shape=(Xn.shape[0], p + len(rank)))
            return xgb.DMatrix(csr, missing=np.nan)

        dtrain = matrix(X, c)
        dtrain.set_label(target)
        booster = xgb.train(xgb_params(cmd), dtrain,
                            num_boost_round=cmd["n_estimators_"])
        dtest = matrix(Xt, ct)
        expected = booster.predict(dtest)
        close(f"XGBoost {objective} predictions", out["predictions_"], expected,
              abs_=1e-6)
        close(f"XGBoost {objective} predictions after loading",
              out["reloaded_"], expected, abs_=1e-6)

        saved = xgb.Booster(model_file=save)
        close(f"XGBoost {objective} saved model in Python",
              saved.predict(dtest), expected, abs_=1e-6)

        gains = booster.get_score(importance_type="total_gain")
        expanded = np.zeros(p + (len(seen) if categorical else 0))
        for key, value in gains.items():
            expanded[int(key[1:])] = value
        importances = list(expanded[:p])
        if categorical:
            importances.append(expanded[p:].sum())
        importances = np.array(importances)
        close(f"XGBoost {objective} importances", out["importances_"],
              importances / importances.sum(), rel=1e-6, abs_=1e-9)


CASES = {
    "linear": linear,
    "logistic": logistic,
    "linear_sparse": linear_sparse,
    "logistic_sparse": logistic_sparse,
    "xgboost_dense": lambda d, w: xgboost_case(d, w, False),
    "xgboost_sparse": lambda d, w: xgboost_case(d, w, True),
    "xgboost_hist": lambda d, w: xgboost_case(d, w, True, "hist"),
}

if __name__ == "__main__":
    CASES[sys.argv[1]](sys.argv[2], sys.argv[3])
    print("ok")
