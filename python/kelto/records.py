"""Typed records of the pipeline's parts: the keyword arguments of a class
are its hyperparameters with their defaults; they are checked by name, type,
bounds and closed lists of values when the object is made or changed, so
that a typo fails at once, naming the class and the key, instead of at fit
time in the engine.

Every class takes its keywords from records.json, which the engine's record
tables write (the program kelto-records): names, types, defaults, bounds,
choices and what each keyword means, the client's own defaults where they
differ from the engine's."""

import inspect
import json
import math
import os

from .errors import ParameterError

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "records.json"), encoding="utf-8") as _file:
    _TABLES = {t["type"]: t for t in json.load(_file)["records"]}


def table(type_):
    """The engine's record table of a type (as records.json holds it)."""
    return _TABLES[type_]


class _Nested:
    """The default of a nested record: a fresh one with its defaults."""

    def __init__(self, type_):
        self.type_ = type_

    def __call__(self):
        from .learners import KiteSpan
        return KiteSpan()

    def __repr__(self):
        return "%s()" % self.type_


class Field:
    """One hyperparameter: its kind, its default, its bounds and closed list
    of values, and what it means."""

    def __init__(self, kind, default, minimum=None, maximum=None,
                 choices=None, description="", record_default=None):
        self.kind = kind
        self.default = default
        # The engine's record default where this client starts elsewhere.
        self.record_default = record_default
        self.minimum = minimum
        self.maximum = maximum
        self.choices = choices
        self.description = description

    def __repr__(self):
        return "Field(%s, %r)" % (self.kind, self.default)


_KINDS = {"boolean": "bool", "integer": "int", "number": "float",
          "string": "str", "strings": "strs", "object": "kitespan"}


def fields_of(type_):
    """key (without the trailing "_") -> Field, from the record table."""
    fields = {}
    for key in table(type_)["keys"]:
        name = key["key"][:-1]
        kind = _KINDS.get(key["type"])
        if kind is None:
            continue
        default = key.get("client_default", key.get("default"))
        if kind == "kitespan":
            default = _Nested(key["nested"])
        elif kind == "float" and isinstance(default, int):
            default = float(default)
        record_default = key.get("default", key.get("absent")) \
            if "client_default" in key else None
        fields[name] = Field(kind, default, key.get("min"), key.get("max"),
                             key.get("choices"), key.get("description", ""),
                             record_default)
    return fields


_SHOWN = {"int": "int", "float": "float", "bool": "bool", "str": "str",
          "strs": "list of str", "kitespan": "KiteSpan or None"}


def _describe(kind):
    return {
        "int": "an integer",
        "float": "a number",
        "bool": "a boolean",
        "str": "a text",
        "strs": "a list of texts",
        "kitespan": "a KiteSpan object or None",
    }[kind]


def _bounds(field):
    low, high = field.minimum, field.maximum
    if low is not None and high is not None:
        return "from %s to %s" % (_number(low), _number(high))
    if low is not None:
        return "at least %s" % _number(low)
    if high is not None:
        return "at most %s" % _number(high)
    return ""


def _number(value):
    return str(int(value)) if float(value).is_integer() else repr(value)


def check_value(owner, key, field, value):
    """The value in the form the engine reads, or ParameterError."""
    kind = field.kind

    def fail():
        raise ParameterError("%s: '%s' must be %s, not %r." %
                             (owner, key, _describe(kind), value))

    if kind == "int":
        if isinstance(value, bool) or not isinstance(value, int):
            fail()
    elif kind == "float":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            fail()
        value = float(value)
        if math.isnan(value):
            fail()
    elif kind == "bool":
        if not isinstance(value, bool):
            fail()
    elif kind == "str":
        if not isinstance(value, str):
            fail()
    elif kind == "strs":
        if isinstance(value, str) or not isinstance(value, (list, tuple)):
            fail()
        if not all(isinstance(v, str) for v in value):
            fail()
        value = list(value)
    elif kind == "kitespan":
        from .learners import KiteSpan
        if value is not None and not isinstance(value, KiteSpan):
            fail()
    if kind in ("int", "float"):
        low, high = field.minimum, field.maximum
        if (low is not None and value < low) or \
                (high is not None and value > high):
            what = ("non-negative" if low == 0 and high is None
                    else _bounds(field))
            raise ParameterError("%s: '%s' must be %s, not %r." %
                                 (owner, key, what, value))
    if field.choices is not None and kind in ("str", "strs"):
        bad = [v for v in (value if kind == "strs" else [value])
               if v not in field.choices]
        if bad:
            raise ParameterError(
                "%s: %r is no valid value of '%s'; choose from %s." %
                (owner, bad[0], key,
                 ", ".join(repr(c) for c in field.choices)))
    return value


def _signature(fields):
    return inspect.Signature([
        inspect.Parameter(key, inspect.Parameter.KEYWORD_ONLY,
                          default=field.default)
        for key, field in fields.items()])


