#!/usr/bin/env python3
"""DataFrame.to_db and DataFrame.from_db of 1,000,000 rows x 8 columns into and
out of PostgreSQL and MariaDB, beside psql's \\copy and MariaDB's LOAD DATA
LOCAL INFILE of the same data as CSV, in one run.

The servers are those of scripts/test-services/databases.sh:

    scripts/test-services/databases.sh start /tmp/kelto-services
    source /tmp/kelto-services/env.sh
    bench/database/servers.py [--rows N] [--bin build/bin]
    scripts/test-services/databases.sh stop /tmp/kelto-services
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from bench import (ROOT, command, expect_success, free_port, timed,
                   write_csv)

COLS = ("id", "ts", "cat", "n1", "n2", "n3", "n4", "target")
SCHEMA = {"categorical_": ["cat"], "discrete_": [], "join_keys_": ["id"],
          "numerical_": ["n1", "n2", "n3", "n4"], "targets_": ["target"],
          "text_": [], "time_stamps_": ["ts"], "unused_floats_": [],
          "unused_strings_": [], "append_": False}


def env(name):
    value = os.environ.get(name)
    if not value:
        sys.exit("%s is not set: start the test services and source their "
                 "env.sh (see the head of this file)" % name)
    return value


def psql(sql):
    return subprocess.run(
        [env("KELTO_TEST_PSQL"), "-h", env("KELTO_TEST_PG_HOST"), "-p",
         env("KELTO_TEST_PG_PORT"), "-U", env("KELTO_TEST_PG_USER"), "-d",
         env("KELTO_TEST_PG_DBNAME"), "-qAt", "-v", "ON_ERROR_STOP=1", "-c",
         sql],
        check=True, capture_output=True, text=True,
        env=dict(os.environ, PGPASSWORD=env("KELTO_TEST_PG_PASSWORD"))).stdout


def mariadb(sql):
    return subprocess.run(
        ["mariadb", "--no-defaults", "--local-infile=1", "-h",
         env("KELTO_TEST_MARIADB_HOST"), "-P", env("KELTO_TEST_MARIADB_PORT"),
         "-u", env("KELTO_TEST_MARIADB_USER"),
         "-p" + env("KELTO_TEST_MARIADB_PASSWORD"), "-D",
         env("KELTO_TEST_MARIADB_DBNAME"), "-N", "-B", "-e", sql],
        check=True, capture_output=True, text=True).stdout


def check_count(what, text, rows):
    if int(text.strip()) != rows:
        sys.exit("%s loaded %s rows, not %d" % (what, text.strip(), rows))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    args = ap.parse_args()

    engine = os.path.abspath(os.path.join(args.bin, "kelto-engine"))
    monitor_bin = os.path.abspath(os.path.join(args.bin, "stand_in_monitor"))
    for p in (engine, monitor_bin):
        if not os.path.exists(p):
            sys.exit("missing " + p)

    root = tempfile.mkdtemp(prefix="kelto-bench-servers-")
    os.makedirs(os.path.join(root, "projects"))
    os.makedirs(os.path.join(root, "work"))
    port, mport = free_port(), free_port()
    with open(os.path.join(root, "config.json"), "w") as f:
        json.dump({"projectDirectory": os.path.join(root, "projects") + "/",
                   "engine": {"port": port},
                   "monitor": {"tcpPort": mport}}, f)

    csv = os.path.join(root, "data.csv")
    print("Writing %d rows x 8 columns to %s" % (args.rows, csv), flush=True)
    write_csv(csv, args.rows)
    print("CSV size: %.1f MB" % (os.path.getsize(csv) / 1e6), flush=True)

    log = open(os.path.join(root, "engine.log"), "w")
    procs = []
    results = {}
    try:
        mlog = open(os.path.join(root, "monitor.log"), "w")
        procs.append(subprocess.Popen([monitor_bin, str(mport)], stdout=mlog,
                                      stderr=subprocess.STDOUT))
        procs.append(subprocess.Popen(
            [engine, "-project=bench", "-engine-port=%d" % port,
             "-tcp-port=%d" % mport],
            cwd=os.path.join(root, "work"), stdout=log,
            stderr=subprocess.STDOUT))
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.05)

        expect_success(command(port, "DataFrame.read_csv", "df", dict(
            SCHEMA, fnames_=[csv], num_lines_read_=0, quotechar_='"',
            sep_=",", skip_=0, time_formats_=["%Y-%m-%d %H:%M:%S"])),
            "DataFrame.read_csv")

        # The frame's columns in role order, as to_db writes them.
        pg_types = ("cat TEXT, id TEXT, n1 DOUBLE PRECISION, "
                    "n2 DOUBLE PRECISION, n3 DOUBLE PRECISION, "
                    "n4 DOUBLE PRECISION, target DOUBLE PRECISION, "
                    "ts TIMESTAMP")
        my_types = pg_types.replace("DOUBLE PRECISION", "DOUBLE")
        csv_cols = "(id, ts, cat, n1, n2, n3, n4, target)"

        psql("DROP TABLE IF EXISTS shell_copy; CREATE TABLE shell_copy (%s);"
             % pg_types)
        timed("psql \\copy (CSV -> table)", results, lambda: psql(
            "\\copy shell_copy %s FROM '%s' CSV HEADER" % (csv_cols, csv)))

        mariadb("DROP TABLE IF EXISTS shell_load; CREATE TABLE shell_load "
                "(%s);" % my_types)
        timed("MariaDB LOAD DATA LOCAL INFILE (CSV -> table)", results,
              lambda: mariadb(
                  "LOAD DATA LOCAL INFILE '%s' INTO TABLE shell_load CHARACTER SET utf8mb4 "
                  "FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' "
                  "IGNORE 1 LINES %s;"
                  % (csv, csv_cols)))

        for conn_id, db in (("pg", "postgres"), ("my", "mariadb")):
            prefix = "KELTO_TEST_PG_" if conn_id == "pg" else \
                "KELTO_TEST_MARIADB_"
            description = {
                "conn_id_": conn_id, "db_": db,
                "host_": env(prefix + "HOST"),
                "port_": int(env(prefix + "PORT")),
                "dbname_": env(prefix + "DBNAME"),
                "user_": env(prefix + "USER"), "unix_socket_": "",
                "time_formats_": ["%Y-%m-%d %H:%M:%S"]}
            expect_success(command(port, "Database.new", "", description,
                                   send=[env(prefix + "PASSWORD")]),
                           "Database.new " + db)
            timed("DataFrame.to_db (frame -> %s)" % db, results,
                  lambda: expect_success(command(
                      port, "DataFrame.to_db", "df",
                      {"conn_id_": conn_id, "table_name_": "bench_out"}),
                      "to_db"))
            timed("DataFrame.from_db (%s -> frame)" % db, results,
                  lambda: expect_success(command(
                      port, "DataFrame.from_db", "df_" + conn_id,
                      dict(SCHEMA, conn_id_=conn_id,
                           table_name_="bench_out")), "from_db"))

        check_count("psql \\copy", psql("SELECT COUNT(*) FROM shell_copy"),
                    args.rows)
        check_count("LOAD DATA", mariadb("SELECT COUNT(*) FROM shell_load"),
                    args.rows)
        check_count("to_db postgres", psql("SELECT COUNT(*) FROM bench_out"),
                    args.rows)
        check_count("to_db mariadb", mariadb("SELECT COUNT(*) FROM bench_out"),
                    args.rows)

        copy = results["psql \\copy (CSV -> table)"]
        load = results["MariaDB LOAD DATA LOCAL INFILE (CSV -> table)"]
        print()
        print("PostgreSQL to_db   / \\copy:     %.2f (goal <= 1.5)" %
              (results["DataFrame.to_db (frame -> postgres)"] / copy))
        print("PostgreSQL from_db / \\copy:     %.2f" %
              (results["DataFrame.from_db (postgres -> frame)"] / copy))
        print("MariaDB    to_db   / LOAD DATA: %.2f (goal <= 2)" %
              (results["DataFrame.to_db (frame -> mariadb)"] / load))
        print("MariaDB    from_db / LOAD DATA: %.2f" %
              (results["DataFrame.from_db (mariadb -> frame)"] / load))
        psql("DROP TABLE IF EXISTS shell_copy; DROP TABLE IF EXISTS bench_out;")
        mariadb("DROP TABLE IF EXISTS shell_load; "
                "DROP TABLE IF EXISTS bench_out;")
    except BaseException:
        log.flush()
        with open(os.path.join(root, "engine.log")) as f:
            print("--- engine output (tail) ---\n" + "".join(f.readlines()[-30:]))
        raise
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait()
        log.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
