#!/usr/bin/env python3
"""The README's example session, runnable, against a running Kelto monitor.

    python3 examples/example_session.py        # or --host H --port P

It opens a project through the monitor, loads examples/data/sales.csv into a
data frame, counts and pages through its rows, saves it, restarts the
project, loads the frame again and checks that it came back unchanged, then
suspends the project. Every command and reply is printed ("monitor>" and
"engine>" lines, replies after "<-"). The exit status is 0 when every reply
was the expected one and 1 on the first that was not (or when a program
could not be reached).
"""

import argparse
import csv
import json
import os
import sys

# The client package lives in python/ of the checkout (or is installed with
# "pip install ./python"); no __pycache__ is left in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))), "python"))

from kelto import Engine, Error, Monitor, ProtocolError  # noqa: E402
from kelto.framing import Connection  # noqa: E402

CSV_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data",
                        "sales.csv")
FRAME = "sales"
PAGE_LENGTH = 4


class UnexpectedReply(Exception):
    pass


class Session:
    """Sends commands, prints them with their replies, checks the replies."""

    def __init__(self, monitor, out):
        self.monitor_ = monitor
        self.engine_ = None
        self.out = out

    def _show_log(self, line):
        print("   log: " + line, file=self.out)

    def _exchange(self, prefix, program, cmd):
        print(prefix + json.dumps(cmd, ensure_ascii=False), file=self.out)
        # The raw exchange: one command, every reply frame as text.
        with Connection(program.host, program.port, program.timeout) as conn:
            conn.send_json(cmd)
            replies = conn.recv_all(self._show_log)
        for reply in replies:
            print("   <- " + reply, file=self.out)
        self.out.flush()
        return replies

    def monitor(self, type_, body=None):
        return self._exchange("monitor> ", self.monitor_,
                              {"type_": type_, "project_": "", "body_": body})

    def use_engine(self, port):
        self.engine_ = Engine(port, self.monitor_.host, self.monitor_.timeout)

    def engine(self, type_, name="", **keys):
        cmd = {"type_": type_, "name_": name}
        cmd.update(keys)
        return self._exchange("engine>  ", self.engine_, cmd)


def expect(replies, expected, what):
    """The replies must be exactly `expected`."""
    if replies != expected:
        raise UnexpectedReply("%s: expected %s, got %s" %
                              (what, json.dumps(expected), json.dumps(replies)))


def expect_value(replies, head, what):
    """The replies must be [head, <value>]; returns the value."""
    if len(replies) != 2 or replies[0] != head:
        raise UnexpectedReply("%s: expected [\"%s\", <value>], got %s" %
                              (what, head, json.dumps(replies)))
    return replies[1]


def expect_port(replies, what):
    text = expect_value(replies, "Success!", what)
    if not text.isdigit():
        raise UnexpectedReply("%s: the port %r is not a number" % (what, text))
    return int(text)


def expect_count(replies, expected, what):
    text = expect_value(replies, "Found!", what)
    if text != str(expected):
        raise UnexpectedReply("%s: expected %d rows, got %s" %
                              (what, expected, text))


def read_csv_keys(path):
    """The keys of a complete DataFrame.read_csv command for sales.csv: the
    files, how to read them, and the role of every column."""
    return {
        "fnames_": [path],
        "append_": False,
        "num_lines_read_": 0,  # 0: every line
        "quotechar_": "\"",
        "sep_": ",",
        "skip_": 0,  # lines to skip before the header
        "time_formats_": ["%Y-%m-%d %H:%M:%S", "%Y-%m-%d"],
        "join_keys_": ["store"],
        "time_stamps_": ["date"],
        "categorical_": ["product"],
        "numerical_": ["units", "price"],
        "targets_": ["returned"],
        "text_": ["comment"],
        "unused_floats_": [],
        "unused_strings_": [],
    }


