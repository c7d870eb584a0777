"""The feature learners. Defaults are the client's defaults for each
learner; every keyword is checked by name and type."""

from .records import Field, Record

LOSS_FUNCTIONS = ("SquareLoss", "CrossEntropyLoss")

# Every aggregation KiteSpan knows.
KITESPAN_AGGREGATIONS = (
    "AVG", "COUNT", "COUNT ABOVE MEAN", "COUNT BELOW MEAN", "COUNT DISTINCT",
    "COUNT DISTINCT OVER COUNT", "COUNT MINUS COUNT DISTINCT", "EWMA_1S",
    "EWMA_1M", "EWMA_1H", "EWMA_1D", "EWMA_7D", "EWMA_30D", "EWMA_90D",
    "EWMA_365D", "FIRST", "KURTOSIS", "LAST", "MAX", "MEDIAN", "MIN", "MODE",
    "NUM MAX", "NUM MIN", "Q1", "Q5", "Q10", "Q25", "Q75", "Q90", "Q95",
    "Q99", "SKEW", "STDDEV", "SUM", "TIME SINCE FIRST MAXIMUM",
    "TIME SINCE FIRST MINIMUM", "TIME SINCE LAST MAXIMUM",
    "TIME SINCE LAST MINIMUM", "TREND", "VAR", "VARIATION COEFFICIENT")

# A wider choice than the default five, for data worth more features.
KITESPAN_DEFAULT_AGGREGATIONS = (
    "AVG", "COUNT", "COUNT DISTINCT", "COUNT MINUS COUNT DISTINCT", "FIRST",
    "LAST", "MAX", "MEDIAN", "MIN", "MODE", "STDDEV", "SUM", "TREND")

_FIVE = ["AVG", "COUNT", "MAX", "MIN", "SUM"]


class KiteSpan(Record):
    """Propositionalization: aggregations over the joined rows, the best
    num_features of them kept. Also the propositionalization step of the
    other learners."""

    type_ = "KiteSpan"
    fields = {
        "aggregation": Field("strs", _FIVE),
        "delta_t": Field("float", 0.0),
        "loss_function": Field("str", "SquareLoss"),
        "max_lag": Field("int", 0),
        "min_df": Field("int", 30),
        "n_most_frequent": Field("int", 0),
        "num_features": Field("int", 200),
        "num_threads": Field("int", 0),
        "sampling_factor": Field("float", 1.0),
        "silent": Field("bool", True),
        "vocab_size": Field("int", 500),
    }
    choices = {"loss_function": LOSS_FUNCTIONS,
               "aggregation": KITESPAN_AGGREGATIONS}


class Quillan(Record):
    type_ = "Quillan"
    fields = {
        "aggregation": Field("strs", _FIVE),
        "allow_sets": Field("bool", True),
        "delta_t": Field("float", 0.0),
        "grid_factor": Field("float", 1.0),
        "loss_function": Field("str", "SquareLoss"),
        "max_length": Field("int", 4),
        "min_df": Field("int", 30),
        # Matches a condition must keep: with 1 a split may isolate a
        # handful of matches and fit the noise of their targets.
        "min_num_samples": Field("int", 200),
        "num_features": Field("int", 100),
        "num_subfeatures": Field("int", 5),
        "num_threads": Field("int", 0),
        "propositionalization": Field("kitespan", lambda: KiteSpan()),
        "regularization": Field("float", 0.01),
        "round_robin": Field("bool", False),
        "sampling_factor": Field("float", 1.0),
        "seed": Field("uint", 5489),
        # A tenth of the candidate aggregations per feature: with none,
        # one random candidate is tried and planted signals are missed.
        "share_aggregations": Field("float", 0.1),
        "share_conditions": Field("float", 1.0),
        "shrinkage": Field("float", 0.0),
        "silent": Field("bool", True),
        "vocab_size": Field("int", 500),
    }
    choices = {"loss_function": LOSS_FUNCTIONS}


def _tree_fields(first, first_default, num_features, reg_lambda):
    return {
        first: Field("bool", first_default),
        "delta_t": Field("float", 0.0),
        "gamma": Field("float", 0.0),
        "loss_function": Field("str", "SquareLoss"),
        "max_depth": Field("int", 3),
        "min_df": Field("int", 30),
        "min_num_samples": Field("int", 1),
        "num_features": Field("int", num_features),
        "num_subfeatures": Field("int", num_features),
        "num_threads": Field("int", 0),
        "propositionalization": Field("kitespan", lambda: KiteSpan()),
        "reg_lambda": Field("float", reg_lambda),
        "sampling_factor": Field("float", 1.0),
        "seed": Field("uint", 5489),
        "shrinkage": Field("float", 0.1),
        "silent": Field("bool", True),
        "vocab_size": Field("int", 500),
    }


class Dravik(Record):
    type_ = "Dravik"
    # reg_lambda 1 keeps the weights of small leaves from following the
    # noise of their targets.
    fields = _tree_fields("allow_null_weights", False, 100, 1.0)
    choices = {"loss_function": LOSS_FUNCTIONS}


class Vesko(Record):
    type_ = "Vesko"
    fields = _tree_fields("allow_avg", True, 30, 0.0)
    choices = {"loss_function": LOSS_FUNCTIONS}


FEATURE_LEARNERS = (KiteSpan, Quillan, Dravik, Vesko)
