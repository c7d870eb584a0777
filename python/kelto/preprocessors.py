"""The preprocessors: they change or add columns before the feature
learners see them. Keywords, defaults, bounds and choices are the engine's
record tables' (records.json)."""

from .records import Record


class CategoryTrimmer(Record):
    """Categories seen fewer than min_freq times, or beyond the
    max_num_categories most frequent, become one category."""
    type_ = "CategoryTrimmer"


class EmailDomain(Record):
    type_ = "EmailDomain"


class Imputation(Record):
    """Missing numbers become the column's mean; with add_dummies a column
    marks where they were."""
    type_ = "Imputation"


class Mapping(Record):
    """Categories and texts mapped to aggregations of the targets of the
    rows they occur in."""
    type_ = "Mapping"


class Seasonal(Record):
    """Hour, weekday, month and year of time stamps as categorical
    columns."""
    type_ = "Seasonal"


class Substring(Record):
    """A fixed range of the values of columns whose unit is unit (or that
    carry the subrole "include substring") as a new categorical column."""
    type_ = "Substring"


class TextFieldSplitter(Record):
    """Text columns split into one row per word in a table of their own."""
    type_ = "TextFieldSplitter"


PREPROCESSORS = (CategoryTrimmer, EmailDomain, Imputation, Mapping, Seasonal,
                 Substring, TextFieldSplitter)
