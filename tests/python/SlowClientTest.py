#!/usr/bin/env python3
"""The Python client on a slow link and against an engine that refuses what
it sends: a real monitor and engine, and between the client and the engine
a relay that passes the client's bytes on at a slow pace (or stops passing
them on), as a remote client's network would.

    SlowClientTest.py --bin-dir build-test/bin --source-dir .
"""

import socket
import threading
import time
import unittest

ARGS = None
RUN = None
ENGINE = None

# The slow link: 1 MiB a second, in pieces of 32 KiB.
RATE = 1 << 20
PIECE = 32 << 10


def setUpModule():
    global RUN, ENGINE
    from monitor_run import MonitorRun
    import kelto
    RUN = MonitorRun(ARGS.bin_dir)
    try:
        ENGINE = kelto.connect("slow", port=RUN.tcp_port)
    except BaseException:
        RUN.stop()
        raise


def tearDownModule():
    RUN.stop_checked()


class SlowLink:
    """A relay on a port of its own in front of the engine. Every connection
    to it is passed on to the engine: the client's bytes at RATE (and, once
    `stop_after` bytes have gone through, no more: the rest is read and
    dropped, and the connection stays open), the engine's at once."""

    def __init__(self, port, stop_after=None):
        self.port = port
        self.stop_after = stop_after
        self.last_byte = None  # when the last byte went to the engine
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(4)
        self.relay_port = self._listener.getsockname()[1]
        self._sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        for s in [self._listener] + self._sockets:
            try:
                s.close()
            except OSError:
                pass

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            engine = socket.create_connection(("127.0.0.1", self.port))
            self._sockets += [client, engine]
            threading.Thread(target=self._to_engine, args=(client, engine),
                             daemon=True).start()
            threading.Thread(target=self._to_client, args=(engine, client),
                             daemon=True).start()

    def _to_engine(self, client, engine):
        start = time.monotonic()
        passed = 0
        try:
            while True:
                data = client.recv(PIECE)
                if not data:
                    engine.shutdown(socket.SHUT_WR)
                    return
                if self.stop_after is not None:
                    data = data[:max(0, self.stop_after - passed)]
                if data:
                    engine.sendall(data)
                    passed += len(data)
                    self.last_byte = time.monotonic()
                    time.sleep(max(0.0, start + passed / RATE -
                                   time.monotonic()))
        except OSError:
            pass

    def _to_client(self, engine, client):
        try:
            while True:
                data = engine.recv(1 << 16)
                if not data:
                    client.shutdown(socket.SHUT_WR)
                    return
                client.sendall(data)
        except OSError:
            pass
        finally:
            # The engine has ended the exchange: the client's side is done.
            client.close()
            engine.close()


def columns(nbytes):
    """Columns of keys that repeat and amounts, some missing, whose JSON text
    is about nbytes long."""
    ids, xs = [], []
    size = 0
    while size < nbytes:
        i = len(ids)
        ids.append("c%d" % (i % 997))
        xs.append(None if i % 101 == 0 else (i % 1000) / 8.0)
        size += len(ids[-1]) + len(str(xs[-1])) + 6
    return {"id": ids, "x": xs}


class SlowLinks(unittest.TestCase):
    def setUp(self):
        import kelto
        self.kelto = kelto
        ENGINE.from_columns("stored", {"id": ["c1", "c2", "c2"],
                                       "x": [0.5, None, 2.5]},
                            join_keys=["id"], numerical=["x"])

    def through(self, link):
        return self.kelto.Engine(link.relay_port, timeout=120)

    def test_a_client_that_keeps_sending_is_served_however_long_it_takes(self):
        # About 12 MiB of JSON: 12 s on the link, never silent for long.
        data = columns(12 << 20)
        link = SlowLink(ENGINE.port)
        try:
            start = time.monotonic()
            df = self.through(link).from_columns(
                "slow", data, join_keys=["id"], numerical=["x"])
            took = time.monotonic() - start
        finally:
            link.close()
        self.assertGreater(took, 10.0)
        self.assertEqual(ENGINE.data_frame("slow").nrows, len(data["id"]))
        self.assertEqual(df.nrows, len(data["id"]))

    def test_a_client_whose_link_stops_is_told_and_nothing_changes(self):
        # The link passes on about 12 s of the text, then nothing more.
        data = columns(24 << 20)
        link = SlowLink(ENGINE.port, stop_after=12 << 20)
        try:
            with self.assertRaises(self.kelto.Error) as caught:
                self.through(link).from_columns(
                    "stored", data, append=True, join_keys=["id"],
                    numerical=["x"])
            told = time.monotonic()
        finally:
            link.close()
        message = str(caught.exception)
        self.assertIn("did not arrive within 10 seconds", message)
        self.assertIn("nothing was changed", message)
        self.assertNotIn("at once", message)
        # Given up on once the link had been silent for 10 s, not before.
        self.assertGreaterEqual(told - link.last_byte, 9.0)
        self.assertLess(told - link.last_byte, 15.0)
        self.assertEqual(ENGINE.data_frame("stored").nrows, 3)

    def test_a_refused_message_raises_the_engines_error(self):
        # Longer than the engine reads and drops after refusing a command,
        # so that the client's send fails on a closed connection.
        from kelto import frames, roles
        big = {"note": ["a note of a customer " * 50] * 80000}
        stream = b"\0" * (96 << 20)
        sends = [
            ("JSON text", lambda: ENGINE.from_columns(
                "bad\x01name", big, unused_strings=["note"])),
            ("Arrow stream", lambda: frames._send_arrow(
                ENGINE, "bad\x01name", stream, roles.Roles(), False)),
        ]
        for what, send in sends:
            with self.subTest(what):
                with self.assertRaises(self.kelto.Error) as caught:
                    send()
                self.assertIn("must not contain control characters",
                              str(caught.exception))
        self.assertEqual(ENGINE.data_frame("stored").nrows, 3)


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
