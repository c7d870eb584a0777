#!/usr/bin/env python3
"""Every way a frame comes into an engine, crossed with the orders in which
the project comes to know its keys and categories: each combination gives
the same features of all four learners, bit for bit, and the same
to_pandas; the SQL script of each dialect we can run gives those features
on the database the frames came from.

A join compares the codes of the project's encodings; a frame coded apart
(while it arrives) and recoded when it is stored must join exactly as a
frame coded with the project's encodings from the start. A missing category
or join key (None, a database NULL) is the missing value on every way in, as
SQL's NULL: it equals no other, and a missing key joins nothing. A CSV file
has no missing text: its "NULL" is the text "NULL", so the CSV ways in are
compared with the same tables holding that text.

    LoaderTableTest.py --bin-dir build-test/bin --source-dir .
"""

import datetime
import json
import math
import os
import sqlite3
import struct
import subprocess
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
    "k": [11, 12, 13, 14, None, 16, 12, 17],
    "ts": ["2024-03-01 10:17:00", "2024-03-02 08:05:00",
           "2024-03-02 23:59:00", "2024-03-03 00:01:00",
           "2024-03-04 12:30:00", "2024-03-05 06:45:00",
           "2024-03-06 18:11:00", "2024-03-07 09:00:00"],
    "y": [1.5, 4.0, 2.25, 0.5, 3.0, 0.0, 5.5, 0.75],
    "c": [13, 11, None, 12, 13, 14, 11, None],
    "note": [501, None, 502, 501, None, 503, 502, 504],
}
PERIPHERAL = {
    "k": [12, 12, None, 11, 14, 13, None, 15, 14, 11, 13, 12, 99, 14, 12, 11],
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
    "c": [12, 12, 13, None, 11, 13, 12, 15, 14, 11, 13, 12, 12, 16, 13, None],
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


# The columns whose missing texts a CSV file writes as the text "NULL",
# which its reader keeps as that text.
CODED_COLUMNS = ("k", "c")


def table(which, offset, missing_text=None):
    """The fixture's columns with the offset added to every text: texts
    for keys, categories and notes (None where missing, or missing_text in
    keys and categories), numbers and None, time stamps as texts."""
    out = {}
    for name, values in FIXTURES[which].items():
        if name in TEXT_COLUMNS:
            absent = missing_text if name in CODED_COLUMNS else None
            out[name] = [absent if v is None else str(v + offset)
                         for v in values]
        else:
            out[name] = list(values)
    return out


def expected_counts():
    """COUNT of the peripheral rows of each population row's key whose time
    stamp is not later than the row's, computed here (a missing key joins
    nothing)."""
    counts = []
    for k, ts in zip(POPULATION["k"], POPULATION["ts"]):
        counts.append(float(sum(
            1 for pk, pts in zip(PERIPHERAL["k"], PERIPHERAL["ts"])
            if k is not None and pk == k and stamp(pts) <= stamp(ts))))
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
    keys = sorted({v for v in POPULATION["k"] + PERIPHERAL["k"]
                   if v is not None}, reverse=True)
    cats = sorted({v for v in POPULATION["c"] + PERIPHERAL["c"]
                   if v is not None}, reverse=True)
    n = max(len(keys), len(cats))
    return {"k": [str(keys[i % len(keys)] + offset) for i in range(n)],
            "c": [str(cats[i % len(cats)] + offset) for i in range(n)]}


def crossed_primer(offset):
    """Category texts as keys and key texts as categories."""
    cats = [v for v in PERIPHERAL["c"] if v is not None]
    keys = [v for v in PERIPHERAL["k"][::-1] if v is not None]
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


# The placeholders' names, which the SQL scripts read as the names of the
# tables.
PLACEHOLDERS = {"population": "loader_population",
                "peripheral": "loader_peripheral"}


def pipeline():
    """A pipeline of all four learners, small enough for the table's many
    fits, with conditions on categories (same-category conditions and the
    trees' category splits) and aggregations over the joins."""
    import kelto
    model = kelto.Placeholder(PLACEHOLDERS["population"])
    model.join(kelto.Placeholder(PLACEHOLDERS["peripheral"]), on="k",
               time_stamps=("ts", "ts"))
    learners = [
        kelto.KiteSpan(
            aggregation=["COUNT", "COUNT DISTINCT", "SUM", "MAX"],
            n_most_frequent=2, num_features=40, num_threads=1),
        kelto.Quillan(aggregation=["COUNT", "SUM", "AVG"], num_features=3,
                      min_num_samples=1, max_length=2, num_threads=1),
        kelto.Dravik(num_features=3, min_num_samples=1, max_depth=2,
                     num_threads=1),
        kelto.Vesko(num_features=2, min_num_samples=1, max_depth=2,
                    num_threads=1),
    ]
    return kelto.Pipeline(kelto.DataModel(model), feature_learners=learners)


def fitted(ctx, population, peripheral):
    """The pipeline fitted on the frames, and its features there as rows."""
    pipe = pipeline()
    pop = ctx.engine.data_frame(population)
    per = [ctx.engine.data_frame(peripheral)]
    pipe.fit(pop, per, on_log=False)
    return pipe, pipe.transform(pop, per, as_rows=True)


# The features' names of the reference, which name the learner of a
# column that differs.
FEATURE_NAMES = []


def features(ctx, population, peripheral):
    """The features of the pipeline fitted on the frames, as rows."""
    pipe, rows = fitted(ctx, population, peripheral)
    if not FEATURE_NAMES:
        FEATURE_NAMES.extend(pipe.features.names)
    return rows


def bits(rows):
    """The rows' values as their bytes, so that NaN equals NaN."""
    return [[struct.pack("<d", x).hex() for x in row] for row in rows]


# The learners of the pipeline, in the order of their features.
LEARNERS = ("KiteSpan", "Quillan", "Dravik", "Vesko")


def learner_of(column, names):
    """The learner whose feature the column is ("feature_<n>_<i>": the n-th
    learner)."""
    if names is None or column >= len(names):
        return "?"
    parts = names[column].split("_")
    try:
        return LEARNERS[int(parts[1]) - 1]
    except (IndexError, ValueError):
        return names[column]


def differences(got, want, names=None):
    """The first cells where the features differ, as (row, column, got,
    expected), and the learners whose features differ."""
    if len(got) != len(want) or any(len(g) != len(w) for g, w in
                                    zip(got, want)):
        return "%d rows of %s, expected %d of %s" % (
            len(got), {len(r) for r in got}, len(want),
            {len(r) for r in want})
    cells = [(i, j, g, w) for i, (gr, wr) in enumerate(zip(got, want))
             for j, (g, w) in enumerate(zip(gr, wr))
             if struct.pack("<d", g) != struct.pack("<d", w)]
    learners = sorted({learner_of(j, names) for _, j, _, _ in cells})
    return "%d cells of %s, first %s" % (len(cells), ", ".join(learners),
                                         cells[:4])


def have(module):
    import importlib.util
    return importlib.util.find_spec(module) is not None


# The paths that need numpy or pandas, which the client uses when present.
NEEDS = {"from_pandas (Arrow)": "pandas", "from_pandas (JSON)": "pandas",
         "from_numpy": "numpy", "from_arrow": "numpy",
         "append in pieces": "numpy"}


def without_offset(value, offset):
    """A text of the fixture with the offset taken off; None and the text
    "NULL" (of a CSV file) as they are."""
    if value is None or not value.isdigit():
        return value
    return str(int(value) - offset)


def normalized(frame, offset):
    """to_pandas of a frame (to_records without pandas) with the offset
    taken off its texts."""
    if not have("pandas"):
        return [{n: without_offset(v, offset) if n in TEXT_COLUMNS else v
                 for n, v in row.items()} for row in frame.to_records()]
    df = frame.to_pandas()
    for name in TEXT_COLUMNS:
        if name in df.columns:
            df[name] = [without_offset(v, offset) for v in df[name]]
    return df


# The ways in that read CSV text, whose missing keys and categories are the
# text "NULL" (a CSV file holds no null).
CSV_PATHS = ("read_csv", "web upload")


def run_combination(ctx, path, order, missing_text=None):
    """The features and frames of one combination; missing_text: the text
    that stands for missing keys and categories in the tables loaded (None:
    they are missing)."""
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
        PATHS[path](ctx, names[which], which,
                    table(which, offset, missing_text))
    result = features(ctx, names["population"], names["peripheral"])
    frames = {which: normalized(ctx.engine.data_frame(names[which]), offset)
              for which in sequence}
    return result, frames


# -- the scripts on the databases ---------------------------------------------
#
# Each database we can run holds the fixture's tables under the
# placeholders' names; the frames come from there through from_db, and the
# script of its dialect runs there.


def sql_literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, str):
        return "'" + value.replace("'", "''") + "'"
    return repr(float(value))


