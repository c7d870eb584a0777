#!/usr/bin/env python3
"""Every way a frame comes into an engine, crossed with the orders in which
the project comes to know its keys and categories: each combination gives
the same features, bit for bit, and the same to_pandas.

A join compares the codes of the project's encodings; a frame coded apart
(while it arrives) and recoded when it is stored must join exactly as a
frame coded with the project's encodings from the start.

    LoaderTableTest.py --bin-dir build-test/bin --source-dir .
"""

import datetime
import json
import os
import sqlite3
import struct
import sys
import tempfile
import unittest
import urllib.request

ARGS = None

TOKEN = "loader-table-token"

# -- the fixture ------------------------------------------------------------
#
# Keys and categories are numbers written as texts, as many exports give
# ids, so that from_numpy carries the same frames; categories hold texts
# that are keys too. A combination adds its own offset to every key,
# category and note, which makes them new to the project (offset 0: the
# texts the project knows from the first load). Values are multiples of
# 0.25, whose sums do not depend on their order.

POPULATION = {
    "k": [11, 12, 13, 14, 15, 16, 12, 17],
    "ts": ["2024-03-01 10:17:00", "2024-03-02 08:05:00",
           "2024-03-02 23:59:00", "2024-03-03 00:01:00",
           "2024-03-04 12:30:00", "2024-03-05 06:45:00",
           "2024-03-06 18:11:00", "2024-03-07 09:00:00"],
    "y": [1.5, 4.0, 2.25, 0.5, 3.0, 0.0, 5.5, 0.75],
    "c": [13, 11, None, 12, 13, 14, 11, None],
    "note": [501, None, 502, 501, None, 503, 502, 504],
}
PERIPHERAL = {
    "k": [12, 12, 12, 11, 14, 13, 12, 15, 14, 11, 13, 12, 99, 14, 12, 11],
    "ts": ["2024-03-01 09:00:00", "2024-03-01 23:15:00",
           "2024-03-02 08:04:00", "2024-03-01 10:16:00",
           "2024-03-02 11:11:00", "2024-03-02 23:58:00",
           "2024-03-05 17:20:00", "2024-03-04 12:31:00",
           "1971-07-20 20:17:00", "2024-02-28 05:55:00",
           "2024-03-01 00:00:00", "2024-03-06 18:11:00",
           "2024-03-01 12:00:00", "2024-03-03 00:00:00",
           "2024-03-08 01:02:00", "2024-03-01 10:18:00"],
    "v": [1.0, 2.5, None, 0.25, 4.0, 1.75, 3.5, 2.0, None, 0.5, 1.25,
          6.0, 9.75, 0.75, 2.25, 3.0],
    "c": [12, 12, 13, 12, 11, 13, 12, 15, 14, 11, 13, 12, 12, 16, 13, 12],
    "note": [601, None, 602, 601, 603, None, 601, 604, 602, 601, None, 605,
             606, 603, 601, 602],
}
TEXT_COLUMNS = ("k", "c", "note")
ROLES = {
    "population": dict(join_keys=["k"], time_stamps=["ts"], targets=["y"],
                       categorical=["c"], unused_strings=["note"]),
    "peripheral": dict(join_keys=["k"], time_stamps=["ts"],
                       numerical=["v"], categorical=["c"],
                       unused_strings=["note"]),
}
FIXTURES = {"population": POPULATION, "peripheral": PERIPHERAL}
NROWS = {"population": 8, "peripheral": 16}

EPOCH = datetime.datetime(1970, 1, 1)


