"""Frames read back out of an engine: every column through one DataFrame.get
exchange, so that the columns are one version of the frame however long the
read takes and whatever other clients change meanwhile, each as an Arrow
stream that numpy turns into an array. Without numpy the rows come in pages
of DataFrame.get_content, as JSON.

The values: numbers of the float roles (None where missing), texts of the
other roles (None where missing; the text "NULL" is a text) and time stamps
as the engine writes them."""

import collections
import json
import math

from .arrow import read_stream
from .framing import numpy_or_none
from .errors import Error
from .roles import FLOAT_ROLES

# The engine's Arrow texts read "", "NA", "nan", "None" and a few more as
# missing; every text is sent with this character in front, which keeps each
# one a text, and the character is left out again here.
_TEXT_PREFIX = "."

# Time stamps beyond this many seconds from 1970 are missing in the pages.
_TIME_STAMP_LIMIT = 9.2e12

_MICROS_PER_DAY = 86400 * 1000000

_MISSING = object()


def _numpy():
    return numpy_or_none()


# -- the exchange ------------------------------------------------------------

def _column(frame, name):
    return {"name_": name, "df_name_": frame}


def _text_request(frame, name):
    col = dict(_column(frame, name), type_="StringColumn")
    prefix = {"type_": "StringColumnView", "operator_": "const",
              "value_": _TEXT_PREFIX}
    return {"type_": "StringColumn.get", "name_": "",
            "col_": {"type_": "StringColumnView", "operator_": "concat",
                     "operand1_": prefix, "operand2_": col}}


def _float_request(frame, name, seconds):
    col = dict(_column(frame, name), type_="FloatColumn")
    if seconds:
        # The seconds as they are stored, not as nanosecond time stamps.
        col = {"type_": "FloatColumnView", "operator_": "with_unit",
               "unit_": "", "operand1_": col}
    return {"type_": "FloatColumn.get", "name_": "", "col_": col}


# Requests sent before the replies of the ones before them have come: at
# most this many, and this many bytes, which the engine's receive buffer
# always holds. So a request never waits for the engine while the engine
# waits for the client to take a reply, and the columns of a wide frame
# cost no round trip each.
_AHEAD = 64
_AHEAD_BYTES = 16 << 10


def _expect_success(conn):
    reply = conn.recv_string()
    if reply != "Success!":
        raise Error(reply)


def _reply(conn, is_float):
    """The reply to one column's request: (kind, batches) of its Arrow
    stream."""
    _expect_success(conn)
    conn._start_reply()
    fields, batches = read_stream(conn._recv_exact)
    if is_float:
        _expect_success(conn)
    if len(fields) != 1:
        raise Error("The engine sent %d columns where one was asked for." %
                    len(fields))
    return fields[0][1], [(n, cols[0]) for n, cols in batches]


def _request(frame, name, role, seconds=False):
    """The request of a column: (request, is_float)."""
    if role not in FLOAT_ROLES:
        return _text_request(frame.name, name), False
    return _float_request(frame.name, name,
                          seconds or role == "time_stamp"), True


def _column_read(name, role, kind, batches):
    """(kind, batches) of a column as read_columns gives it; None for a
    float column whose unit marks time stamps, which is asked for again as
    seconds."""
    if role not in FLOAT_ROLES:
        if kind not in ("text", "large_text"):
            raise Error("The engine sent '%s' as %s, not as texts." %
                        (name, kind))
        return "text", batches
    if isinstance(kind, tuple):
        return None
    if kind != "float":
        raise Error("The engine sent '%s' as %s, not as numbers." %
                    (name, kind))
    return ("seconds" if role == "time_stamp" else "float"), batches


# A request of one number that needs no frame: sent while the client reads
# the last replies, one as each has been read, so that the engine, which
# has answered every column asked for, hears from the client meanwhile.
_KEEP_GOING = {"type_": "FloatColumn.get", "name_": "",
               "col_": {"type_": "FloatColumnView", "operator_": "arange",
                        "start_": 0.0, "stop_": 1.0, "step_": 1.0}}


