"""Kelto's Python client: data frames, data models, feature learners,
predictors and pipelines in a Kelto engine, over its TCP protocol.
Standard library only; numpy and pandas are used when installed.

    import kelto
    engine = kelto.connect("example")
    population = engine.read_csv("population", "population.csv",
                                 join_keys=["customer_id"], targets=["churn"])
"""

from .connection import Engine, Monitor, connect
from .database import Database
from .datamodel import DataModel, Placeholder
from .errors import (ConnectionFailed, Error, ParameterError, ProtocolError,
                     ReplyTimeout)
from .frames import DataFrame
from .hyperopt import GaussianHyperparameterSearch, tune
from .learners import Dravik, KiteSpan, Quillan, Vesko
from .pipeline import DIALECTS, Features, Pipeline
from .predictors import (LinearRegression, LogisticRegression,
                         XGBoostClassifier, XGBoostRegressor)
from .preprocessors import (CategoryTrimmer, EmailDomain, Imputation, Mapping,
                            Seasonal, Substring, TextFieldSplitter)
from .roles import Roles, sniff, sniff_csv

__all__ = [
    "CategoryTrimmer", "ConnectionFailed", "DIALECTS", "DataFrame", "Database", "DataModel", "Dravik",
    "EmailDomain", "Engine", "Error", "Features", "GaussianHyperparameterSearch",
    "Imputation", "KiteSpan",
    "LinearRegression", "LogisticRegression", "Mapping", "Monitor",
    "ParameterError", "Pipeline", "Placeholder", "ProtocolError", "Quillan", "ReplyTimeout",
    "Roles", "Seasonal", "Substring", "TextFieldSplitter", "Vesko",
    "XGBoostClassifier", "XGBoostRegressor", "connect", "sniff", "sniff_csv", "tune",
]

__version__ = "0.1.0"