def tables_sql(dialect):
    """The statements that make the fixture's tables (offset 0) in the
    dialect: NULL where a value is missing."""
    q = "`" if dialect == "mysql" else '"'
    ts, dbl, text = {
        "sqlite3": ("TEXT", "REAL", "TEXT"),
        "postgres": ("TIMESTAMP", "DOUBLE PRECISION", "TEXT"),
        "mysql": ("DATETIME", "DOUBLE", "VARCHAR(400) CHARACTER SET utf8mb4 "
                  "COLLATE utf8mb4_bin")}[dialect]
    statements = []
    for which, name in PLACEHOLDERS.items():
        columns = table(which, 0)
        number = "y" if "y" in columns else "v"
        statements.append("DROP TABLE IF EXISTS %s%s%s" % (q, name, q))
        statements.append(
            "CREATE TABLE {q}{t}{q} ({q}k{q} {x}, {q}ts{q} {ts}, "
            "{q}{n}{q} {d}, {q}c{q} {x}, {q}note{q} {x})".format(
                q=q, t=name, x=text, ts=ts, n=number, d=dbl))
        for row in zip(*columns.values()):
            statements.append("INSERT INTO %s%s%s VALUES (%s)" % (
                q, name, q, ", ".join(sql_literal(v) for v in row)))
    return ";\n".join(statements) + ";\n"