def read_columns(frame, columns):
    """The columns [(name, role)] of the frame, read in one exchange:
    [(kind, batches)] with kind "float", "seconds" (time stamps as seconds
    since 1970) or "text". The requests go out a window ahead of the
    replies, which are read in their order; as each reply has been read,
    the next request goes out (a float column whose unit marks time stamps
    is asked for again as seconds, before the columns after it), so that
    the engine hears from the client however slowly the client takes the
    replies."""
    out = [None] * len(columns)
    # Requests not yet sent: (index, request, is_float, as_seconds).
    waiting = collections.deque(
        (i, ) + _request(frame, name, role) + (False, )
        for i, (name, role) in enumerate(columns))
    # Requests sent whose replies have not been read: (index or None for
    # _KEEP_GOING, is_float, as_seconds, bytes).
    sent = collections.deque()
    keep_going = json.dumps(_KEEP_GOING).encode("utf-8")
    ahead, columns_ahead = 0, 0
    with frame.engine.connection() as conn:
        conn.send_json({"type_": "DataFrame.get", "name_": frame.name})
        while waiting or columns_ahead:
            while waiting and len(sent) < _AHEAD:
                i, request, is_float, as_seconds = waiting[0]
                data = json.dumps(request, ensure_ascii=False).encode("utf-8")
                if sent and ahead + len(data) + 4 > _AHEAD_BYTES:
                    break
                waiting.popleft()
                conn.send_bytes(data)
                ahead += len(data) + 4
                columns_ahead += 1
                sent.append((i, is_float, as_seconds, len(data) + 4))
            i, is_float, as_seconds, size = sent.popleft()
            ahead -= size
            kind, batches = _reply(conn, is_float)
            if i is None:
                continue
            columns_ahead -= 1
            name, role = columns[i]
            out[i] = _column_read(name, "time_stamp" if as_seconds else role,
                                  kind, batches)
            if out[i] is None and as_seconds:
                raise Error("The engine sent '%s' as %s, not as numbers." %
                            (name, kind))
            if out[i] is None:
                waiting.appendleft((i, _float_request(frame.name, name, True),
                                    True, True))
            elif not waiting and columns_ahead:
                conn.send_bytes(keep_going)
                ahead += len(keep_going) + 4
                sent.append((None, True, False, len(keep_going) + 4))
        conn.send_json({"type_": "DataFrame.close", "name_": frame.name})
        while sent:
            _reply(conn, sent.popleft()[1])
        _expect_success(conn)
    return out


# -- decoding ------------------------------------------------------------------

def _valid(np, length, nulls, validity):
    if not nulls:
        return None
    bits = np.frombuffer(validity, dtype=np.uint8)
    return np.unpackbits(bits, bitorder="little")[:length].astype(bool)


def floats(np, batches):
    """The numbers of a float column, NaN where missing."""
    parts = []
    for length, (nulls, bufs) in batches:
        values = np.frombuffer(bufs[1], dtype="<f8", count=length).astype(
            np.float64)
        valid = _valid(np, length, nulls, bufs[0])
        if valid is not None:
            values[~valid] = np.nan
        parts.append(values)
    return np.concatenate(parts) if parts else np.zeros(0)


def texts(np, batches, wide=False):
    """The texts of a column as a list: None where missing; the text "NULL"
    is a text like any other."""
    out = []
    append = out.append
    cache = {}
    skip = len(_TEXT_PREFIX)
    for length, (nulls, bufs) in batches:
        offsets = np.frombuffer(bufs[1], dtype="<i8" if wide else "<i4",
                                count=length + 1).tolist()
        data = bytes(bufs[2])
        valid = _valid(np, length, nulls, bufs[0])
        valid = valid.tolist() if valid is not None else None
        for i in range(length):
            if valid is not None and not valid[i]:
                append(None)
                continue
            raw = data[offsets[i] + skip:offsets[i + 1]]
            text = cache.get(raw, _MISSING)
            if text is _MISSING:
                text = raw.decode("utf-8", "replace")
                cache[raw] = text
            append(text)
    return out


def _llround(np, x):
    """Rounded to the nearest integer, halves away from zero (as C's
    llround), as int64."""
    r = np.round(x)
    halves = np.abs(x - np.trunc(x)) == 0.5
    r[halves] = (np.trunc(x) + np.sign(x))[halves]
    return r.astype(np.int64)


def time_stamp_micros(np, seconds):
    """(micros, ok): the time stamps as whole microseconds since 1970
    (rounded as the engine rounds them) and where they are not missing."""
    ok = np.isfinite(seconds) & (np.abs(np.nan_to_num(seconds)) <
                                 _TIME_STAMP_LIMIT)
    x = np.where(ok, seconds, 0.0)
    return _llround(np, x * 1e6), ok


