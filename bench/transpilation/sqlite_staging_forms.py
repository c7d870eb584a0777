#!/usr/bin/python3
"""Forms of the SQLite script's peripheral staging, timed statement by statement.

Reads the folder that bench_transpilation_pipeline_script wrote (the tables
as CSV files, <pipeline>.sqlite3.sql and <pipeline>.sqlite3.hand.sql of a
run with KELTO_BENCH_MEMORY_DAYS set), loads the tables into SQLite in
memory as that program does (typed columns, every value bound as a text,
an index on the peripheral table's (jk, ts) and one on the population's
jk), rewrites the staging of the peripheral table of the exported script
into each form named on the command line, and runs each form and the
hand-written query in turn, so that both meet the same load. It prints
every run, then the medians of the whole script, of the peripheral copy, of
its index, of the feature statement and of the rest, and it reports a form
whose FEATURES differ from those of the script as exported in any cell.

    KELTO_BENCH_MEMORY_DAYS=7 KELTO_BENCH_DATABASES=sqlite \\
      build/bin/bench_transpilation_pipeline_script <folder> 20000 1000000 2
    /usr/bin/python3 bench/transpilation/sqlite_staging_forms.py <folder> \\
      build/lib/kelto_sqlite KiteSpan exported,sorted,filtered 5

The forms (the rewriting knows the benchmark's peripheral table only):
  exported  the script as it is.
  sorted    the staging table WITHOUT ROWID, primary key (jk, ts, rownum),
            rownum the source's row id, filled by INSERT ... SELECT ...
            ORDER BY the staged key and time stamp; no CREATE INDEX.
  numbered  as sorted, rownum from ROW_NUMBER() OVER () (a view as the
            source has no row id).
  keyorder  as sorted, the source read in the order of its own index over
            (jk, ts) (ORDER BY the source's columns) instead of a sort.
  unsorted  as sorted, the rows inserted in the source's order.
  rowidkey  the staging table as exported with a column rownum from the
            source's row id, filled in the order of the source's index,
            then indexed.
  filtered  the staging table as exported, filled only with the rows that
            some population row's window reaches (the smallest population
            time stamp of the key at or after the row's, less the memory,
            lies before the row's time stamp), then indexed.
  hashed    as filtered, the test made by window_set_reaches() of the
            module window_set beside the extension (built by the target
            bench_transpilation_window_set from window_set.cpp) over a set
            of the population's windows, instead of a search of the
            population's index for every peripheral row.

Needs Debian's python3 (its sqlite3 module loads extensions).
"""

import csv
import datetime
import os
import re
import sqlite3
import statistics
import sys
import time

STAGING = '"PERIPHERAL__STAGING_TABLE_2"'


def connect(extension):
    conn = sqlite3.connect(":memory:", isolation_level=None)
    conn.enable_load_extension(True)
    conn.load_extension(extension)
    return conn


def load(conn, folder):
    conn.execute('CREATE TABLE "population" ( "n" INTEGER, "jk" INTEGER, '
                 '"ts" TEXT, "x1" REAL )')
    conn.execute('CREATE TABLE "peripheral" ( "jk" INTEGER, "ts" TEXT, '
                 '"x1" REAL, "x2" REAL, "x3" REAL, "x4" REAL, "x5" REAL, '
                 '"c1" TEXT )')
    for table, ncols in (("population", 4), ("peripheral", 8)):
        with open(os.path.join(folder, table + ".csv"), newline="") as f:
            conn.execute("BEGIN")
            conn.executemany(
                f'INSERT INTO "{table}" VALUES ({", ".join("?" * ncols)})',
                csv.reader(f))
            conn.execute("COMMIT")
    conn.executescript(
        'CREATE INDEX "peripheral_jk_ts" ON "peripheral" ("jk", "ts");'
        'CREATE INDEX "population_jk" ON "population" ("jk");ANALYZE;')


def statements(sql):
    out, current = [], ""
    for line in sql.splitlines(True):
        current += line
        if sqlite3.complete_statement(current):
            text = re.sub(r"^(--[^\n]*\n)+", "", current.strip() + "\n").strip()
            if text:
                out.append(text)
            current = ""
    return out


def split(sql):
    """The script before the peripheral table's CREATE, the CREATE, the
    INSERT, the index and the rest."""
    a = sql.index(f"CREATE TABLE {STAGING} (")
    b = sql.index(f"INSERT INTO {STAGING}")
    c = sql.index('DROP INDEX IF EXISTS "PERIPHERAL__STAGING_TABLE_2__jk__ts"')
    d = sql.index('DROP TABLE IF EXISTS "FEATURE_1_1_SHARED"')
    return sql[:a], sql[a:b], sql[b:c], sql[c:d], sql[d:]


def staged(insert, name):
    for line in insert.split("\n"):
        line = line.strip().rstrip(",")
        if line.endswith(f' AS "{name}"'):
            return line[:-len(f' AS "{name}"')].removeprefix("SELECT ")
    raise ValueError("no staged column " + name)


