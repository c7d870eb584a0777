"""A small writer of Arrow IPC streams (one schema, one record batch) for
columns of float64, utf8 and timestamp[us] values, so that frames reach the
engine as bytes (DataFrame.from_arrow) instead of as JSON text (needs numpy),
and a reader of the streams the engine sends (float64, utf8, large_utf8 and
timestamp columns, uncompressed, without dictionaries; standard library).

The metadata are flatbuffers, laid out here front to back: every object
referred to by an offset is written after the place that refers to it (the
format's offsets are unsigned and point forward), each table after its
vtable, and every scalar aligned to its size from the buffer's start."""

import struct

# Union tags and enum values of the Arrow format (Message.fbs, Schema.fbs).
_HEADER_SCHEMA = 1
_HEADER_RECORD_BATCH = 3
_TYPE_FLOATING_POINT = 3
_TYPE_UTF8 = 5
_TYPE_TIMESTAMP = 10
_PRECISION_DOUBLE = 2
_UNIT_MICROSECOND = 2
_METADATA_V5 = 4

_SCALARS = {"u8": "<B", "bool": "<?", "i16": "<h", "i64": "<q"}


class _Builder:
    def __init__(self):
        self.buf = bytearray(8)  # the root offset, then padding

    def pad(self, n):
        self.buf.extend(b"\0" * (-len(self.buf) % n))

    def patch_offset(self, at, target):
        struct.pack_into("<I", self.buf, at, target - at)

    def table(self, fields):
        """fields: one entry per field id, None for absent ones, else
        (kind, value): a scalar kind of _SCALARS, or "off" with a function
        that writes the child and returns its position."""
        layout, size = [], 4
        for fid, f in enumerate(fields):
            if f is None:
                continue
            width = 4 if f[0] == "off" else struct.calcsize(_SCALARS[f[0]])
            size += -size % width
            layout.append((fid, size, f))
            size += width
        size += -size % 4
        nfields = len(fields)
        vtable = struct.pack("<HH", 4 + 2 * nfields, size)
        slots = [0] * nfields
        for fid, at, _ in layout:
            slots[fid] = at
        vtable += struct.pack("<%dH" % nfields, *slots)
        self.pad(2)
        vt_pos = len(self.buf)
        self.buf.extend(vtable)
        self.pad(8)
        pos = len(self.buf)
        self.buf.extend(b"\0" * size)
        struct.pack_into("<i", self.buf, pos, pos - vt_pos)
        children = []
        for _, at, (kind, value) in layout:
            if kind == "off":
                children.append((pos + at, value))
            else:
                struct.pack_into(_SCALARS[kind], self.buf, pos + at, value)
        for at, write in children:
            self.patch_offset(at, write())
        return pos

    def string(self, text):
        def write():
            data = text.encode("utf-8")
            self.pad(4)
            pos = len(self.buf)
            self.buf.extend(struct.pack("<I", len(data)) + data + b"\0")
            return pos
        return write

    def tables(self, writers):
        def write():
            self.pad(4)
            pos = len(self.buf)
            self.buf.extend(struct.pack("<I", len(writers)))
            slots = len(self.buf)
            self.buf.extend(b"\0" * (4 * len(writers)))
            for i, w in enumerate(writers):
                self.patch_offset(slots + 4 * i, w())
            return pos
        return write

    def structs(self, records):
        """A vector of structs of two int64 each."""
        def write():
            while (len(self.buf) + 4) % 8:
                self.buf.append(0)
            pos = len(self.buf)
            self.buf.extend(struct.pack("<I", len(records)))
            for a, b in records:
                self.buf.extend(struct.pack("<qq", a, b))
            return pos
        return write

    def finish(self, root_writer):
        self.patch_offset(0, root_writer())
        self.pad(8)
        return bytes(self.buf)


def _message(header_type, header, body_length):
    b = _Builder()
    meta = b.finish(lambda: b.table([
        ("i16", _METADATA_V5), ("u8", header_type), ("off", header(b)),
        ("i64", body_length)]))
    return struct.pack("<Ii", 0xFFFFFFFF, len(meta)) + meta


def _field(b, name, kind):
    def write():
        if kind == "float":
            type_tag = _TYPE_FLOATING_POINT
            type_table = lambda: b.table([("i16", _PRECISION_DOUBLE)])
        elif kind == "time":
            type_tag = _TYPE_TIMESTAMP
            type_table = lambda: b.table([("i16", _UNIT_MICROSECOND)])
        else:
            type_tag = _TYPE_UTF8
            type_table = lambda: b.table([])
        return b.table([("off", b.string(name)), ("bool", True),
                        ("u8", type_tag), ("off", type_table), None,
                        ("off", b.tables([]))])
    return write


def _validity(np, missing):
    if not missing.any():
        return b""
    return np.packbits(~missing, bitorder="little").tobytes()


def stream(columns):
    """The IPC stream of columns [(name, kind, values, missing)]: kind
    "float" (float64 values), "time" (datetime64[us] values) or "text" (a
    list of texts); missing is a numpy bool array (True where null)."""
    import numpy as np
    nrows = len(columns[0][2]) if columns else 0
    body, nodes, buffers = bytearray(), [], []

    def add(data):
        buffers.append((len(body), len(data)))
        body.extend(data)
        body.extend(b"\0" * (-len(body) % 8))

    for _, kind, values, missing in columns:
        nodes.append((nrows, int(missing.sum())))
        add(_validity(np, missing))
        if kind == "float":
            add(np.ascontiguousarray(values, dtype="<f8").tobytes())
        elif kind == "time":
            add(np.ascontiguousarray(values.astype("datetime64[us]").view(
                "int64"), dtype="<i8").tobytes())
        else:
            encoded = [s.encode("utf-8") for s in values]
            offsets = np.zeros(nrows + 1, dtype="<i4")
            np.cumsum([len(e) for e in encoded], out=offsets[1:])
            add(offsets.tobytes())
            add(b"".join(encoded))

    schema = _message(_HEADER_SCHEMA, lambda b: lambda: b.table([
        ("i16", 0),
        ("off", b.tables([_field(b, name, kind)
                          for name, kind, _, _ in columns]))]), 0)
    batch = _message(_HEADER_RECORD_BATCH, lambda b: lambda: b.table([
        ("i64", nrows), ("off", b.structs(nodes)),
        ("off", b.structs(buffers))]), len(body))
    return schema + batch + bytes(body) + struct.pack("<Ii", 0xFFFFFFFF, 0)


