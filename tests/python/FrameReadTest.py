#!/usr/bin/env python3
"""Frames read back through the client against a real monitor and engine:
to_records, to_columns and to_pandas (through the binary exchange) give
what the JSON pages of DataFrame.get_content give, on a table of awkward
frames; a frame that others change during the reads is read as one version.

    FrameReadTest.py --bin-dir build-test/bin --source-dir .

Without numpy the client pages, and the comparison is of the pages with
themselves; the binary reads need numpy (to_pandas also pandas).
"""

import datetime
import math
import threading
import time
import unittest

ARGS = None
RUN = None
ENGINE = None


def setUpModule():
    global RUN, ENGINE
    from monitor_run import MonitorRun
    import kelto
    RUN = MonitorRun(ARGS.bin_dir)
    try:
        ENGINE = kelto.connect("frameread", port=RUN.tcp_port)
    except BaseException:
        RUN.stop()
        raise


def tearDownModule():
    RUN.stop_checked()


def have(module):
    try:
        __import__(module)
    except ImportError:
        return False
    return True


TEXTS = ["", "NA", None, "NULL", "Zürich", "nan", "None", "日本 語", "a\tb",
         "none", "red"]


def stamp(text):
    return datetime.datetime.fromisoformat(text) if text else None


STAMPS = [stamp(t) for t in [
    "1969-07-20 20:17:40.500000", "2024-01-01", None, "1900-03-01 00:00:01",
    "2024-05-05 10:11:12.123456", "1970-01-01", "1601-01-01 12:00:00",
    "2000-01-01 00:00:00.000001", "1969-12-31 23:59:59.999999",
    "2262-04-11 00:00:00", "2024-02-29 23:59:00"]]


def every_role(n):
    """Rows with a column of every role, texts that look missing, NaN and
    None, time stamps before 1970 and with fractions of a second."""
    rows = []
    for i in range(n):
        rows.append({
            "ts": STAMPS[i % len(STAMPS)],
            "k": TEXTS[(i * 7) % len(TEXTS)],
            "y": [1.5, 0.25, -0.0, 1e300, -1e-300, 3.0][i % 6],
            "c": TEXTS[i % len(TEXTS)],
            "x": [0.1, float("nan"), None, -2.5e-310, 7.0][i % 5],
            "t": TEXTS[(i * 3) % len(TEXTS)],
            "uf": None if i % 4 == 0 else i / 3.0,
            "us": TEXTS[(i * 5) % len(TEXTS)],
        })
    return rows


EVERY_ROLE = dict(time_stamps=["ts"], join_keys=["k"], targets=["y"],
                  categorical=["c"], numerical=["x"], text=["t"],
                  unused_floats=["uf"], unused_strings=["us"])

# (name, rows, roles): the awkward frames.
FRAMES = [
    ("every_role", every_role(60), EVERY_ROLE),
    ("no_rows", [], EVERY_ROLE),
    ("one_column", [{"x": v} for v in [1.0, None, 2.5]],
     dict(numerical=["x"])),
    ("one_text", [{"c": v} for v in TEXTS], dict(categorical=["c"])),
    ("all_missing", [{"x": None, "ts": None, "c": None} for _ in range(4)],
     dict(numerical=["x"], time_stamps=["ts"], categorical=["c"])),
    ("two_of_a_role", [{"a": "p%d" % (i % 3), "b": str(i), "x": i * 0.5,
                        "z": -i} for i in range(250)],
     dict(categorical=["b", "a"], numerical=["z", "x"])),
]


def load(name, rows, roles):
    if rows:
        return ENGINE.from_records(name, rows, **roles)
    columns = {n: [] for r in roles.values() for n in r}
    return ENGINE.from_columns(name, columns, **roles)


def paged_columns(frame):
    from kelto import frames
    columns = [(n, role) for role, _, names in frame._columns()
               for n in names]
    return frames._columns_of_records(frame._records_paged(), columns), \
        columns


