"""The preprocessors: they change or add columns before the feature
learners see them."""

from .records import Field, Record

MAPPING_AGGREGATIONS = ("AVG", "COUNT", "COUNT DISTINCT",
                        "COUNT MINUS COUNT DISTINCT", "MAX", "MEDIAN", "MIN",
                        "MODE", "STDDEV", "SUM", "VAR")


class CategoryTrimmer(Record):
    """Categories seen fewer than min_freq times, or beyond the
    max_num_categories most frequent, become one category."""
    type_ = "CategoryTrimmer"
    fields = {"max_num_categories": Field("uint", 999),
              "min_freq": Field("uint", 30)}


class EmailDomain(Record):
    type_ = "EmailDomain"
    fields = {}


class Imputation(Record):
    """Missing numbers become the column's mean; with add_dummies a column
    marks where they were."""
    type_ = "Imputation"
    fields = {"add_dummies": Field("bool", False)}


class Mapping(Record):
    """Categories and texts mapped to aggregations of the targets of the
    rows they occur in."""
    type_ = "Mapping"
    fields = {"aggregation": Field("strs", ["AVG"]),
              "min_freq": Field("uint", 30),
              "multithreading": Field("bool", True)}


class Seasonal(Record):
    """Hour, weekday, month and year of time stamps as categorical
    columns."""
    type_ = "Seasonal"
    fields = {}


class Substring(Record):
    """A fixed range of the values of columns whose unit is unit (or that
    carry the subrole "include substring") as a new categorical column."""
    type_ = "Substring"
    fields = {"begin": Field("uint", 0),
              "length": Field("uint", 3),
              "unit": Field("str", "")}


class TextFieldSplitter(Record):
    """Text columns split into one row per word in a table of their own."""
    type_ = "TextFieldSplitter"
    fields = {}


PREPROCESSORS = (CategoryTrimmer, EmailDomain, Imputation, Mapping, Seasonal,
                 Substring, TextFieldSplitter)