def env(name):
    return os.environ.get(name, "")


# Where PostgreSQL keeps what the script makes (its FEATURES and staging
# tables), apart from the tables of other tests.
PG_SCHEMA = "loader_table_scripts"


def run_client(dialect, script):
    """Runs the script through the server's command-line client; its
    output."""
    if dialect == "postgres":
        command = [env("KELTO_TEST_PSQL") or "psql", "-X", "-q", "-A", "-t",
                   "-F", "|", "-v", "ON_ERROR_STOP=1",
                   "-h", env("KELTO_TEST_PG_HOST"),
                   "-p", env("KELTO_TEST_PG_PORT"),
                   "-U", env("KELTO_TEST_PG_USER"),
                   "-d", env("KELTO_TEST_PG_DBNAME")]
        extra = {"PGPASSWORD": env("KELTO_TEST_PG_PASSWORD")}
    else:
        command = ["mariadb", "--batch", "--skip-column-names",
                   "--protocol=TCP", "-h", env("KELTO_TEST_MARIADB_HOST"),
                   "-P", env("KELTO_TEST_MARIADB_PORT"),
                   "-u", env("KELTO_TEST_MARIADB_USER"),
                   env("KELTO_TEST_MARIADB_DBNAME")]
        extra = {"MYSQL_PWD": env("KELTO_TEST_MARIADB_PASSWORD")}
    done = subprocess.run(command, input=script.encode(), capture_output=True,
                          timeout=240, env=dict(os.environ, **extra))
    if done.returncode != 0:
        raise AssertionError("the %s script failed: %s" % (
            dialect, done.stderr.decode(errors="replace")[-2000:]))
    return done.stdout.decode()


