"""Data frames held by an engine, and the loaders that make them.

A DataFrame object is a handle: the data live in the engine, under the
frame's name. Loaders replace a frame of the same name unless append=True.
"""

import datetime
import json
import math
import os

from .connection import expect, expect_one
from .errors import Error, ParameterError
from .roles import DISPLAY_ORDER, FLOAT_ROLES, ROLES, Roles

DEFAULT_TIME_FORMATS = ["%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%d %H:%M:%S",
                        "%Y-%m-%d"]

# How a time format is written, for the docstrings of the loaders and of
# Engine.new_database.
TIME_FORMAT_NOTE = (
    "A time format holds %Y (year), %m, %d, %H, %M, %S (two digits each) "
    "and %z (which reads the zone 'Z' of UTC only); every other character "
    "stands for itself. A fraction of a second is written %i (exactly three digits, "
    "milliseconds: '%Y-%m-%d %H:%M:%S.%i' reads '1996-07-04 00:00:00.000'), "
    "%F (exactly six digits, microseconds), %c (exactly one digit, "
    "tenths) or %f (one or more digits, rounded to the nearest "
    "microsecond: '%Y-%m-%d %H:%M:%S.%f' reads '.5', '.000' and "
    "'.123456'; only in a format of %Y, %m, %d, %H, %M, %S and other "
    "characters). A literal '.000' reads only '.000'.")

# Rows per DataFrame.get_content page when a frame is fetched.
PAGE_ROWS = 50000


def _check_kwargs(owner, kwargs, allowed):
    for key in kwargs:
        if key not in allowed:
            raise ParameterError(
                "%s: unknown keyword argument '%s'; known: %s." %
                (owner, key, ", ".join(sorted(allowed))))


def _check_type(owner, key, value, types, what):
    if isinstance(value, bool) and bool not in types:
        raise ParameterError("%s: '%s' must be %s, not %r." %
                             (owner, key, what, value))
    if not isinstance(value, types):
        raise ParameterError("%s: '%s' must be %s, not %s." %
                             (owner, key, what, type(value).__name__))


def _roles_of(owner, kwargs):
    lists = {k: kwargs.pop(k) for k in list(kwargs) if k in
             tuple(r[0] for r in ROLES)}
    roles = kwargs.pop("roles", None)
    if roles is not None:
        if lists:
            raise ParameterError(
                "%s: give the roles either as roles=... or as keyword lists, "
                "not both." % owner)
        if isinstance(roles, Roles):
            return roles
        if not isinstance(roles, dict):
            raise ParameterError("%s: 'roles' must be a Roles object or a "
                                 "dict of lists." % owner)
        return Roles(owner, **roles)
    return Roles(owner, **lists)