def time_stamp_texts(np, seconds):
    """The time stamps as the engine writes them: "YYYY-MM-DD" on midnight,
    else with the time, and with six decimals where seconds have a
    fraction; None where missing."""
    n = len(seconds)
    micros, ok = time_stamp_micros(np, seconds)
    x = np.where(ok, seconds, 0.0)
    stamps = micros.astype("datetime64[us]")
    years = stamps.astype("datetime64[Y]").astype(np.int64) + 1970
    usual = (years >= 0) & (years <= 9999)
    stamps = np.where(usual, stamps, np.datetime64(0, "us"))
    chars = np.datetime_as_string(stamps, unit="us").astype("U26").view(
        "U1").reshape(n, 26)
    chars[:, 10] = " "
    full = chars.reshape(-1).view("U26")
    to_seconds = np.ascontiguousarray(chars[:, :19]).reshape(-1).view("U19")
    to_day = np.ascontiguousarray(chars[:, :10]).reshape(-1).view("U10")
    text = np.where(np.fmod(x, 86400.0) == 0.0, to_day,
                    np.where(np.trunc(x) == x, to_seconds, full))
    out = text.astype(object)
    out[~ok] = None
    for i in np.flatnonzero(ok & ~usual).tolist():
        out[i] = time_stamp_text(float(seconds[i]))
    return out.tolist()


def _civil_from_days(days):
    z = days + 719468
    era = (z if z >= 0 else z - 146096) // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    day = doy - (153 * mp + 2) // 5 + 1
    month = mp + 3 if mp < 10 else mp - 9
    return yoe + era * 400 + (1 if month <= 2 else 0), month, day


def _padded(value, width):
    return ("-" if value < 0 else "") + str(abs(value)).rjust(width, "0")


def time_stamp_text(t):
    """One time stamp as the engine writes it (any year); None where
    missing."""
    if not math.isfinite(t) or abs(t) >= _TIME_STAMP_LIMIT:
        return None
    scaled = t * 1e6
    # Halves away from zero, as the engine rounds.
    below = math.floor(scaled)
    micros = below + 1 if scaled - below > 0.5 or (
        scaled - below == 0.5 and scaled > 0) else below
    days, rest = divmod(int(micros), _MICROS_PER_DAY)
    year, month, day = _civil_from_days(days)
    out = "%s-%s-%s" % (_padded(year, 4), _padded(month, 2), _padded(day, 2))
    if math.fmod(t, 86400.0) == 0.0:
        return out
    secs, fraction = divmod(rest, 1000000)
    out += " %02d:%02d:%02d" % (secs // 3600, (secs // 60) % 60, secs % 60)
    if math.trunc(t) == t:
        return out
    return out + ".%06d" % fraction


# -- the frame's shapes ----------------------------------------------------------

def _values(np, kind, batches):
    if kind == "text":
        return "text", texts(np, batches)
    values = floats(np, batches)
    return kind, values


def read(frame, columns):
    """[(name, role, kind, values)] of the columns [(name, role)], or None
    without numpy: values a list of texts (kind "text"), or a float64 array
    with NaN where missing (kinds "float" and "seconds")."""
    np = _numpy()
    if np is None:
        return None
    got = read_columns(frame, columns)
    return [(name, role) + _values(np, kind, batches)
            for (name, role), (kind, batches) in zip(columns, got)]


def as_lists(np, read_columns_):
    """{name: list} as the pages give the values."""
    out = {}
    for name, role, kind, values in read_columns_:
        if kind == "text":
            out[name] = values
        elif kind == "seconds":
            out[name] = time_stamp_texts(np, values)
        else:
            obj = values.astype(object)
            obj[np.isnan(values)] = None
            out[name] = obj.tolist()
    return out


def as_pandas(np, pandas, read_columns_):
    """The pandas.DataFrame that the pages give: time stamps of the time
    stamp role as datetime64[ns] (NaT where missing or beyond its range),
    other float columns as float64 (as objects when every value is
    missing), texts and time stamps of other roles as objects."""
    data = {}
    for name, role, kind, values in read_columns_:
        if kind == "text":
            data[name] = np.array(values, dtype=object)
        elif kind == "seconds" and role == "time_stamp":
            micros, ok = time_stamp_micros(np, values)
            limit = np.iinfo(np.int64).max // 1000
            ok &= np.abs(micros) <= limit
            nanos = np.where(ok, micros, 0) * 1000
            stamps = nanos.astype("datetime64[ns]")
            stamps[~ok] = np.datetime64("NaT")
            data[name] = stamps
        elif kind == "seconds":
            data[name] = np.array(time_stamp_texts(np, values), dtype=object)
        elif len(values) and np.isnan(values).all():
            data[name] = np.full(len(values), None, dtype=object)
        else:
            data[name] = values
    return pandas.DataFrame(data, columns=list(data))