def same(a, b):
    """Equal values, NaN equal to NaN, -0.0 told from 0.0."""
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    return type(a) is type(b) and a == b


class FramesReadBack(unittest.TestCase):
    """Each awkward frame read through the exchange as the pages give it,
    the text "NULL" as that text and a missing value as None in both."""

    @classmethod
    def setUpClass(cls):
        cls.frames = {name: load(name, rows, roles)
                      for name, rows, roles in FRAMES}

    def test_records_and_columns_are_those_of_the_pages(self):
        for name, _, _ in FRAMES:
            with self.subTest(frame=name):
                frame = self.frames[name]
                expected = frame._records_paged()
                records = frame.to_records()
                self.assertEqual(len(records), len(expected))
                for i, (got, want) in enumerate(zip(records, expected)):
                    self.assertEqual(list(got), list(want), "row %d" % i)
                    for key in want:
                        self.assertTrue(same(got[key], want[key]),
                                        "row %d, %s: %r, not %r" % (
                                            i, key, got[key], want[key]))
                cols, _ = paged_columns(frame)
                self.assertEqual(list(frame.to_columns()), list(cols))

    @unittest.skipUnless(have("numpy") and have("pandas"),
                         "to_pandas needs numpy and pandas")
    def test_pandas_frames_are_those_of_the_pages(self):
        import pandas
        from kelto import frames
        for name, _, _ in FRAMES:
            with self.subTest(frame=name):
                frame = self.frames[name]
                cols, columns = paged_columns(frame)
                expected = frames._pandas_of_columns(pandas, cols, columns)
                got = frame.to_pandas()
                self.assertEqual(list(got.dtypes), list(expected.dtypes))
                pandas.testing.assert_frame_equal(got, expected)

    @unittest.skipUnless(have("numpy") and have("pandas"),
                         "from_pandas and to_pandas need numpy and pandas")
    def test_a_pandas_frame_comes_back_as_it_went_in(self):
        import numpy
        import pandas
        df = pandas.DataFrame({
            "ts": pandas.to_datetime(["1969-07-20 20:17:40.5", None,
                                      "2024-05-05 10:11:12.123456"]),
            "k": ["a", "", "Zürich"],
            "x": [0.5, numpy.nan, -3.0],
            "c": [None, "NA", "red"],
        })
        frame = ENGINE.from_pandas("from_pandas", df, time_stamps=["ts"],
                                   join_keys=["k"], numerical=["x"],
                                   categorical=["c"])
        back = frame.to_pandas()[["ts", "k", "x", "c"]]
        pandas.testing.assert_frame_equal(back, df)

    def test_without_numpy_the_pages_are_read(self):
        from kelto import frameread
        saved = frameread._numpy
        frameread._numpy = lambda: None
        try:
            frame = self.frames["every_role"]
            self.assertEqual(frame.to_records(), frame._records_paged())
        finally:
            frameread._numpy = saved


def with_turns(read):
    """read() and the number of turns it took: the times the client sent a
    column's request when every earlier one had been answered and its reply
    read, so that it had waited for the engine with nothing asked for."""
    from kelto import framing, frameread
    state = {"sent": 0, "read": 0, "turns": 0}
    send, reply = framing.Connection.send_bytes, frameread._reply

    def counted_send(conn, data):
        if b"Column.get" in bytes(data):
            if state["read"] and state["sent"] == state["read"]:
                state["turns"] += 1
            state["sent"] += 1
        return send(conn, data)

    def counted_reply(conn, is_float):
        got = reply(conn, is_float)
        state["read"] += 1
        return got

    framing.Connection.send_bytes = counted_send
    frameread._reply = counted_reply
    try:
        result = read()
    finally:
        framing.Connection.send_bytes = send
        frameread._reply = reply
    return result, state["turns"]


@unittest.skipUnless(have("numpy") and have("pandas"),
                     "from_pandas and to_pandas need numpy and pandas")
