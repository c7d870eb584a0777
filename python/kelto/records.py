"""Typed records of the pipeline's parts: the keyword arguments of a class
are its hyperparameters with their defaults; they are checked by name and
type when the object is made or changed, so that a typo fails at once,
naming the class and the key, instead of at fit time in the engine."""

from .errors import ParameterError


class Field:
    """One hyperparameter: its kind and its default."""

    def __init__(self, kind, default):
        self.kind = kind
        self.default = default


def _describe(kind):
    return {
        "int": "an integer",
        "uint": "a non-negative integer",
        "float": "a number",
        "bool": "a boolean",
        "str": "a text",
        "strs": "a list of texts",
        "kitespan": "a KiteSpan object or None",
    }[kind]


def check_value(owner, key, kind, value, choices=None):
    """The value in the form the engine reads, or ParameterError."""
    def fail():
        raise ParameterError("%s: '%s' must be %s, not %r." %
                             (owner, key, _describe(kind), value))

    if kind in ("int", "uint"):
        if isinstance(value, bool) or not isinstance(value, int):
            fail()
        if kind == "uint" and value < 0:
            fail()
    elif kind == "float":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            fail()
        value = float(value)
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
    if choices is not None:
        bad = [v for v in (value if kind == "strs" else [value])
               if v not in choices]
        if bad:
            raise ParameterError(
                "%s: %r is no valid value of '%s'; choose from %s." %
                (owner, bad[0], key, ", ".join(repr(c) for c in choices)))
    return value


class Record:
    """Base of every learner, predictor and preprocessor class."""

    # The engine's "type_" of the record.
    type_ = None
    # key (without the trailing "_") -> Field, in the order of the record.
    fields = {}
    # key -> allowed values, where the values form a closed list.
    choices = {}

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
                                        self.fields[key].kind, value,
                                        self.choices.get(key))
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
            elif value is None and self.fields[key].kind == "kitespan":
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
