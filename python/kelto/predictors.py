"""The predictors (also used as feature selectors)."""

from .records import Field, Record


class _Linear(Record):
    fields = {
        "learning_rate": Field("float", 0.9),
        "reg_lambda": Field("float", 1e-10),
    }


class LinearRegression(_Linear):
    type_ = "LinearRegression"


class LogisticRegression(_Linear):
    type_ = "LogisticRegression"


def _xgboost_fields(objective):
    return {
        "booster": Field("str", "gbtree"),
        "colsample_bylevel": Field("float", 1.0),
        "colsample_bytree": Field("float", 1.0),
        "early_stopping_rounds": Field("int", 10),
        "external_memory": Field("bool", False),
        "gamma": Field("float", 0.0),
        "learning_rate": Field("float", 0.2),
        "max_delta_step": Field("float", 0.0),
        "max_depth": Field("int", 3),
        "min_child_weights": Field("float", 1.0),
        "n_estimators": Field("int", 100),
        "n_jobs": Field("int", 1),
        "normalize_type": Field("str", "tree"),
        "num_parallel_tree": Field("int", 1),
        "objective": Field("str", objective),
        "one_drop": Field("bool", False),
        "rate_drop": Field("float", 0.0),
        "reg_alpha": Field("float", 0.0),
        "reg_lambda": Field("float", 1.0),
        "sample_type": Field("str", "uniform"),
        "silent": Field("bool", True),
        "skip_drop": Field("float", 0.0),
        "subsample": Field("float", 1.0),
        # Histograms train far faster than the library's exact method on
        # matrices of many rows; the engine keeps the library's default for
        # records without the key.
        "tree_method": Field("str", "hist"),
    }


_XGBOOST_CHOICES = {"booster": ("gbtree", "gblinear", "dart"),
                    "normalize_type": ("tree", "forest"),
                    "sample_type": ("uniform", "weighted"),
                    "tree_method": ("auto", "exact", "approx", "hist")}


class XGBoostRegressor(Record):
    type_ = "XGBoostRegressor"
    fields = _xgboost_fields("reg:squarederror")
    choices = dict(_XGBOOST_CHOICES, objective=(
        "reg:squarederror", "reg:linear", "reg:logistic", "reg:tweedie"))


class XGBoostClassifier(Record):
    type_ = "XGBoostClassifier"
    fields = _xgboost_fields("binary:logistic")
    choices = dict(_XGBOOST_CHOICES, objective=(
        "binary:logistic", "binary:logitraw", "reg:logistic"))


PREDICTORS = (LinearRegression, LogisticRegression, XGBoostRegressor,
              XGBoostClassifier)

CLASSIFIERS = (LogisticRegression, XGBoostClassifier)