class Dialect:
    """A database we can run: its connection for the engine, how its tables
    are made and how its script runs there."""

    def __init__(self, name, label, folder):
        self.name = name
        self.label = label
        self.folder = folder
        self.path = os.path.join(folder, "scripts-%s.db" % name)

    def available(self):
        if self.name == "postgres":
            return bool(env("KELTO_TEST_PG_PORT"))
        if self.name == "mysql":
            return bool(env("KELTO_TEST_MARIADB_PORT"))
        return True

    def database(self, engine):
        if self.name == "postgres":
            return engine.new_database(
                "postgres", conn_id="loader_pg",
                password=env("KELTO_TEST_PG_PASSWORD"),
                host=env("KELTO_TEST_PG_HOST"),
                port=int(env("KELTO_TEST_PG_PORT")),
                dbname=env("KELTO_TEST_PG_DBNAME"),
                user=env("KELTO_TEST_PG_USER"))
        if self.name == "mysql":
            return engine.new_database(
                "mariadb", conn_id="loader_maria",
                password=env("KELTO_TEST_MARIADB_PASSWORD"),
                host=env("KELTO_TEST_MARIADB_HOST"),
                port=int(env("KELTO_TEST_MARIADB_PORT")),
                dbname=env("KELTO_TEST_MARIADB_DBNAME"),
                user=env("KELTO_TEST_MARIADB_USER"))
        return engine.new_database("sqlite3", conn_id="loader_sqlite",
                                   name=self.path, create=True)

    def drop_tables(self):
        """Drops the fixture's tables (and PostgreSQL's schema of the
        script's tables); what fails is left."""
        if self.name == "sqlite3":
            return
        q = "`" if self.name == "mysql" else '"'
        sql = "".join("DROP TABLE IF EXISTS %s%s%s;\n" % (q, name, q)
                      for name in PLACEHOLDERS.values())
        if self.name == "postgres":
            sql = ("SET client_min_messages TO WARNING;\n"
                   "DROP SCHEMA IF EXISTS %s CASCADE;\n" % PG_SCHEMA) + sql
        try:
            run_client(self.name, sql)
        except (AssertionError, OSError, subprocess.SubprocessError):
            pass

    def make_tables(self, db):
        if self.name == "sqlite3":
            with sqlite3.connect(self.path) as own:
                own.executescript(tables_sql("sqlite3"))
            own.close()
        else:
            run_client(self.name, tables_sql(self.name))

    def features(self, script, names, extension):
        """FEATURES of the script run on the tables, in the population's
        order, as rows of numbers (NULL as None)."""
        q = "`" if self.name == "mysql" else '"'
        query = "SELECT %s FROM %sFEATURES%s ORDER BY %srowid%s;\n" % (
            ", ".join(q + n + q for n in names), q, q, q, q)
        if self.name == "sqlite3":
            done = subprocess.run(
                ["sqlite3", "-bail", "-batch", self.path],
                input=(".load '%s'\n" % extension + script).encode(),
                capture_output=True, timeout=240)
            if done.returncode != 0:
                raise AssertionError("the sqlite3 script failed: %s" %
                                     done.stderr.decode()[-2000:])
            with sqlite3.connect(self.path) as own:
                rows = own.execute(query).fetchall()
            own.close()
            return [list(r) for r in rows]
        if self.name == "postgres":
            script = ("SET client_min_messages TO WARNING;\n"
                      "CREATE SCHEMA IF NOT EXISTS %s;\n"
                      "SET search_path TO %s, public;\n" % (
                          PG_SCHEMA, PG_SCHEMA)) + script
        output = run_client(self.name, script + query)
        sep = "|" if self.name == "postgres" else "\t"
        rows = []
        for line in output.splitlines():
            if not line.strip():
                continue
            rows.append([None if v in ("", "NULL") else float(v)
                         for v in line.split(sep)])
        return rows