class WideFrames(unittest.TestCase):
    """A frame of 500 columns (features, as a fit makes them) comes back
    whole, and its columns do not wait for the engine one by one."""

    def test_a_wide_frame_comes_back_in_a_few_turns(self):
        import numpy
        import pandas
        n, width = 100, 500
        rows = numpy.arange(n)
        data = {
            "k": ["k%d" % (i % 7) if i != 3 else "once" for i in range(n)],
            "ts": pandas.to_datetime(["2024-05-05 10:%02d" % (i % 60)
                                      if i % 9 else None for i in range(n)]),
            "c": [TEXTS[i % len(TEXTS)] for i in range(n)],
        }
        for j in range(width - 3):
            data["f%d" % j] = numpy.where(rows % 11 == j % 11, numpy.nan,
                                          rows * 0.5 + j)
        df = pandas.DataFrame(data)
        frame = ENGINE.from_pandas("wide", df, join_keys=["k"],
                                   time_stamps=["ts"], categorical=["c"],
                                   numerical=list(df.columns)[3:])
        back, turns = with_turns(frame.to_pandas)
        numbers = list(df.columns)[3:]
        pandas.testing.assert_frame_equal(back[numbers], df[numbers])
        pandas.testing.assert_frame_equal(back[["k", "ts"]], df[["k", "ts"]])
        # The requests go ahead of the replies: not one turn a column.
        self.assertLessEqual(turns, 20)
        self.assertEqual(frame.to_records(), frame._records_paged())


def read_slowly(read, rate, piece):
    """read() with the client taking its replies at `rate` bytes a second,
    in pieces of at most `piece` bytes, as a client on a slow link."""
    from kelto import framing
    recv = framing.Connection._recv_into

    def slow_recv(conn, view, allow_eof=False):
        for begin in range(0, len(view), piece):
            time.sleep(min(piece, len(view) - begin) / rate)
            if not recv(conn, view[begin:begin + piece],
                        allow_eof and begin == 0):
                return False
        return True

    framing.Connection._recv_into = slow_recv
    try:
        return read()
    finally:
        framing.Connection._recv_into = recv


@unittest.skipUnless(have("numpy") and have("pandas"),
                     "from_pandas and to_pandas need numpy and pandas")
class SlowReaders(unittest.TestCase):
    """A client that takes the replies of a wide frame slowly keeps the
    exchange going: the engine, which gives up on a client silent for 10
    seconds, hears a request as each reply has been read, not a window of
    them after the window's replies have all been read."""

    def test_a_wide_frame_read_slowly_comes_back_whole(self):
        import numpy
        import pandas
        n, width = 200, 72
        rows = numpy.arange(n)
        data = {"k": ["k%d" % (i % 7) if i != 3 else "once"
                      for i in range(n)]}
        for j in range(width):
            data["f%d" % j] = numpy.where(rows % 13 == j % 13, numpy.nan,
                                          rows * 0.25 - j)
        df = pandas.DataFrame(data)
        frame = ENGINE.from_pandas("wide_slow", df, join_keys=["k"],
                                   numerical=list(df.columns)[1:])
        started = time.monotonic()
        # About 6 KB a second: a window of 64 columns' replies takes longer
        # than 10 seconds to read, one column's reply a fraction of one.
        back = read_slowly(frame.to_pandas, rate=6 << 10, piece=512)
        took = time.monotonic() - started
        numbers = list(df.columns)[1:]
        pandas.testing.assert_frame_equal(back[numbers], df[numbers])
        self.assertEqual(list(back["k"]), data["k"])
        # The read was as slow as meant: past the engine's limit of silence.
        self.assertGreater(took, 12)

    def test_an_error_of_the_engine_amid_the_requests_reaches_the_user(self):
        import kelto
        from kelto import frameread
        frame = ENGINE.from_pandas(
            "wide_error", __import__("pandas").DataFrame(
                {"k": ["a", "b", "a"], "x": [1.0, None, 3.0]}),
            join_keys=["k"], numerical=["x"])
        columns = [("x", "numerical")] * 40 + [("missing", "numerical")] + \
            [("x", "numerical")] * 100
        with self.assertRaises(kelto.Error) as caught:
            frameread.read_columns(frame, columns)
        self.assertIn("missing", str(caught.exception))
        # The frame reads whole afterwards.
        self.assertEqual(frame.to_columns()["x"], [1.0, None, 3.0])


