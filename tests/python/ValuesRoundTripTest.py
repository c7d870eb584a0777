#!/usr/bin/env python3
"""Values come back as they went in: a frame of awkward values in every
role that holds texts, loaded every way in, read back with to_pandas, then
saved, its engine started again and the frame loaded: the same values.

What comes back is what the way in read: every text as a text (the text
"NULL" and the empty text included) and None for a missing value, through
to_pandas and through the pages that to_records reads without numpy. A
frame written by to_parquet and read by read_parquet, and an Arrow stream
sent as it is, give every text back. A CSV
file read by read_csv and uploaded through the web pages reads alike: a
field of a category or a join key is always a text, a field of a text
column that is empty or one of the seven null words is missing, and the
last field of a line loses its blanks unless it is quoted. The database
loader reads a text column's value through the same words.

    ValuesRoundTripTest.py --bin-dir build-test/bin --source-dir .
"""

import csv
import io
import json
import os
import sqlite3
import sys
import tempfile
import unittest
import urllib.request

ARGS = None

TOKEN = "round-trip-token"

# 16 rows: the null words, the empty text and a blank, texts that only look
# like numbers, quotes and separators of CSV, letters beyond ASCII.
VALUES = ["NULL", "", None, "NA", "nan", "None", "none", "NaN", "null", " ",
          "0", "-1.5", 'say "hi", then', "a;b", "Größe €", "x"]

# The words a CSV reader and a database loader read as missing in a text
# column (strings::String::parse_null).
NULL_WORDS = ("", "nan", "NaN", "NA", "NULL", "none", "None")

COLUMNS = {"c": "categorical", "k": "join_key", "t": "text",
           "u": "unused_string"}
ROLES = dict(categorical=["c"], join_keys=["k"], text=["t"],
             unused_strings=["u"])
UPLOAD_ROLES = {"categorical": ["c"], "join_key": ["k"], "text": ["t"],
                "unused_string": ["u"]}


def columns():
    return {name: list(VALUES) for name in COLUMNS}


def records():
    cols = columns()
    return [dict(zip(cols, row)) for row in zip(*cols.values())]


