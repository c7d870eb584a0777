"""The feature learners. Keywords, defaults, bounds and choices are the
engine's record tables' (records.json), with the client's own defaults where
the README lists them; every keyword is checked before anything is sent."""

from .records import Record, table


def _choices(type_, key):
    for k in table(type_)["keys"]:
        if k["key"] == key:
            return tuple(k.get("choices", ()))
    return ()


LOSS_FUNCTIONS = _choices("KiteSpan", "loss_function_")

# Every aggregation KiteSpan knows.
KITESPAN_AGGREGATIONS = _choices("KiteSpan", "aggregation_")

# Every aggregation Quillan fits.
QUILLAN_AGGREGATIONS = _choices("Quillan", "aggregation_")

# A wider choice than the default five, for data worth more features.
KITESPAN_DEFAULT_AGGREGATIONS = (
    "AVG", "COUNT", "COUNT DISTINCT", "COUNT MINUS COUNT DISTINCT", "FIRST",
    "LAST", "MAX", "MEDIAN", "MIN", "MODE", "STDDEV", "SUM", "TREND")


class KiteSpan(Record):
    """Propositionalization: aggregations over the joined rows, the best
    num_features of them kept. Also the propositionalization step of the
    other learners."""

    type_ = "KiteSpan"


class Quillan(Record):
    """Boosted features: each an aggregation over the joined rows that pass a
    chain of conditions, learnt to explain what the earlier ones left."""

    type_ = "Quillan"


class Dravik(Record):
    """Features as trees whose leaves weigh aggregations of the joined rows,
    boosted."""

    type_ = "Dravik"


class Vesko(Record):
    """Features as trees whose leaves hold linear models of the joined rows,
    boosted."""

    type_ = "Vesko"


FEATURE_LEARNERS = (KiteSpan, Quillan, Dravik, Vesko)