def form(sql, name):
    if name == "exported":
        return sql
    head, create, insert, index, tail = split(sql)
    with_rownum = insert.replace('"ts" )\nSELECT', '"ts", "rownum" )\nSELECT')
    with_rownum = with_rownum.replace(
        ' AS "ts"\nFROM', ' AS "ts",\n       t1.rowid AS "rownum"\nFROM')
    columns = create[create.index("(") + 1:create.rindex(")")].strip()
    without_rowid = (f"CREATE TABLE {STAGING} ( {columns}, \"rownum\" INTEGER, "
                     'PRIMARY KEY ( "jk", "ts", "rownum" ) ) WITHOUT ROWID;\n\n')
    source_order = "NOT INDEXED\n;"
    by_source_index = '\nORDER BY t1."jk", t1."ts";'
    if name == "sorted":
        return head + without_rowid + with_rownum.replace(
            source_order, "NOT INDEXED\nORDER BY 2, 8;") + tail
    if name == "numbered":
        return form(sql, "sorted").replace(
            't1.rowid AS "rownum"', 'ROW_NUMBER() OVER () AS "rownum"')
    if name == "keyorder":
        return head + without_rowid + with_rownum.replace(
            source_order, by_source_index) + tail
    if name == "unsorted":
        return head + without_rowid + with_rownum + tail
    if name == "rowidkey":
        create = create.replace(" );\n", ', "rownum" INTEGER );\n')
        return head + create + with_rownum.replace(
            source_order, by_source_index) + index + tail
    if name == "filtered":
        memory = re.search(r'AND t2\."ts" > t1\."ts" - (\d+)', sql).group(1)
        key, stamp = staged(insert, "jk"), staged(insert, "ts")
        reached = (f'( SELECT MIN( p."ts" ) FROM "POPULATION__STAGING_TABLE_1" '
                   f'p WHERE p."jk" = {key} AND p."ts" >= {stamp} ) - '
                   f"{memory} < {stamp}")
        return head + create + insert.replace(
            source_order, "NOT INDEXED\nWHERE " + reached + ";") + index + tail
    if name == "hashed":
        memory = re.search(r'AND t2\."ts" > t1\."ts" - (\d+)', sql).group(1)
        key, stamp = staged(insert, "jk"), staged(insert, "ts")
        build = ('SELECT window_set_clear();\n\nSELECT window_set_build( "jk", '
                 '"ts" ) FROM "POPULATION__STAGING_TABLE_1";\n\n')
        return head + build + create + insert.replace(
            source_order, f"NOT INDEXED\nWHERE window_set_reaches( {key}, "
            f"{stamp}, {memory} );") + index + tail
    raise ValueError("unknown form " + name)


def run(conn, sql):
    times = []
    for statement in statements(sql):
        start = time.perf_counter()
        conn.execute(statement).fetchall()
        times.append((time.perf_counter() - start, statement))
    return times


def main():
    folder, extension, pipeline, names = sys.argv[1:5]
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    names = names.split(",")
    conn = connect(extension)
    if "hashed" in names:
        conn.load_extension(os.path.join(os.path.dirname(extension),
                                         "window_set"))
    load(conn, folder)
    script = open(os.path.join(folder, pipeline + ".sqlite3.sql")).read()
    hand = open(os.path.join(folder, pipeline + ".sqlite3.hand.sql")).read()
    parts = ("whole", "copy", "index", "feature", "rest")
    figures = {n: {p: [] for p in parts} for n in names}
    hands, loads, reference = [], [], None
    print(datetime.datetime.now(datetime.timezone.utc).isoformat(), pipeline)
    for r in range(rounds):
        for n in names:
            times = run(conn, form(script, n))
            whole = sum(t for t, _ in times)
            copy = sum(t for t, s in times
                       if s.startswith(f"INSERT INTO {STAGING}"))
            index = sum(t for t, s in times if s.startswith(
                'CREATE INDEX "PERIPHERAL__STAGING_TABLE_2'))
            feature = sum(t for t, s in times if '_SHARED" AS' in s)
            for p, v in zip(parts, (whole, copy, index, feature,
                                    whole - copy - index - feature)):
                figures[n][p].append(v)
            values = conn.execute(
                'SELECT * FROM "FEATURES" ORDER BY rowid').fetchall()
            reference = values if reference is None else reference
            if values != reference:
                print("FEATURES differ from the first form's:", n)
            start = time.perf_counter()
            conn.executescript(hand)
            hands.append(time.perf_counter() - start)
            loads.append(os.getloadavg()[0])
            print(f"{r} {n}: script {whole:.3f} s (copy {copy:.3f}, index "
                  f"{index:.3f}, feature {feature:.3f}), hand-written "
                  f"{hands[-1]:.3f} s, load {loads[-1]:.1f}", flush=True)
    median = statistics.median
    print(f"hand-written query: median {median(hands):.3f} s; load average "
          f"{min(loads):.1f} to {max(loads):.1f}")
    print("| form | script | copy | index | feature statement | rest | ratio |")
    for n in names:
        f = figures[n]
        print(f"| {n} | " + " | ".join(f"{median(f[p]):.2f} s" for p in parts)
              + f" | {median(f['whole']) / median(hands):.2f} |")


if __name__ == "__main__":
    main()