class DataFrame:
    """A handle on the frame `name` of an engine."""

    def __init__(self, engine, name):
        self.engine = engine
        self.name = name

    def __repr__(self):
        return "DataFrame(%r, engine=%r)" % (self.name, self.engine)

    def _cmd(self):
        """The record that names this frame inside other commands."""
        return {"type_": "DataFrame", "name_": self.name}

    @property
    def nrows(self):
        return int(expect_one(self.engine.command("DataFrame.nrows",
                                                  self.name), "Found!"))

    def __len__(self):
        return self.nrows

    @property
    def roles(self):
        """The column names by role, as the engine holds them."""
        replies = self.engine.command("DataFrame.refresh", self.name)
        if len(replies) != 1 or not replies[0].startswith("{"):
            raise Error(replies[0] if replies else
                        "No reply to DataFrame.refresh.")
        return Roles.from_refresh(json.loads(replies[0]))

    @property
    def colnames(self):
        """Every column, in the order in which rows list their cells."""
        return [name for _, _, kind in self._columns() for name in kind]

    def _columns(self):
        obj = self.roles
        result = []
        for role in DISPLAY_ORDER:
            kw = next(r[0] for r in ROLES if r[2] == role)
            result.append((role, kw, obj[kw]))
        return result

    def _read(self):
        """The columns through one DataFrame.get exchange (None without
        numpy). A frame whose columns change between the look at its roles
        and the exchange is read again."""
        from . import frameread
        for attempt in range(3):
            columns = [(n, role) for role, _, names in self._columns()
                       for n in names]
            try:
                return columns, frameread.read(self, columns)
            except Error:
                if attempt == 2 or [(n, r) for r, _, ns in self._columns()
                                    for n in ns] == columns:
                    raise
        raise AssertionError("unreachable")

    def to_records(self):
        """Every row as a dict {column: value}: numbers for the numerical,
        target and unused float columns (None where missing), texts for the
        others (time stamps as the engine writes them)."""
        columns = self.to_columns()
        names = list(columns)
        return [dict(zip(names, row)) for row in zip(*columns.values())]

    def to_columns(self):
        """{column: list of values}, as to_records gives them."""
        columns, read = self._read()
        if read is None:
            return _columns_of_records(self._records_paged(), columns)
        from . import frameread
        return frameread.as_lists(frameread._numpy(), read)

    def to_pandas(self):
        """A pandas.DataFrame of every row (needs pandas): time stamps as
        datetime64[ns], numbers as float64, texts as objects."""
        try:
            import pandas
        except ImportError:
            raise Error("to_pandas needs pandas; install python3-pandas or "
                        "use to_records().") from None
        columns, read = self._read()
        if read is None or not read or len(read[0][3]) == 0:
            cols = (_columns_of_records(self._records_paged(), columns)
                    if read is None else {n: [] for n, _ in columns})
            return _pandas_of_columns(pandas, cols, columns)
        from . import frameread
        return frameread.as_pandas(frameread._numpy(), pandas, read)

    def _records_paged(self):
        """Every row through the pages of DataFrame.get_content (the
        monitor's paging command, as JSON), where numpy is missing."""
        names, kinds = [], []
        for role, _, cols in self._columns():
            names.extend(cols)
            kinds.extend([role] * len(cols))
        rows = []
        nrows = self.nrows
        draw = 0
        for start in range(0, nrows, PAGE_ROWS):
            draw += 1
            replies = self.engine.command("DataFrame.get_content", self.name,
                                          draw_=draw, start_=start,
                                          length_=PAGE_ROWS)
            if len(replies) != 1 or not replies[0].startswith("{"):
                raise Error(replies[0] if replies else
                            "No reply to DataFrame.get_content.")
            page = json.loads(replies[0])
            # "missing" tells, a row each, the positions of the missing
            # categories, join keys and texts, which the page writes as
            # "NULL" like the text "NULL"; an engine without it gives none.
            missing = page.get("missing")
            for i, cells in enumerate(page["data"]):
                gone = set(missing[i]) if missing is not None else None
                rows.append({n: _cell(c, k, None if gone is None else j in gone)
                             for j, (n, c, k) in
                             enumerate(zip(names, cells, kinds))})
        return rows

    def save(self):
        """Writes the frame into the project's folder."""
        self.engine._success("DataFrame.save", self.name)
        return self

    def load(self):
        """Replaces the frame in memory by the saved one."""
        self.engine._success("DataFrame.load", self.name)
        return self

    def delete(self, mem_only=False):
        """Removes the frame from memory and, unless mem_only, from disk."""
        self.engine._success("DataFrame.delete", self.name,
                             mem_only_=bool(mem_only))

    def to_csv(self, path, sep=",", quotechar='"', batch_size=0):
        self.engine._success("DataFrame.to_csv", self.name,
                             fname_=os.path.abspath(path), quotechar_=quotechar,
                             sep_=sep, batch_size_=batch_size)

    def to_parquet(self, path, compression="snappy"):
        self.engine._success("DataFrame.to_parquet", self.name,
                             fname_=os.path.abspath(path),
                             compression_=compression)


def _columns_of_records(records, columns):
    return {n: [r[n] for r in records] for n, _ in columns}


def _pandas_of_columns(pandas, cols, columns):
    """The pandas.DataFrame of {column: list}, time stamps converted."""
    df = pandas.DataFrame(cols, columns=list(cols))
    for n, role in columns:
        if role == "time_stamp":
            df[n] = pandas.to_datetime(df[n], errors="coerce")
    return df


def _cell(text, role, missing=None):
    """A cell of a content page: for texts, None where `missing` says so
    (and, for an engine that does not say, where the page writes "NULL");
    numbers and time stamps are missing as "nan" and "NULL"."""
    if role not in FLOAT_ROLES and missing is not None:
        return None if missing else text
    if text == "NULL":
        return None
    if role in FLOAT_ROLES and role != "time_stamp":
        try:
            x = float(text)
        except ValueError:
            return text
        # A missing number is written as "nan".
        return None if math.isnan(x) else x
    return text


# -- loaders -------------------------------------------------------------