def csv_text():
    """The frame as a CSV export writes it: a missing value as the empty
    field, fields with quotes or separators quoted."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    cols = columns()
    writer.writerow(list(cols))
    for row in zip(*cols.values()):
        writer.writerow(["" if v is None else v for v in row])
    return out.getvalue()


# -- what each way in reads -------------------------------------------------


def as_sent(role, value, last):
    return value


def as_csv_reads(role, value, last):
    field = "" if value is None else value
    # The last field of a line loses its blanks, unless it is quoted.
    if last and not any(c in field for c in ',"\r\n'):
        field = field.strip(" \t\v\f")
    if role in ("text", "unused_string") and field in NULL_WORDS:
        return None
    return field


def as_database_reads(role, value, last):
    if role in ("text", "unused_string"):
        return None if value is None or value in NULL_WORDS else value
    # A database NULL in a category or join key is the concern of the
    # database loaders' own tests.
    return SKIP if value is None else value


SKIP = object()


# -- the ways in ------------------------------------------------------------


def load_records(ctx, name):
    ctx.engine.from_records(name, records(), **ROLES)


def load_pandas(ctx, name):
    import pandas
    df = pandas.DataFrame({n: pandas.Series(v, dtype=object)
                           for n, v in columns().items()})
    ctx.engine.from_pandas(name, df, **ROLES)


def load_arrow(ctx, name):
    """An Arrow stream of utf8 columns, a missing value a null."""
    import numpy
    from kelto import arrow, frames
    stream = arrow.stream([
        (n, "text", ["" if v is None else v for v in values],
         numpy.array([v is None for v in values]))
        for n, values in columns().items()])
    frames._send_arrow(ctx.engine, name, stream,
                       frames._roles_of("from_arrow", dict(ROLES)), False)


def load_parquet(ctx, name):
    """A Parquet file the engine wrote of a frame of the values, read."""
    ctx.engine.from_records(name + "_source", records(), **ROLES)
    path = os.path.join(ctx.folder, name + ".parquet")
    ctx.engine.data_frame(name + "_source").to_parquet(path)
    ctx.engine.read_parquet(name, path, **ROLES)


def load_csv(ctx, name):
    path = os.path.join(ctx.folder, name + ".csv")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(csv_text())
    ctx.engine.read_csv(name, path, **ROLES)


def load_upload(ctx, name):
    body = json.dumps({"project": ctx.project, "name": name,
                       "roles": UPLOAD_ROLES, "csv": csv_text()}).encode()
    request = urllib.request.Request(
        "http://127.0.0.1:%d/uploaddataframe/" % ctx.run.http_port,
        data=body, method="POST",
        headers={"Cookie": ctx.cookie(), "Content-Type": "application/json",
                 "Origin": "http://127.0.0.1:%d" % ctx.run.http_port})
    with urllib.request.urlopen(request, timeout=60) as reply:
        assert reply.status == 200, reply.read()


def load_db(ctx, name):
    path = os.path.join(ctx.folder, name + ".db")
    db = sqlite3.connect(path)
    with db:
        db.execute('CREATE TABLE "%s" (c TEXT, k TEXT, t TEXT, u TEXT)' %
                   name)
        db.executemany('INSERT INTO "%s" VALUES (?, ?, ?, ?)' % name,
                       list(zip(*columns().values())))
    db.close()
    ctx.engine.new_database("sqlite3", conn_id=name, name=path).from_db(
        name, name, **ROLES)


WAYS_IN = {
    "from_records": (load_records, as_sent),
    "from_pandas": (load_pandas, as_sent),
    "from_arrow": (load_arrow, as_sent),
    "read_parquet": (load_parquet, as_sent),
    "read_csv": (load_csv, as_csv_reads),
    "web upload": (load_upload, as_csv_reads),
    "from_db": (load_db, as_database_reads),
}


class Context:
    def __init__(self, run, project, folder):
        import kelto
        self.run = run
        self.project = project
        self.folder = folder
        self.monitor = kelto.Monitor("127.0.0.1", run.tcp_port, 120)
        self.engine = self.monitor.set_project(project)
        self._cookie = None

    def restart(self):
        self.monitor.suspend_project(self.project)
        self.engine = self.monitor.set_project(self.project)

    def cookie(self):
        if self._cookie is None:
            with urllib.request.urlopen(
                    "http://127.0.0.1:%d/verifytoken/%s" %
                    (self.run.http_port, TOKEN), timeout=30) as reply:
                cookie = reply.headers.get("Set-Cookie", "")
            self._cookie = cookie.split(";")[0]
        return self._cookie


def mismatches(df, reads, when):
    """(when, column, row, got, expected) for every value that is not what
    the way in read."""
    out = []
    last = list(COLUMNS)[-1]
    for name, role in COLUMNS.items():
        got = list(df[name])
        for row, value in enumerate(VALUES):
            want = reads(role, value, name == last)
            if want is SKIP:
                continue
            if got[row] != want or type(got[row]) is not type(want):
                out.append((when, "%s (%s)" % (name, role), row, got[row],
                            want))
    return out


class ValuesRoundTrip(unittest.TestCase):

    def check(self, in_memory):
        from monitor_run import MonitorRun, free_port
        run = MonitorRun(ARGS.bin_dir, in_memory=in_memory,
                         args=["-token=" + TOKEN], engine_port=free_port())
        failures = []
        try:
            ctx = Context(run, "values", tempfile.mkdtemp(
                prefix="kelto-values-"))
            for i, (way, (load, _)) in enumerate(WAYS_IN.items()):
                name = "f%d" % i
                load(ctx, name)
                ctx.engine.data_frame(name).save()
            # Each frame as it came in, in the same engine.
            for i, (way, (_, reads)) in enumerate(WAYS_IN.items()):
                frame = ctx.engine.data_frame("f%d" % i)
                failures += [(way,) + m for m in
                             mismatches(frame.to_pandas(), reads,
                                        "as loaded")]
                # The pages of DataFrame.get_content, which to_records
                # reads where numpy is missing.
                rows = frame._records_paged()
                paged = {n: [r[n] for r in rows] for n in COLUMNS}
                failures += [(way,) + m for m in
                             mismatches(paged, reads, "read in pages")]
            ctx.restart()
            for i, (way, (_, reads)) in enumerate(WAYS_IN.items()):
                df = ctx.engine.load_data_frame("f%d" % i).to_pandas()
                failures += [(way,) + m for m in
                             mismatches(df, reads, "saved, started again "
                                        "and loaded")]
            ctx.monitor.suspend_project(ctx.project)
        finally:
            left = run.stop()
        if left:
            failures.append(("processes left (killed now): %s" % left,))
        if failures:
            self.fail("%d values differ (way in, when, column, row, got, "
                      "expected):\n%s" % (len(failures), "\n".join(
                          repr(f) for f in failures)))

    def test_in_memory_project(self):
        self.check(True)

    def test_memory_mapped_project(self):
        self.check(False)


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