# -- reading ---------------------------------------------------------------

_HEADER_DICTIONARY_BATCH = 2
_TYPE_LARGE_UTF8 = 20


class _Table:
    """A flatbuffers table at pos in buf, read by field id."""

    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        (soffset,) = struct.unpack_from("<i", buf, pos)
        self.vtable = pos - soffset
        (self.vsize,) = struct.unpack_from("<H", buf, self.vtable)

    def _field(self, fid):
        at = 4 + 2 * fid
        if at + 2 > self.vsize:
            return 0
        (off,) = struct.unpack_from("<H", self.buf, self.vtable + at)
        return off

    def scalar(self, fid, fmt, default=0):
        off = self._field(fid)
        if not off:
            return default
        return struct.unpack_from(fmt, self.buf, self.pos + off)[0]

    def _target(self, fid):
        off = self._field(fid)
        if not off:
            return None
        at = self.pos + off
        return at + struct.unpack_from("<I", self.buf, at)[0]

    def table(self, fid):
        at = self._target(fid)
        return None if at is None else _Table(self.buf, at)

    def string(self, fid):
        at = self._target(fid)
        if at is None:
            return ""
        (n,) = struct.unpack_from("<I", self.buf, at)
        return bytes(self.buf[at + 4:at + 4 + n]).decode("utf-8", "replace")

    def tables(self, fid):
        at = self._target(fid)
        if at is None:
            return []
        (n,) = struct.unpack_from("<I", self.buf, at)
        out = []
        for i in range(n):
            slot = at + 4 + 4 * i
            out.append(_Table(self.buf, slot + struct.unpack_from(
                "<I", self.buf, slot)[0]))
        return out

    def structs(self, fid):
        """A vector of structs of two int64 each."""
        at = self._target(fid)
        if at is None:
            return []
        (n,) = struct.unpack_from("<I", self.buf, at)
        return [struct.unpack_from("<qq", self.buf, at + 4 + 16 * i)
                for i in range(n)]


class StreamError(Exception):
    """An Arrow stream that this reader cannot read."""


def _field_kind(field):
    """(name, kind) of a schema field: "float", "time" (int64 with a unit of
    time) or "text"."""
    name = field.string(0)
    tag = field.scalar(2, "<B")
    if tag == _TYPE_FLOATING_POINT:
        if field.table(3).scalar(0, "<h") != _PRECISION_DOUBLE:
            raise StreamError("column '%s' holds floats of another width "
                              "than 64 bits" % name)
        return name, "float"
    if tag == _TYPE_TIMESTAMP:
        unit = field.table(3).scalar(0, "<h")
        return name, ("time", (1, 1000, 1000000, 1000000000)[unit])
    if tag == _TYPE_UTF8:
        return name, "text"
    if tag == _TYPE_LARGE_UTF8:
        return name, "large_text"
    raise StreamError("column '%s' has the Arrow type %d, which this reader "
                      "does not read" % (name, tag))


def read_stream(recv):
    """Reads one Arrow IPC stream through recv(n) (exactly n bytes) and
    returns (fields, batches): fields [(name, kind)], kind "float", "text",
    "large_text" or ("time", units per second); batches [(length, columns)]
    where each column is (null_count, buffers) with its buffers (validity,
    then values, or offsets and data) as memoryviews of the body."""
    fields, batches = None, []
    while True:
        (marker,) = struct.unpack("<i", bytes(recv(4)))
        if marker == -1:
            (size,) = struct.unpack("<i", bytes(recv(4)))
        else:
            size = marker
        if size == 0:
            break
        if size < 0:
            raise StreamError("a message of negative length")
        meta = bytes(recv(size))
        root = struct.unpack_from("<I", meta, 0)[0]
        message = _Table(meta, root)
        kind = message.scalar(1, "<B")
        body_length = message.scalar(3, "<q")
        body = memoryview(recv(body_length)) if body_length else \
            memoryview(b"")
        header = message.table(2)
        if kind == _HEADER_SCHEMA:
            fields = [_field_kind(f) for f in header.tables(1)]
            for f in header.tables(1):
                if f.table(4) is not None:
                    raise StreamError("dictionary-encoded columns are not "
                                      "read")
        elif kind == _HEADER_RECORD_BATCH:
            if fields is None:
                raise StreamError("a record batch before the schema")
            if header.table(3) is not None:
                raise StreamError("compressed record batches are not read")
            nodes = header.structs(1)
            buffers = [body[o:o + n] for o, n in header.structs(2)]
            columns, b = [], 0
            for (length, nulls), (_, kind_) in zip(nodes, fields):
                count = 2 if kind_ in ("float",) or isinstance(kind_, tuple) \
                    else 3
                columns.append((nulls, buffers[b:b + count]))
                b += count
            batches.append((header.scalar(0, "<q"), columns))
        elif kind == _HEADER_DICTIONARY_BATCH:
            raise StreamError("dictionary batches are not read")
    if fields is None:
        raise StreamError("a stream without a schema")
    return fields, batches