def page_through(session, nrows):
    """Every row of the frame, PAGE_LENGTH rows per DataFrame.get_content."""
    rows = []
    draw = 0
    for start in range(0, nrows, PAGE_LENGTH):
        draw += 1
        replies = session.engine("DataFrame.get_content", FRAME, draw_=draw,
                                 start_=start, length_=PAGE_LENGTH)
        if len(replies) != 1:
            raise UnexpectedReply("DataFrame.get_content: expected one JSON "
                                  "reply, got %s" % json.dumps(replies))
        try:
            page = json.loads(replies[0])
        except ValueError:
            raise UnexpectedReply("DataFrame.get_content: not JSON: %r" %
                                  replies[0])
        wanted = min(PAGE_LENGTH, nrows - start)
        if (not isinstance(page, dict) or page.get("draw") != draw or
                page.get("recordsTotal") != nrows or
                len(page.get("data", [])) != wanted):
            raise UnexpectedReply(
                "DataFrame.get_content: expected draw %d, recordsTotal %d and "
                "%d rows, got %r" % (draw, nrows, wanted, page))
        rows.extend(page["data"])
    return rows


def run(session, project, csv_path):
    with open(csv_path, newline="", encoding="utf-8") as f:
        nrows = len(list(csv.reader(f))) - 1

    expect(session.monitor("isalive", {}), ["yes"], "isalive")

    # Open (or start) the project: the reply carries its engine's port.
    port = expect_port(session.monitor("setproject", project), "setproject")
    session.use_engine(port)

    # Load the CSV file, count and page through the rows.
    expect(session.engine("DataFrame.read_csv", FRAME,
                          **read_csv_keys(csv_path)), ["Success!"],
           "DataFrame.read_csv")
    expect_count(session.engine("DataFrame.nrows", FRAME), nrows,
                 "DataFrame.nrows")
    before = page_through(session, nrows)

    # Save into the project's folder, then restart the project: the new
    # engine starts empty and loads the saved frame.
    expect(session.engine("DataFrame.save", FRAME), ["Success!"],
           "DataFrame.save")
    port = expect_port(session.monitor("restartproject", project),
                       "restartproject")
    session.use_engine(port)
    replies = session.engine("DataFrame.nrows", FRAME)
    if len(replies) != 1 or "not found" not in replies[0]:
        raise UnexpectedReply("DataFrame.nrows after the restart: expected "
                              "an error that '%s' is not found, got %s" %
                              (FRAME, json.dumps(replies)))
    expect(session.engine("DataFrame.load", FRAME), ["Success!"],
           "DataFrame.load")
    expect_count(session.engine("DataFrame.nrows", FRAME), nrows,
                 "DataFrame.nrows after the load")
    after = page_through(session, nrows)
    if after != before:
        raise UnexpectedReply("The loaded frame differs from the saved one:\n"
                              "saved:  %r\nloaded: %r" % (before, after))

    # Stop the project's engine; the saved frame stays in the project.
    expect(session.monitor("suspendproject", project), ["Success!"],
           "suspendproject")


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Runs the README's example session against a running "
        "Kelto monitor.")
    parser.add_argument("--host", default="127.0.0.1",
                        help="the monitor's host (default: %(default)s)")
    parser.add_argument("--port", type=int, default=None,
                        help="the monitor's TCP port (default: as "
                        "kelto.Monitor finds it: KELTO_MONITOR_PORT, else "
                        "monitor.tcpPort of run/config.json, else 1711)")
    parser.add_argument("--project", default="example",
                        help="the project to use (default: %(default)s)")
    args = parser.parse_args(argv)

    try:
        monitor = Monitor(args.host, args.port)
    except Error as ex:  # KELTO_MONITOR_PORT or run/config.json unreadable
        print("FAILED: %s" % ex, file=sys.stderr)
        return 1
    session = Session(monitor, sys.stdout)
    try:
        run(session, args.project, CSV_PATH)
    except UnexpectedReply as ex:
        print("FAILED: unexpected reply to %s" % ex, file=sys.stderr)
        return 1
    except (OSError, ProtocolError) as ex:
        print("FAILED: %s (is the monitor running on %s:%d?)" %
              (ex, monitor.host, monitor.port), file=sys.stderr)
        return 1
    print("The example session ran as expected.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