@unittest.skipUnless(have("numpy") and have("pandas"),
                     "from_pandas and to_pandas need numpy and pandas")
class TimeStampsOfOtherRoles(unittest.TestCase):
    """Numbers whose unit marks time stamps, in a frame of 150 columns: at
    its start, amid it and among the last columns, whose replies the client
    reads after its last request; each is asked for again as seconds in the
    same exchange and read as the pages show it."""

    def test_they_read_as_the_pages_show_them(self):
        import numpy
        import pandas
        n, width = 30, 150
        data = {"k": ["k%d" % (i % 4) if i != 7 else "once"
                      for i in range(n)]}
        for j in range(width):
            data["f%d" % j] = numpy.where(numpy.arange(n) % 9 == 4, numpy.nan,
                                          numpy.arange(n) * 61.5 + 1.7e9 + j)
        data["f3"][5] = -2.2e9  # 1900
        df = pandas.DataFrame(data)
        frame = ENGINE.from_pandas("stamped", df, join_keys=["k"],
                                   numerical=list(df.columns)[1:])
        stamped = ["f0", "f70", "f148"]
        for name in stamped:
            self.assertEqual(ENGINE.command(
                "FloatColumn.set_unit", name, role_="numerical",
                df_name_="stamped", unit_="time stamp, comparison only"),
                ["Success!"])
        self.assertEqual(frame.to_records(), frame._records_paged())
        back = frame.to_pandas()
        for name in stamped:
            self.assertEqual(back[name].tolist(),
                             [r[name] for r in frame._records_paged()])
        pandas.testing.assert_series_equal(back["f149"], df["f149"])


@unittest.skipUnless(have("numpy"), "the exchange needs numpy")
class FrameChangingDuringReads(unittest.TestCase):
    """Reads while other clients append to and replace the frame: every
    read is one version (as long columns, and rows whose values agree)."""

    def test_every_read_is_one_version(self):
        def rows(first, n):
            return {"x": [float(first + i) for i in range(n)],
                    "y": [float(first + i) for i in range(n)],
                    "k": ["key %d" % (first + i) for i in range(n)]}

        roles = dict(join_keys=["k"], numerical=["x", "y"])
        frame = ENGINE.from_columns("changing", rows(0, 2000), **roles)
        stop = threading.Event()
        failures = []

        def append():
            first = 10 ** 7
            while not stop.is_set():
                try:
                    ENGINE.from_columns("changing", rows(first, 500),
                                        append=True, **roles)
                except Exception as ex:  # noqa: BLE001
                    failures.append(repr(ex))
                first += 500

        def replace():
            generation = 1
            while not stop.is_set():
                try:
                    ENGINE.from_columns("changing", rows(
                        generation * 10 ** 5, 1000 + 100 * (generation % 7)),
                        **roles)
                except Exception as ex:  # noqa: BLE001
                    failures.append(repr(ex))
                generation += 1

        writers = [threading.Thread(target=append),
                   threading.Thread(target=replace)]
        for w in writers:
            w.start()
        mixes = []
        deadline = time.monotonic() + 30
        try:
            for _ in range(25):
                if time.monotonic() > deadline:
                    break
                cols = frame.to_columns()
                x, y, k = cols["x"], cols["y"], cols["k"]
                if not (len(x) == len(y) == len(k)) or any(
                        a != b or t != "key %d" % a
                        for a, b, t in zip(x, y, k)):
                    mixes.append((len(x), len(y), len(k)))
        finally:
            stop.set()
            for w in writers:
                w.join(60)
        self.assertEqual(failures, [])
        self.assertEqual(mixes, [])


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