def _docstring(cls):
    lines = []
    own = cls.__dict__.get("__doc__")
    described = table(cls.type_).get("description", "")
    lines.append(inspect.cleandoc(own) if own else described)
    if cls.fields:
        lines += ["", "Keyword arguments (checked when set):"]
    for key, field in cls.fields.items():
        facts = [_SHOWN[field.kind], "default %r" % (field.default,)]
        if field.record_default is not None:
            facts.append("the engine's record: %r" % (field.record_default,))
        bounds = _bounds(field)
        if bounds:
            facts.append(bounds)
        lines.append("  %s (%s): %s" % (key, ", ".join(facts),
                                        field.description))
        if field.choices:
            lines.append("      One of: %s." % ", ".join(field.choices)
                         if field.kind == "str" else
                         "      Each one of: %s." % ", ".join(field.choices))
    return "\n".join(lines)


class Record:
    """Base of every learner, predictor and preprocessor class."""

    # The engine's "type_" of the record.
    type_ = None
    # key (without the trailing "_") -> Field, in the order of the record;
    # taken from the record table of type_.
    fields = {}

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        if cls.type_ is None:
            return
        cls.fields = fields_of(cls.type_)
        cls.__signature__ = _signature(cls.fields)
        cls.__doc__ = _docstring(cls)

    def __init__(self, **kwargs):
        values = {}
        for key, field in self.fields.items():
            values[key] = _copy(field.default)
        object.__setattr__(self, "_values", values)
        # The keys given by the user, as opposed to defaults.
        object.__setattr__(self, "_given", set())
        for key, value in kwargs.items():
            setattr(self, key, value)

    def _unknown(self, key):
        name = type(self).__name__
        close = [k for k in self.fields if _similar(k, key)]
        hint = (" Did you mean '%s'?" % close[0]) if close else ""
        return ParameterError(
            "%s: unknown keyword argument '%s'.%s Its keys are %s." %
            (name, key, hint, ", ".join(self.fields)))

    def __setattr__(self, key, value):
        if key not in self.fields:
            raise self._unknown(key)
        self._values[key] = check_value(type(self).__name__, key,
                                        self.fields[key], value)
        self._given.add(key)

    def __getattr__(self, key):
        values = self.__dict__.get("_values")
        if values is not None and key in values:
            return values[key]
        raise AttributeError("%s has no attribute '%s'" %
                             (type(self).__name__, key))

    def get_params(self):
        """The hyperparameters as a dict (scikit-learn's name)."""
        return {k: _copy(v) for k, v in self._values.items()}

    def set_params(self, **kwargs):
        for key, value in kwargs.items():
            setattr(self, key, value)
        return self

    def given(self, key):
        """Whether the key was set by the user rather than left default."""
        return key in self._given

    def to_json(self, overrides=None):
        """The record the engine reads: every key with "_" appended. Keys of
        `overrides` that the user did not set take its values (also in the
        propositionalization)."""
        obj = {}
        overrides = overrides or {}
        for key, value in self._values.items():
            if key in overrides and key not in self._given:
                value = overrides[key]
            if isinstance(value, Record):
                obj[key + "_"] = value.to_json(overrides)
            elif value is None:
                continue
            else:
                obj[key + "_"] = _copy(value)
        obj["type_"] = self.type_
        return dict(sorted(obj.items()))

    @classmethod
    def from_json(cls, obj):
        """The record of a definition the engine holds; keys this client does
        not know are dropped."""
        kwargs = {}
        for key, field in cls.fields.items():
            if key + "_" not in obj:
                continue
            value = obj[key + "_"]
            if field.kind == "kitespan":
                from .learners import KiteSpan
                value = None if value is None else KiteSpan.from_json(value)
            elif field.kind == "float" and isinstance(value, int):
                value = float(value)
            kwargs[key] = value
        return cls(**kwargs)

    def __eq__(self, other):
        return type(self) is type(other) and self.to_json() == other.to_json()

    def __repr__(self):
        changed = ["%s=%r" % (k, v) for k, v in self._values.items()
                   if v != self.fields[k].default]
        return "%s(%s)" % (type(self).__name__, ", ".join(changed))


def _copy(value):
    if isinstance(value, list):
        return list(value)
    if isinstance(value, Record):
        return type(value).from_json(value.to_json())
    if callable(value):
        return value()
    return value


def _similar(a, b):
    """Whether b looks like a typo of a (one edit, or the same apart from
    underscores and case)."""
    if a.replace("_", "").lower() == b.replace("_", "").lower():
        return True
    if abs(len(a) - len(b)) > 1:
        return False
    # One substitution, insertion or deletion.
    i = 0
    while i < min(len(a), len(b)) and a[i] == b[i]:
        i += 1
    return (a[i + 1:] == b[i + 1:] or a[i:] == b[i + 1:] or
            a[i + 1:] == b[i:])


def parse(obj, classes):
    """The record of a definition, by its "type_"."""
    type_ = obj.get("type_")
    for cls in classes:
        if cls.type_ == type_ or type_ in getattr(cls, "aliases", ()):
            return cls.from_json(obj)
    raise ParameterError("Unknown type %r; known: %s." %
                         (type_, ", ".join(c.type_ for c in classes)))