_READ_CSV_KEYS = {"append", "colnames", "num_lines_read", "quotechar", "sep",
                  "skip", "time_formats", "roles"} | set(r[0] for r in ROLES)


def _time_formats(owner, value):
    if value is None:
        return list(DEFAULT_TIME_FORMATS)
    if isinstance(value, str):
        return [value]
    value = list(value)
    for v in value:
        _check_type(owner, "time_formats", v, (str,), "a list of texts")
    return value


def read_csv(engine, name, paths, **kwargs):
    """DataFrame.read_csv of one or more files (local paths of the engine's
    machine). Columns named in no role are kept as unused strings."""
    owner = "read_csv"
    _check_kwargs(owner, kwargs, _READ_CSV_KEYS)
    roles = _roles_of(owner, kwargs)
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    paths = [os.path.abspath(os.fspath(p)) for p in paths]
    sep = kwargs.get("sep", ",")
    quotechar = kwargs.get("quotechar", '"')
    skip = kwargs.get("skip", 0)
    colnames = kwargs.get("colnames")
    for key, types, what in (("sep", (str,), "a text"),
                             ("quotechar", (str,), "a text"),
                             ("skip", (int,), "an integer"),
                             ("num_lines_read", (int,), "an integer"),
                             ("append", (bool,), "a boolean")):
        if key in kwargs:
            _check_type(owner, key, kwargs[key], types, what)
    if colnames is None and paths and os.path.isfile(paths[0]):
        import csv
        with open(paths[0], newline="", encoding="utf-8") as f:
            for _ in range(skip):
                f.readline()
            colnames = next(csv.reader(f, delimiter=sep,
                                       quotechar=quotechar), [])
        given = None
    else:
        given = colnames
    if colnames is not None:
        missing = [n for n in roles.names() if n not in colnames]
        if missing:
            raise Error("read_csv: %s has no column%s %s; its columns are %s."
                        % (paths[0], "s" if len(missing) > 1 else "",
                           ", ".join("'%s'" % m for m in missing),
                           ", ".join("'%s'" % c for c in colnames)))
        roles.add_rest(colnames, lambda _: False)
    cmd = {
        "fnames_": paths,
        "append_": kwargs.get("append", False),
        "num_lines_read_": kwargs.get("num_lines_read", 0),
        "quotechar_": quotechar,
        "sep_": sep,
        "skip_": skip,
        "time_formats_": _time_formats(owner, kwargs.get("time_formats")),
    }
    if given is not None:
        cmd["colnames_"] = list(given)
    cmd.update(roles.to_command())
    expect(engine.command("DataFrame.read_csv", name, **cmd), "Success!")
    return DataFrame(engine, name)


def read_parquet(engine, name, path, append=False, **kwargs):
    """DataFrame.read_parquet of a local file."""
    owner = "read_parquet"
    _check_kwargs(owner, kwargs, {"roles"} | set(r[0] for r in ROLES))
    roles = _roles_of(owner, kwargs)
    cmd = {"fname_": os.path.abspath(os.fspath(path)), "append_": append}
    cmd.update(roles.to_command())
    expect(engine.command("DataFrame.read_parquet", name, **cmd), "Success!")
    return DataFrame(engine, name)


def to_columns(data):
    """{column: list} from a dict of sequences or a list of dicts."""
    if isinstance(data, dict):
        return {str(k): list(v) for k, v in data.items()}
    columns = {}
    for i, row in enumerate(data):
        if not isinstance(row, dict):
            raise ParameterError("from_records: row %d is %s, not a dict of "
                                 "column values." % (i, type(row).__name__))
        for key in row:
            if key not in columns:
                if i > 0:
                    raise Error("from_records: row %d has the column '%s' "
                                "that row 0 lacks." % (i, key))
                columns[key] = []
        if len(row) != len(columns):
            missing = [k for k in columns if k not in row]
            raise Error("from_records: row %d lacks the column%s %s." %
                        (i, "s" if len(missing) > 1 else "",
                         ", ".join("'%s'" % m for m in missing)))
        for key, value in row.items():
            columns[key].append(value)
    return columns


def _as_text(v):
    if v is None:
        return None
    if isinstance(v, float):
        if math.isnan(v):
            return None
        if v.is_integer():
            return str(int(v))
        return repr(v)
    if isinstance(v, (datetime.datetime, datetime.date)):
        return v.isoformat(" ")
    return str(v)


