"""The roles of a data frame's columns, given to the loaders as keyword
lists: join_keys=[...], time_stamps=[...], targets=[...], categorical=[...],
numerical=[...], text=[...], unused_floats=[...], unused_strings=[...]."""

import csv
import math

from .errors import ParameterError

# Keyword of the loaders -> key of the engine's commands -> the role's name
# in DataFrame.refresh.
ROLES = (
    ("join_keys", "join_keys_", "join_key"),
    ("time_stamps", "time_stamps_", "time_stamp"),
    ("targets", "targets_", "target"),
    ("categorical", "categorical_", "categorical"),
    ("numerical", "numerical_", "numerical"),
    ("text", "text_", "text"),
    ("unused_floats", "unused_floats_", "unused_float"),
    ("unused_strings", "unused_strings_", "unused_string"),
)

KEYWORDS = tuple(r[0] for r in ROLES)

# The roles whose values are numbers on the engine's side.
FLOAT_ROLES = ("time_stamp", "target", "numerical", "unused_float")

# The order in which DataFrame.get_content lists the cells of a row.
DISPLAY_ORDER = ("time_stamp", "join_key", "target", "categorical",
                 "numerical", "text", "unused_float", "unused_string")


def column_list(owner, key, value):
    """A role's columns as a list of texts; one text stands for itself."""
    if value is None:
        return []
    if isinstance(value, str):
        return [value]
    try:
        names = list(value)
    except TypeError:
        raise ParameterError(
            "%s: '%s' must be a list of column names, not %s." %
            (owner, key, type(value).__name__)) from None
    for name in names:
        if not isinstance(name, str):
            raise ParameterError(
                "%s: '%s' must be a list of column names; %r is not a text." %
                (owner, key, name))
    return names


class Roles:
    """Column names by role, in the order given."""

    def __init__(self, owner="Roles", **lists):
        for key in lists:
            if key not in KEYWORDS:
                raise ParameterError(
                    "%s: unknown role '%s'; the roles are %s." %
                    (owner, key, ", ".join(KEYWORDS)))
        self.lists = {k: column_list(owner, k, lists.get(k))
                      for k in KEYWORDS}
        seen = {}
        for key in KEYWORDS:
            for name in self.lists[key]:
                if name in seen:
                    raise ParameterError(
                        "%s: the column '%s' is named in both '%s' and "
                        "'%s'." % (owner, name, seen[name], key))
                seen[name] = key

    def __getitem__(self, key):
        return self.lists[key]

    def names(self):
        return [n for k in KEYWORDS for n in self.lists[k]]

    def add_rest(self, colnames, is_float):
        """Columns named in no role are kept as unused floats (numbers) or
        unused strings, so that a load loses nothing."""
        named = set(self.names())
        for name in colnames:
            if name not in named:
                key = "unused_floats" if is_float(name) else "unused_strings"
                self.lists[key].append(name)
        return self

    def to_command(self):
        return {engine_key: list(self.lists[kw])
                for kw, engine_key, _ in ROLES}

    @staticmethod
    def from_refresh(obj):
        """The roles of an engine's DataFrame.refresh reply."""
        return Roles(**{kw: obj.get(name, []) for kw, _, name in ROLES})

    def __repr__(self):
        parts = ["%s=%r" % (k, v) for k, v in self.lists.items() if v]
        return "Roles(%s)" % ", ".join(parts)


def _is_number(text):
    try:
        x = float(text)
    except ValueError:
        return False
    return not math.isinf(x) or text.strip().lower() in ("inf", "-inf")


def sniff_csv(path, sep=",", quotechar='"', max_rows=1000, skip=0):
    """Roles guessed from the first rows of a local CSV file: columns whose
    every non-empty field is a number are numerical, the others categorical.
    A starting point to edit, never a final answer (join keys, time stamps
    and targets cannot be told from the values)."""
    with open(path, newline="", encoding="utf-8") as f:
        for _ in range(skip):
            f.readline()
        reader = csv.reader(f, delimiter=sep, quotechar=quotechar)
        header = next(reader, [])
        numeric = [True] * len(header)
        for i, row in enumerate(reader):
            if i >= max_rows:
                break
            for j, field in enumerate(row[:len(header)]):
                if field != "" and numeric[j] and not _is_number(field):
                    numeric[j] = False
    return Roles(numerical=[h for h, n in zip(header, numeric) if n],
                 categorical=[h for h, n in zip(header, numeric) if not n])


def sniff(records_or_columns):
    """Roles guessed from Python values: numbers are numerical, the rest
    categorical."""
    from .frames import to_columns
    columns = to_columns(records_or_columns)
    numerical, categorical = [], []
    for name, values in columns.items():
        nums = all(v is None or (isinstance(v, (int, float)) and
                                 not isinstance(v, bool)) for v in values)
        (numerical if nums else categorical).append(name)
    return Roles(numerical=numerical, categorical=categorical)