def stamp(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


def seconds(text):
    return (stamp(text) - EPOCH) / datetime.timedelta(seconds=1)


def table(which, offset):
    """The fixture's columns with the offset added to every text: texts
    for keys, categories and notes (None where missing), numbers and None,
    time stamps as texts."""
    out = {}
    for name, values in FIXTURES[which].items():
        if name in TEXT_COLUMNS:
            out[name] = [None if v is None else str(v + offset)
                         for v in values]
        else:
            out[name] = list(values)
    return out


def expected_counts():
    """COUNT of the peripheral rows of each population row's key whose time
    stamp is not later than the row's, computed here."""
    counts = []
    for k, ts in zip(POPULATION["k"], POPULATION["ts"]):
        counts.append(float(sum(
            1 for pk, pts in zip(PERIPHERAL["k"], PERIPHERAL["ts"])
            if pk == k and stamp(pts) <= stamp(ts))))
    return counts


# -- the ways a frame comes in ----------------------------------------------


def records(columns):
    names = list(columns)
    return [dict(zip(names, row)) for row in zip(*columns.values())]


def pandas_frame(columns, stamps_as_datetimes):
    import pandas
    df = pandas.DataFrame({n: pandas.Series(v, dtype=object if n in
                                            TEXT_COLUMNS or n == "ts" else
                                            "float64")
                           for n, v in columns.items()})
    if stamps_as_datetimes:
        df["ts"] = pandas.to_datetime(df["ts"], format="%Y-%m-%d %H:%M:%S")
    return df


def arrow_columns(columns):
    """The columns as kelto.arrow.stream takes them: time stamps as
    timestamp[us], numbers as float64, texts as utf8."""
    import numpy
    out = []
    for name, values in columns.items():
        missing = numpy.array([v is None for v in values])
        if name == "ts":
            data = numpy.array([stamp(v) for v in values],
                               dtype="datetime64[us]")
            out.append((name, "time", data, missing))
        elif name in TEXT_COLUMNS:
            out.append((name, "text", ["" if v is None else v
                                       for v in values], missing))
        else:
            out.append((name, "float", numpy.array(
                [numpy.nan if v is None else v for v in values],
                dtype="float64"), missing))
    return out


def role_command(roles):
    from kelto import Roles
    return Roles("test", **roles).to_command()


def load_records(ctx, name, which, columns):
    ctx.engine.from_records(name, records(columns), **ROLES[which])


def load_pandas_arrow(ctx, name, which, columns):
    ctx.engine.from_pandas(name, pandas_frame(columns, True), **ROLES[which])


def load_pandas_json(ctx, name, which, columns):
    # Time stamps given as texts take the engine's text parsing (JSON).
    ctx.engine.from_pandas(name, pandas_frame(columns, False),
                           **ROLES[which])


def load_numpy(ctx, name, which, columns):
    import numpy
    names = list(columns)
    rows = []
    for row in zip(*columns.values()):
        rows.append([numpy.nan if v is None else
                     seconds(v) if n == "ts" else float(v)
                     for n, v in zip(names, row)])
    ctx.engine.from_numpy(name, numpy.array(rows, dtype="float64"), names,
                          **ROLES[which])


def load_arrow(ctx, name, which, columns):
    from kelto.arrow import stream
    from kelto.connection import expect
    cmd = {"type_": "DataFrame.from_arrow", "name_": name, "append_": False}
    cmd.update(role_command(ROLES[which]))
    with ctx.engine.connection() as conn:
        conn.send_json(cmd)
        conn._sock.sendall(stream(arrow_columns(columns)))
        expect(conn.recv_all(), "Success!")


ROLE_OF = {"join_keys": "join_key", "time_stamps": "time_stamp",
           "targets": "target", "numerical": "numerical",
           "categorical": "categorical", "unused_strings": "unused_string"}


def load_append_pieces(ctx, name, which, columns):
    """The transfer loop of DataFrame.append, one column at a time, in
    three pieces of rows (the first makes the frame)."""
    from kelto.arrow import stream
    from kelto.connection import expect
    role = {n: ROLE_OF[kw] for kw, names in ROLES[which].items()
            for n in names}
    n = NROWS[which]
    for begin, end in ((0, 3), (3, n // 2 + 1), (n // 2 + 1, n)):
        piece = {c: v[begin:end] for c, v in columns.items()}
        with ctx.engine.connection() as conn:
            conn.send_json({"type_": "DataFrame.append", "name_": name})
            for cname, kind, values, missing in arrow_columns(piece):
                if kind == "time":
                    kind = "float"
                    values = values.astype("int64") / 1e6
                conn.send_json({"type_": "StringColumn" if kind == "text"
                                else "FloatColumn", "name_": cname,
                                "role_": role[cname]})
                conn._sock.sendall(stream([(cname, kind, values, missing)]))
                expect([conn.recv_reply()], "Success!")
            conn.send_json({"type_": "DataFrame.close", "name_": name})
            expect(conn.recv_all(), "Success!")


def csv_text(columns):
    """The columns as a CSV export writes them: missing numbers empty,
    missing texts NULL (an empty text is a category of its own)."""
    lines = [",".join(columns)]
    for row in zip(*columns.values()):
        lines.append(",".join(
            str(v) if v is not None else "NULL" if n in TEXT_COLUMNS else ""
            for n, v in zip(columns, row)))
    return "\n".join(lines) + "\n"


def load_csv(ctx, name, which, columns):
    path = os.path.join(ctx.folder, name + ".csv")
    with open(path, "w", encoding="utf-8") as f:
        f.write(csv_text(columns))
    ctx.engine.read_csv(name, path, **ROLES[which])


def load_parquet(ctx, name, which, columns):
    # The file is written by an engine of another project, whose encodings
    # leave this project's as they are.
    path = os.path.join(ctx.folder, name + ".parquet")
    ctx.scratch().from_records(name, records(columns),
                               **ROLES[which]).to_parquet(path)
    ctx.engine.read_parquet(name, path, **ROLES[which])


def sqlite_table(ctx, name, columns):
    path = os.path.join(ctx.folder, "fixture.db")
    db = sqlite3.connect(path)
    with db:
        db.execute('CREATE TABLE "%s" (k TEXT, ts TEXT, %s REAL, c TEXT, '
                   'note TEXT)' % (name, "y" if "y" in columns else "v"))
        db.executemany('INSERT INTO "%s" VALUES (?, ?, ?, ?, ?)' % name,
                       list(zip(*columns.values())))
    db.close()
    if ctx.database is None:
        ctx.database = ctx.engine.new_database("sqlite3", conn_id="fixture",
                                               name=path)
    return ctx.database


def load_db(ctx, name, which, columns):
    sqlite_table(ctx, name, columns).from_db(name, name, **ROLES[which])


def load_query(ctx, name, which, columns):
    sqlite_table(ctx, name, columns).from_query(
        name, 'SELECT * FROM "%s" ORDER BY rowid' % name, **ROLES[which])


def load_upload(ctx, name, which, columns):
    roles = {ROLE_OF[kw]: names for kw, names in ROLES[which].items()}
    body = json.dumps({"project": ctx.project, "name": name, "roles": roles,
                       "csv": csv_text(columns)}).encode()
    request = urllib.request.Request(
        "http://127.0.0.1:%d/uploaddataframe/" % ctx.run.http_port,
        data=body, method="POST",
        headers={"Cookie": ctx.cookie(), "Content-Type": "application/json",
                 "Origin": "http://127.0.0.1:%d" % ctx.run.http_port})
    with urllib.request.urlopen(request, timeout=60) as reply:
        assert reply.status == 200, reply.read()


def load_saved(ctx, name, which, columns):
    df = ctx.engine.from_records(name, records(columns), **ROLES[which])
    df.save()
    df.delete(mem_only=True)
    ctx.engine.load_data_frame(name)


PATHS = {
    "from_records": load_records,
    "from_pandas (Arrow)": load_pandas_arrow,
    "from_pandas (JSON)": load_pandas_json,
    "from_numpy": load_numpy,
    "from_arrow": load_arrow,
    "append in pieces": load_append_pieces,
    "read_csv": load_csv,
    "read_parquet": load_parquet,
    "from_db": load_db,
    "from_query": load_query,
    "web upload": load_upload,
    "saved and loaded": load_saved,
}

# The paths run again in a project whose engine keeps its data in
# memory-mapped files.
MEMORY_MAPPED_PATHS = ("from_records", "from_pandas (Arrow)", "from_arrow",
                       "append in pieces", "read_csv", "from_db",
                       "saved and loaded")


# -- the orders of loading --------------------------------------------------
#
# What the project knows before the population and the peripheral table
# come in, and which comes first. A primer is a frame loaded before them
# from records: its join keys and categories take their codes first.


def reversed_primer(offset):
    keys = sorted({v for v in POPULATION["k"] + PERIPHERAL["k"]},
                  reverse=True)
    cats = sorted({v for v in POPULATION["c"] + PERIPHERAL["c"]
                   if v is not None}, reverse=True)
    n = max(len(keys), len(cats))
    return {"k": [str(keys[i % len(keys)] + offset) for i in range(n)],
            "c": [str(cats[i % len(cats)] + offset) for i in range(n)]}


def crossed_primer(offset):
    """Category texts as keys and key texts as categories."""
    cats = [v for v in PERIPHERAL["c"] if v is not None]
    keys = PERIPHERAL["k"][::-1]
    n = max(len(keys), len(cats))
    return {"k": [str(cats[i % len(cats)] + offset) for i in range(n)],
            "c": [str(keys[i % len(keys)] + offset) for i in range(n)]}


# name -> (new texts, primer or None, tables in the order loaded)
ORDERS = {
    "population first": (True, None, ("population", "peripheral")),
    "peripheral first": (True, None, ("peripheral", "population")),
    "keys in reversed order": (True, reversed_primer,
                               ("population", "peripheral")),
    "category texts as keys": (True, crossed_primer,
                               ("population", "peripheral")),
    "keys and categories known": (False, None,
                                  ("population", "peripheral")),
}


class Context:
    """One project's engine, with what the loaders need."""

    def __init__(self, run, project, folder):
        import kelto
        self.run = run
        self.project = project
        self.folder = folder
        self.engine = kelto.connect(project, port=run.tcp_port, timeout=120)
        self.database = None
        self._scratch = None
        self._cookie = None
        self.offsets = 0
        self.names = 0

    def next_offset(self):
        self.offsets += 1
        return 1000 * self.offsets

    def scratch(self):
        import kelto
        if self._scratch is None:
            self._scratch = kelto.connect(self.project + "-scratch",
                                          port=self.run.tcp_port,
                                          timeout=120)
        return self._scratch

    def cookie(self):
        if self._cookie is None:
            with urllib.request.urlopen(
                    "http://127.0.0.1:%d/verifytoken/%s" %
                    (self.run.http_port, TOKEN), timeout=30) as reply:
                cookie = reply.headers.get("Set-Cookie", "")
            self._cookie = cookie.split(";")[0]
        return self._cookie


def features(ctx, population, peripheral):
    """The features of a KiteSpan pipeline fitted on the frames, as rows."""
    import kelto
    model = kelto.Placeholder("population")
    model.join(kelto.Placeholder("peripheral"), on="k",
               time_stamps=("ts", "ts"))
    learner = kelto.KiteSpan(
        aggregation=["COUNT", "COUNT DISTINCT", "SUM", "MAX"],
        n_most_frequent=2, num_features=40, num_threads=1)
    pipe = kelto.Pipeline(kelto.DataModel(model), feature_learners=[learner])
    pop = ctx.engine.data_frame(population)
    per = [ctx.engine.data_frame(peripheral)]
    pipe.fit(pop, per, on_log=False)
    return pipe.transform(pop, per, as_rows=True)


def bits(rows):
    """The rows' values as their bytes, so that NaN equals NaN."""
    return [[struct.pack("<d", x).hex() for x in row] for row in rows]


def differences(got, want):
    """The first cells where the features differ, as (row, column, got,
    expected)."""
    if len(got) != len(want) or any(len(g) != len(w) for g, w in
                                    zip(got, want)):
        return "%d rows of %s, expected %d of %s" % (
            len(got), {len(r) for r in got}, len(want),
            {len(r) for r in want})
    cells = [(i, j, g, w) for i, (gr, wr) in enumerate(zip(got, want))
             for j, (g, w) in enumerate(zip(gr, wr))
             if struct.pack("<d", g) != struct.pack("<d", w)]
    return "%d cells, first %s" % (len(cells), cells[:4])


def have(module):
    import importlib.util
    return importlib.util.find_spec(module) is not None


# The paths that need numpy or pandas, which the client uses when present.
NEEDS = {"from_pandas (Arrow)": "pandas", "from_pandas (JSON)": "pandas",
         "from_numpy": "numpy", "from_arrow": "numpy",
         "append in pieces": "numpy"}


def normalized(frame, offset):
    """to_pandas of a frame (to_records without pandas) with the offset
    taken off its texts. A CSV file holds no missing key or category: the
    text "NULL" that csv_text writes for one comes back as that text, and
    stands for None here."""
    if not have("pandas"):
        return [{n: None if v is None or v == "NULL" or n not in TEXT_COLUMNS
                 else str(int(v) - offset) if n in TEXT_COLUMNS else v
                 for n, v in row.items()} for row in frame.to_records()]
    df = frame.to_pandas()
    for name in TEXT_COLUMNS:
        if name in df.columns:
            df[name] = [None if v is None or v == "NULL" else
                        str(int(v) - offset) for v in df[name]]
    return df


def run_combination(ctx, path, order):
    new_texts, primer, sequence = ORDERS[order]
    offset = ctx.next_offset() if new_texts else 0
    ctx.names += 1
    tag = "t%d" % ctx.names
    if primer is not None:
        ctx.engine.from_records(tag + "_primer", records(primer(offset)),
                                join_keys=["k"], categorical=["c"])
    names = {}
    for which in sequence:
        names[which] = "%s_%s" % (tag, which)
        PATHS[path](ctx, names[which], which, table(which, offset))
    result = features(ctx, names["population"], names["peripheral"])
    frames = {which: normalized(ctx.engine.data_frame(names[which]), offset)
              for which in sequence}
    return result, frames


class LoaderTable(unittest.TestCase):
    """The table, run on an in-memory project and a memory-mapped one."""

    @classmethod
    def setUpClass(cls):
        from monitor_run import MonitorRun
        cls.folder = tempfile.mkdtemp(prefix="kelto-loaders-")
        cls.runs = []
        cls.contexts = {}
        try:
            for in_memory in (True, False):
                run = MonitorRun(ARGS.bin_dir, in_memory=in_memory,
                                 args=["-token=" + TOKEN])
                cls.runs.append(run)
                folder = os.path.join(cls.folder, str(in_memory))
                os.makedirs(folder)
                cls.contexts[in_memory] = Context(run, "loaders", folder)
            # The reference: records coded with the project's encodings as
            # they are read, the population first.
            cls.reference = run_combination(cls.contexts[True],
                                            "from_records",
                                            "keys and categories known")
            run_combination(cls.contexts[False], "from_records",
                            "keys and categories known")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        import shutil
        left = []
        for run in cls.runs:
            left += run.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)
        if left:
            raise AssertionError("processes left (killed now): %s" % left)

    def test_the_reference_counts_each_keys_own_rows(self):
        counts = expected_counts()
        columns = list(zip(*self.reference[0]))
        self.assertIn(tuple(counts), columns,
                      "no feature is the COUNT of each key's rows %s; the "
                      "features are %s" % (counts, self.reference[0]))
        # Keys that repeat and keys without rows are in the fixture.
        self.assertIn(0.0, counts)
        self.assertGreater(max(counts), 2.0)

    def check_table(self, in_memory, paths):
        missing = sorted({NEEDS[p] for p in paths if p in NEEDS and
                          not have(NEEDS[p])})
        if missing:
            sys.stderr.write("without %s: the paths that need it are left "
                             "out\n" % " and ".join(missing))
        paths = [p for p in paths if p not in NEEDS or have(NEEDS[p])]
        ctx = self.contexts[in_memory]
        want_features, want_frames = self.reference
        failures = []
        for path in paths:
            for order in ORDERS:
                where = "%s, %s%s" % (path, order, "" if in_memory else
                                      ", memory-mapped")
                try:
                    got_features, got_frames = run_combination(ctx, path,
                                                               order)
                except Exception as ex:  # one row of the table fails
                    failures.append("%s: %s: %s" % (where,
                                                    type(ex).__name__, ex))
                    continue
                if bits(got_features) != bits(want_features):
                    failures.append("%s: features differ: %s" % (
                        where, differences(got_features, want_features)))
                for which, frame in got_frames.items():
                    try:
                        if have("pandas"):
                            import pandas
                            pandas.testing.assert_frame_equal(
                                frame, want_frames[which], check_exact=True)
                        elif frame != want_frames[which]:
                            raise AssertionError("%s, expected %s" % (
                                frame, want_frames[which]))
                    except AssertionError as ex:
                        failures.append("%s: to_pandas of the %s: %s" % (
                            where, which, ex))
        if failures:
            self.fail("%d of %d combinations differ:\n%s" % (
                len(failures), len(paths) * len(ORDERS),
                "\n".join(failures)))

    def test_every_loader_and_order_gives_the_same_features_and_frames(self):
        self.check_table(True, list(PATHS))

    def test_a_memory_mapped_project_gives_the_same(self):
        self.check_table(False, MEMORY_MAPPED_PATHS)


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
