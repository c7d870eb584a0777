"""The predictors (also used as feature selectors). Keywords, defaults,
bounds and choices are the engine's record tables' (records.json)."""

from .records import Record


class LinearRegression(Record):
    type_ = "LinearRegression"


class LogisticRegression(Record):
    type_ = "LogisticRegression"


class XGBoostRegressor(Record):
    type_ = "XGBoostRegressor"


class XGBoostClassifier(Record):
    type_ = "XGBoostClassifier"


PREDICTORS = (LinearRegression, LogisticRegression, XGBoostRegressor,
              XGBoostClassifier)

CLASSIFIERS = (LogisticRegression, XGBoostClassifier)