DIALECTS = (("sqlite3", "SQLite with the extension"),
            ("postgres", "PostgreSQL"), ("mysql", "MariaDB"))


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
            # they are read, the population first; and the same tables with
            # the text "NULL" for missing keys and categories, as a CSV
            # file gives them.
            cls.reference = run_combination(cls.contexts[True],
                                            "from_records",
                                            "keys and categories known")
            cls.csv_reference = run_combination(
                cls.contexts[True], "from_records", "population first",
                missing_text="NULL")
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
        failures = []
        for path in paths:
            want_features, want_frames = (
                self.csv_reference if path in CSV_PATHS else self.reference)
            for order in ORDERS:
                where = "%s, %s%s" % (path, order, "" if in_memory else
                                      ", memory-mapped")
                try:
                    got_features, got_frames = run_combination(
                        ctx, path, order,
                        "NULL" if path in CSV_PATHS else None)
                except Exception as ex:  # one row of the table fails
                    failures.append("%s: %s: %s" % (where,
                                                    type(ex).__name__, ex))
                    continue
                if bits(got_features) != bits(want_features):
                    failures.append("%s: features differ: %s" % (
                        where, differences(got_features, want_features,
                                           FEATURE_NAMES)))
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

    def test_a_missing_key_joins_nothing_where_the_text_NULL_joins(self):
        # The tables hold missing keys on both sides: read as missing they
        # join nothing, read as the text "NULL" (a CSV file) they join.
        self.assertNotEqual(bits(self.reference[0]),
                            bits(self.csv_reference[0]))
        counts = expected_counts()
        row = POPULATION["k"].index(None)
        self.assertEqual(counts[row], 0.0)
        column = list(zip(*self.reference[0])).index(tuple(counts))
        self.assertGreater(self.csv_reference[0][row][column], 0.0)

    def test_the_scripts_give_the_features_on_the_databases(self):
        """For each database we can run: the frames loaded from its tables
        with from_db give the reference's features, and the script of its
        dialect, run there, gives them too."""
        ctx = self.contexts[True]
        extension = os.path.join(os.path.dirname(
            os.path.abspath(ARGS.bin_dir)), "lib", "kelto_sqlite")
        failures = []
        ran = 0
        for name, label in DIALECTS:
            dialect = Dialect(name, label, ctx.folder)
            if not dialect.available():
                sys.stderr.write("%s is not running: its script is left out "
                                 "(source the test services' env.sh)\n" %
                                 label)
                continue
            ran += 1
            try:
                db = dialect.database(ctx.engine)
                dialect.make_tables(db)
                loaded = {}
                for which, table_name in PLACEHOLDERS.items():
                    loaded[which] = "%s_%s" % (name, which)
                    db.from_db(loaded[which], table_name, **ROLES[which])
                pipe, got = fitted(ctx, loaded["population"],
                                   loaded["peripheral"])
                if bits(got) != bits(self.reference[0]):
                    failures.append("%s: from_db: features differ: %s" % (
                        label, differences(got, self.reference[0],
                                           FEATURE_NAMES)))
                names = pipe.features.names
                script = pipe.to_sql(name, targets=False)
                rows = dialect.features(script, names, extension)
                want = [row[:len(names)] for row in got]
                wrong = [(i, j, a, b) for i, (ra, rb) in
                         enumerate(zip(rows, want))
                         for j, (a, b) in enumerate(zip(ra, rb))
                         if not math.isclose(0.0 if a is None else a, b,
                                             rel_tol=1e-9, abs_tol=1e-9)]
                if len(rows) != len(want) or wrong:
                    failures.append(
                        "%s: the script gives other features: %d rows "
                        "(expected %d), %d cells differ, first %s" % (
                            label, len(rows), len(want), len(wrong),
                            [(names[j], i, a, b) for i, j, a, b in
                             wrong[:6]]))
            except Exception as ex:  # one database fails
                failures.append("%s: %s: %s" % (label, type(ex).__name__,
                                                str(ex)[:3000]))
            finally:
                dialect.drop_tables()
        self.assertGreater(ran, 0)
        if failures:
            self.fail("\n".join(failures))

    def test_every_loader_and_order_gives_the_same_features_and_frames(self):
        self.check_table(True, list(PATHS))

    def test_a_memory_mapped_project_gives_the_same(self):
        self.check_table(False, MEMORY_MAPPED_PATHS)


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