def _as_float(v):
    if v is None:
        return None
    try:
        x = float(v)
    except (TypeError, ValueError):
        raise Error("a value %r that is no number" % (v,)) from None
    return None if math.isnan(x) else x


_EPOCH = datetime.datetime(1970, 1, 1)


def _as_time_stamp(v):
    """Datetimes travel as seconds since 1970 (naive ones taken as UTC),
    which keeps their microseconds; texts are parsed by the engine with the
    time formats."""
    if v is None:
        return None
    if isinstance(v, datetime.datetime):
        if v.tzinfo is not None:
            v = v.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return (v - _EPOCH) / datetime.timedelta(seconds=1)
    if isinstance(v, datetime.date):
        return (datetime.datetime(v.year, v.month, v.day) - _EPOCH) / \
            datetime.timedelta(seconds=1)
    if isinstance(v, float) and math.isnan(v):
        return None
    return v


def _converter(role):
    if role == "time_stamp":
        return _as_time_stamp
    if role in FLOAT_ROLES:
        return _as_float
    return _as_text


def _encode_columns(owner, columns, roles, converted=()):
    """The JSON text of DataFrame.from_json: every column of a role, each
    value as the role wants it (texts for codes, numbers or null for
    floats); the columns named in `converted` are in that form already."""
    lengths = {len(v) for v in columns.values()}
    if len(lengths) > 1:
        raise Error("%s: the columns differ in length: %s." % (owner, ", ".join(
            "'%s' %d" % (k, len(v)) for k, v in columns.items())))
    out = {}
    for kw, _, role in ROLES:
        conv = _converter(role)
        for name in roles[kw]:
            if name not in columns:
                raise Error("%s: there is no column '%s' to be read as %s; "
                            "the columns are %s." % (
                                owner, name, kw, ", ".join(
                                    "'%s'" % c for c in columns)))
            if name in converted:
                out[name] = columns[name]
                continue
            try:
                out[name] = [conv(v) for v in columns[name]]
            except Error as ex:
                raise Error("%s: the column '%s' (%s) holds %s." %
                            (owner, name, kw, ex)) from None
    return json.dumps(out, ensure_ascii=False, allow_nan=False,
                      separators=(",", ":"))


def _is_number_column(values):
    return all(v is None or (isinstance(v, (int, float)) and
                             not isinstance(v, bool)) for v in values)


def from_columns(engine, name, columns, append=False, time_formats=None,
                 **kwargs):
    """A frame from {column: list of values}. Columns named in no role are
    kept as unused floats (numbers) or unused strings."""
    owner = "from_columns"
    _check_kwargs(owner, kwargs, {"roles"} | set(r[0] for r in ROLES))
    roles = _roles_of(owner, kwargs)
    roles.add_rest(list(columns), lambda n: _is_number_column(columns[n]))
    return _send_json(engine, name, owner, _encode_columns(
        owner, columns, roles), roles, append, time_formats)


def _send_json(engine, name, owner, text, roles, append, time_formats):
    cmd = {"type_": "DataFrame.from_json", "name_": name,
           "append_": bool(append),
           "time_formats_": _time_formats(owner, time_formats)}
    cmd.update(roles.to_command())
    with engine.connection() as conn:
        conn.send_json(cmd)
        conn.send_string(text)
        expect(conn.recv_all(), "Success!")
    return DataFrame(engine, name)


def from_records(engine, name, records, **kwargs):
    """A frame from a list of dicts (one per row) or a dict of columns."""
    return from_columns(engine, name, to_columns(records), **kwargs)


