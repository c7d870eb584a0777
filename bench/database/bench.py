#!/usr/bin/env python3
"""DataFrame.to_db and DataFrame.from_db of 1,000,000 rows x 8 columns into and
out of SQLite, beside the sqlite3 shell's own .import of the same data as CSV.

Usage: bench.py [--rows N] [--bin DIR]   (DIR holds kelto-engine and
stand_in_monitor; default: build/bin of the source tree)
"""

import argparse
import json
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def send_string(sock, text):
    data = text.encode("utf-8")
    sock.sendall(struct.pack(">i", len(data)) + data)


def recv_exact(sock, n):
    buf = b""
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            raise RuntimeError("connection closed")
        buf += chunk
    return buf


def recv_string(sock):
    (n,) = struct.unpack(">i", recv_exact(sock, 4))
    return recv_exact(sock, n).decode("utf-8")


def command(port, type_, name, extra=None, send=()):
    """Sends one command; returns the first reply that is no progress line."""
    cmd = {"type_": type_, "name_": name}
    cmd.update(extra or {})
    with socket.create_connection(("127.0.0.1", port)) as sock:
        send_string(sock, json.dumps(cmd))
        for s in send:
            send_string(sock, s)
        while True:
            reply = recv_string(sock)
            if not reply.startswith("log: "):
                return reply


def expect_success(reply, what):
    if reply != "Success!":
        sys.exit(what + " failed: " + reply)


def timed(label, results, fn):
    start = time.perf_counter()
    fn()
    elapsed = time.perf_counter() - start
    results[label] = elapsed
    print("%-44s %8.2f s" % (label, elapsed), flush=True)


def write_csv(path, rows):
    rng = random.Random(42)
    cats = ["red", "green", "blue", "grün", "日本", "x,y"]
    with open(path, "w", encoding="utf-8") as f:
        f.write("id,ts,cat,n1,n2,n3,n4,target\n")
        for i in range(rows):
            ts = "2021-%02d-%02d %02d:%02d:%02d" % (
                1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60)
            cat = cats[i % len(cats)]
            cat = '"' + cat + '"' if "," in cat else cat
            f.write("%d,%s,%s,%r,%r,%r,%d,%r\n" % (
                i * 1000003, ts, cat, rng.random(), rng.gauss(0, 1e6),
                rng.random() / 3, rng.randrange(-2**40, 2**40),
                float(i % 2)))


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
    sqlite = shutil.which("sqlite3")
    if not sqlite:
        sys.exit("the sqlite3 shell is needed (apt-get install sqlite3)")

    root = tempfile.mkdtemp(prefix="kelto-bench-db-")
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

        types = ("id INTEGER, ts TEXT, cat TEXT, n1 REAL, n2 REAL, n3 REAL, "
                 "n4 INTEGER, target REAL")

        # The sqlite3 shell's own import of the CSV into a fresh file.
        shell_db = os.path.join(root, "shell.db")

        def shell_import():
            subprocess.run([sqlite, shell_db, "CREATE TABLE t (%s);" % types,
                            ".import --csv --skip 1 %s t" % csv], check=True)
        timed("sqlite3 shell .import (CSV -> table)", results, shell_import)

        # Source table in the engine's default database, loaded from the CSV.
        expect_success(command(port, "Database.execute", "default",
                               send=["CREATE TABLE src (%s);" % types]),
                       "CREATE TABLE")
        timed("Database.read_csv (CSV -> table)", results, lambda: expect_success(
            command(port, "Database.read_csv", "src", {
                "conn_id_": "default", "fnames_": [csv], "num_lines_read_": 0,
                "quotechar_": '"', "sep_": ",", "skip_": 0}), "read_csv"))

        schema = {"categorical_": ["cat"], "discrete_": [], "join_keys_": ["id"],
                  "numerical_": ["n1", "n2", "n3", "n4"], "targets_": ["target"],
                  "text_": [], "time_stamps_": ["ts"], "unused_floats_": [],
                  "unused_strings_": [], "append_": False}

        timed("DataFrame.from_db (table -> frame)", results, lambda: expect_success(
            command(port, "DataFrame.from_db", "df",
                    dict(schema, conn_id_="default", table_name_="src")),
            "from_db"))

        target = os.path.join(root, "target.db")
        expect_success(command(port, "Database.new", "", {
            "conn_id_": "target", "db_": "sqlite3", "name_": target,
            "time_formats_": ["%Y-%m-%d %H:%M:%S"]}, send=[""]), "Database.new")

        timed("DataFrame.to_db (frame -> new table)", results, lambda: expect_success(
            command(port, "DataFrame.to_db", "df",
                    {"conn_id_": "target", "table_name_": "out"}), "to_db"))

        timed("DataFrame.from_db (written table -> frame)", results,
              lambda: expect_success(command(
                  port, "DataFrame.from_db", "df2",
                  dict(schema, conn_id_="target", table_name_="out")),
                  "from_db"))

        shell = results["sqlite3 shell .import (CSV -> table)"]
        print()
        print("to_db   / shell .import: %.2f" %
              (results["DataFrame.to_db (frame -> new table)"] / shell))
        print("from_db / shell .import: %.2f" %
              (results["DataFrame.from_db (table -> frame)"] / shell))
        print("read_csv/ shell .import: %.2f" %
              (results["Database.read_csv (CSV -> table)"] / shell))
    except BaseException:
        log.flush()
        with open(os.path.join(root, "engine.log")) as f:
            print("--- engine output (tail) ---\n" + "".join(f.readlines()[-30:]))
        with open(os.path.join(root, "monitor.log")) as f:
            print("--- monitor output (tail) ---\n" + "".join(f.readlines()[-10:]))
        print("monitor exit code:", procs[0].poll())
        raise
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait()
        log.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