def from_pandas(engine, name, df, append=False, time_formats=None, **kwargs):
    """A frame from a pandas.DataFrame. Datetime columns named in no role
    become time stamps only when named in time_stamps=[...]; other unnamed
    columns are kept as unused floats (numbers) or unused strings."""
    owner = "from_pandas"
    _check_kwargs(owner, kwargs, {"roles"} | set(r[0] for r in ROLES))
    roles = _roles_of(owner, kwargs)
    import pandas
    if not isinstance(df, pandas.DataFrame):
        raise ParameterError("from_pandas: expected a pandas.DataFrame, got "
                             "%s." % type(df).__name__)
    is_float = {str(c): pandas.api.types.is_numeric_dtype(df[c]) and
                not pandas.api.types.is_bool_dtype(df[c]) for c in df.columns}
    roles.add_rest([str(c) for c in df.columns], lambda n: is_float[n])
    import numpy
    role_of = {n: role for kw, _, role in ROLES for n in roles[kw]}
    arrow = _arrow_columns(pandas, numpy, df, role_of, is_float)
    if arrow is not None:
        from .arrow import stream
        return _send_arrow(engine, name, stream(arrow), roles, append)
    columns, ready = {}, set()
    fmts = list(time_formats) if time_formats is not None else list(
        DEFAULT_TIME_FORMATS)
    for c in df.columns:
        col = df[c]
        missing = col.isna().to_numpy()
        if pandas.api.types.is_datetime64_any_dtype(col):
            # ISO texts written by numpy in one pass, which the engine reads
            # with the format added here (microseconds only where needed).
            if getattr(col.dt, "tz", None) is not None:
                col = col.dt.tz_convert("UTC").dt.tz_localize(None)
            stamps = col.to_numpy().astype("datetime64[us]")
            whole = (stamps.astype("int64") % 1000000 == 0) | missing
            unit = "s" if whole.all() else "us"
            values = numpy.datetime_as_string(stamps, unit=unit).tolist()
            fmt = "%Y-%m-%dT%H:%M:%S" + (".%F" if unit == "us" else "")
            if fmt not in fmts:
                fmts.insert(0, fmt)
            if role_of[str(c)] == "time_stamp":
                ready.add(str(c))
        elif is_float[str(c)]:
            values = col.to_numpy(dtype="float64").tolist()
            if role_of[str(c)] in FLOAT_ROLES:
                ready.add(str(c))
        else:
            values = col.astype(str).tolist()
            if role_of[str(c)] not in FLOAT_ROLES:
                ready.add(str(c))
        if missing.any():
            for i in numpy.flatnonzero(missing).tolist():
                values[i] = None
        columns[str(c)] = values
    return _send_json(engine, name, owner,
                      _encode_columns(owner, columns, roles, converted=ready),
                      roles, append, fmts)


def _arrow_columns(pandas, numpy, df, role_of, is_float):
    """The columns as (name, kind, values, missing) for an Arrow stream, in
    the roles' order; None where a column needs the engine's text parsing
    (time stamps given as texts)."""
    columns = []
    for c in df.columns:
        name = str(c)
        col = df[c]
        role = role_of[name]
        missing = col.isna().to_numpy()
        if pandas.api.types.is_datetime64_any_dtype(col):
            if getattr(col.dt, "tz", None) is not None:
                col = col.dt.tz_convert("UTC").dt.tz_localize(None)
            if role == "time_stamp":
                columns.append((name, "time", col.to_numpy(), missing))
                continue
            if role in FLOAT_ROLES:
                return None
            values = numpy.datetime_as_string(
                col.to_numpy().astype("datetime64[us]"), unit="us").tolist()
            columns.append((name, "text", values, missing))
        elif is_float[name] and role in FLOAT_ROLES:
            values = col.to_numpy(dtype="float64", na_value=numpy.nan)
            columns.append((name, "float", values, missing))
        elif role in FLOAT_ROLES:
            # Texts in a role of numbers: the engine's text parsing decides.
            return None
        else:
            values = col.to_numpy(dtype=object)
            texts = [_as_text(v) if not m else "" for v, m in
                     zip(values.tolist(), missing.tolist())]
            columns.append((name, "text", texts, missing))
    return columns


def _send_arrow(engine, name, data, roles, append):
    cmd = {"type_": "DataFrame.from_arrow", "name_": name,
           "append_": bool(append)}
    cmd.update(roles.to_command())
    with engine.connection() as conn:
        conn.send_json(cmd)
        conn.send_raw(data)
        expect(conn.recv_all(), "Success!")
    return DataFrame(engine, name)


def from_numpy(engine, name, matrix, colnames, append=False, **kwargs):
    """A frame from a two-dimensional numpy array of numbers, one name per
    column. The columns travel as an Arrow stream (bytes, not JSON text);
    columns in roles of codes (join keys, categorical, text) become texts
    as from_records makes them (2.0 becomes "2"), and time stamps are
    seconds since 1970. Needs numpy only."""
    shape = getattr(matrix, "shape", None)
    if shape is None or len(shape) != 2:
        raise ParameterError("from_numpy: expected a two-dimensional array.")
    colnames = [str(c) for c in colnames]
    if len(colnames) != shape[1]:
        raise Error("from_numpy: %d column names for %d columns." %
                    (len(colnames), shape[1]))
    import numpy
    values = numpy.asarray(matrix)
    if values.dtype.kind not in "biuf":
        columns = {n: values[:, j].tolist() for j, n in enumerate(colnames)}
        return from_columns(engine, name, columns, append=append, **kwargs)
    owner = "from_numpy"
    _check_kwargs(owner, kwargs, {"roles"} | set(r[0] for r in ROLES))
    roles = _roles_of(owner, kwargs)
    roles.add_rest(colnames, lambda n: True)
    role_of = {n: role for kw, _, role in ROLES for n in roles[kw]}
    for n in role_of:
        if n not in colnames:
            raise Error("%s: there is no column '%s'; the columns are %s." % (
                owner, n, ", ".join("'%s'" % c for c in colnames)))
    floats = values.astype("float64", copy=False)
    columns = []
    for j, n in enumerate(colnames):
        col = numpy.ascontiguousarray(floats[:, j])
        missing = numpy.isnan(col)
        if role_of[n] in FLOAT_ROLES:
            columns.append((n, "float", col, missing))
        else:
            texts = [_as_text(v) or "" for v in col.tolist()]
            columns.append((n, "text", texts, missing))
    from .arrow import stream
    return _send_arrow(engine, name, stream(columns), roles, append)


# -- the loaders' keywords, as help() shows them ----------------------------

# The loaders' own keywords with their defaults: keyword -> (default, the
# engine's key whose meaning the record table gives).
_LOADER_KEYWORDS = {
    "append": (False, "append_"),
    "time_formats": (DEFAULT_TIME_FORMATS, "time_formats_"),
    "sep": (",", "sep_"),
    "quotechar": ('"', "quotechar_"),
    "skip": (0, "skip_"),
    "num_lines_read": (0, "num_lines_read_"),
    "colnames": (None, "colnames_"),
}

# loader -> (the engine command whose record table describes its keys, the
# loader's keywords besides the roles).
_LOADERS = {
    "read_csv": ("DataFrame.read_csv",
                 ("append", "time_formats", "sep", "quotechar", "skip",
                  "num_lines_read", "colnames")),
    "read_parquet": ("DataFrame.read_parquet", ("append",)),
    "from_columns": ("DataFrame.from_json", ("append", "time_formats")),
    "from_records": ("DataFrame.from_json", ("append", "time_formats")),
    "from_pandas": ("DataFrame.from_json", ("append", "time_formats")),
    "from_numpy": ("DataFrame.from_json", ("append",)),
}


def _document_loaders():
    """Gives each loader, and the Engine method that calls it, a signature
    and a docstring that name every keyword with its type, default and
    meaning (from the engine's record tables)."""
    import inspect
    from .connection import Engine
    from .records import table
    for name, (command, own) in _LOADERS.items():
        function = globals()[name]
        described = {k["key"]: k for k in table(command)["keys"]}
        positional = [p for p in inspect.signature(function).parameters.values()
                      if p.kind == p.POSITIONAL_OR_KEYWORD and
                      p.name not in own]
        keywords = []
        lines = ["", "Keyword arguments:"]
        for key in own:
            default, engine_key = _LOADER_KEYWORDS[key]
            keywords.append(inspect.Parameter(key, inspect.Parameter.KEYWORD_ONLY,
                                              default=default))
            kind = described[engine_key]["type"]
            lines.append("  %s (%s, default %r): %s" % (
                key, {"boolean": "bool", "integer": "int", "string": "str",
                      "strings": "list of str"}.get(kind, kind), default,
                described[engine_key]["description"]))
        keywords.append(inspect.Parameter("roles", inspect.Parameter.KEYWORD_ONLY,
                                          default=None))
        lines.append("  roles (Roles or dict of lists, default None): every "
                     "role list at once, instead of the lists below.")
        for role, engine_key, _ in ROLES:
            keywords.append(inspect.Parameter(role, inspect.Parameter.KEYWORD_ONLY,
                                              default=[]))
            lines.append("  %s (list of str, default []): %s" % (
                role, described[engine_key]["description"]))
        if "time_formats" in own:
            import textwrap
            lines += [""] + textwrap.wrap("Time formats: " + TIME_FORMAT_NOTE,
                                          76)
        doc = inspect.cleandoc(function.__doc__ or "") + "\n" + "\n".join(lines)
        function.__doc__ = doc
        function.__signature__ = inspect.Signature(positional + keywords)
        method = getattr(Engine, name)
        method.__doc__ = doc
        method.__signature__ = inspect.Signature(
            [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)] +
            positional[1:] + keywords)


_document_loaders()
