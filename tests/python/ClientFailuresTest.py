#!/usr/bin/env python3
"""Tests of the Python client (python/kelto) against peers that stall,
break off or are gone: loopback servers that follow a script, and a real
process killed mid-reply. No monitor or engine is started.

    ClientFailuresTest.py --source-dir .
"""

import os
import struct
import sys
import unittest

ARGS = None


class Peer:
    """A loopback server that answers each connection with `script`: a list
    of (delay in seconds, bytes to send); None as bytes keeps the
    connection open without a word."""

    def __init__(self, script):
        import socket
        import threading
        self.script = script
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.conns = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        import time
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.conns.append(conn)
            for delay, data in self.script:
                time.sleep(delay)
                if data is None:
                    break
                try:
                    conn.sendall(data)
                except OSError:
                    break

    def close(self):
        self.server.close()
        for c in self.conns:
            c.close()


def frame(text):
    data = text.encode()
    return struct.pack(">i", len(data)) + data


class FailuresTest(unittest.TestCase):
    """Peers that stall, break off or are gone: every call returns, with a
    kelto.Error that names the host and port."""

    def test_a_stalled_peer_times_out_and_progress_lines_restart_the_time(
            self):
        import time
        import kelto
        cases = [
            ("says nothing", [(0, None)]),
            ("sends a length, then nothing", [(0, struct.pack(">i", 100)),
                                              (0, None)]),
            ("sends half a frame", [(0, frame("Success!")[:6]), (0, None)]),
        ]
        for what, script in cases:
            with self.subTest(peer=what):
                peer = Peer(script)
                try:
                    engine = kelto.Engine(peer.port, timeout=0.5)
                    begin = time.monotonic()
                    with self.assertRaises(kelto.ReplyTimeout) as caught:
                        engine.list_pipelines()
                    self.assertLess(time.monotonic() - begin, 5)
                    self.assertIsInstance(caught.exception, kelto.Error)
                    self.assertIn("127.0.0.1:%d" % peer.port,
                                  str(caught.exception))
                finally:
                    peer.close()
        # Progress lines every 0.3 s for 1.5 s: a time-out of 0.5 s is
        # started again by each.
        script = [(0.3, frame("log: working")) for _ in range(5)]
        script += [(0, frame("Success!")), (0, frame('{"names": ["a"]}')),
                   (0, None)]
        peer = Peer(script)
        try:
            engine = kelto.Engine(peer.port, timeout=0.5)
            conn = engine.connection()
            conn.send_json({"type_": "list_pipelines", "name_": ""})
            self.assertEqual(conn.recv_reply(), "Success!")
            self.assertEqual(conn.recv_string(), '{"names": ["a"]}')
            conn.close()
        finally:
            peer.close()

    def test_the_environment_and_the_keyword_set_the_time_out(self):
        import kelto
        from kelto import framing
        peer = Peer([(0, None)])
        old = os.environ.get(framing.TIMEOUT_VARIABLE)
        try:
            os.environ[framing.TIMEOUT_VARIABLE] = "0.3"
            with self.assertRaises(kelto.ReplyTimeout) as caught:
                kelto.Engine(peer.port).list_pipelines()
            self.assertIn("0.3 s", str(caught.exception))
            os.environ[framing.TIMEOUT_VARIABLE] = "soon"
            with self.assertRaises(kelto.Error) as caught:
                kelto.Engine(peer.port).list_pipelines()
            self.assertIn("KELTO_TIMEOUT", str(caught.exception))
            del os.environ[framing.TIMEOUT_VARIABLE]
            self.assertEqual(framing.resolve_timeout(framing.DEFAULT_TIMEOUT),
                             framing.DEFAULT_TIMEOUT_SECONDS)
            self.assertIsNone(framing.resolve_timeout(None))
        finally:
            if old is None:
                os.environ.pop(framing.TIMEOUT_VARIABLE, None)
            else:
                os.environ[framing.TIMEOUT_VARIABLE] = old
            peer.close()

    def test_a_killed_engine_raises_a_kelto_error_naming_host_and_port(self):
        import signal
        import subprocess
        import kelto
        # A real process that listens, then is killed.
        child = subprocess.Popen(
            [sys.executable, "-c",
             "import socket,sys,time\n"
             "s=socket.socket();s.bind(('127.0.0.1',0));s.listen(1)\n"
             "print(s.getsockname()[1],flush=True)\n"
             "c,_=s.accept();time.sleep(60)\n"],
            stdout=subprocess.PIPE, text=True)
        port = int(child.stdout.readline())
        engine = kelto.Engine(port, timeout=30)
        conn = engine.connection()
        conn.send_json({"type_": "list_pipelines", "name_": ""})
        child.send_signal(signal.SIGKILL)
        child.wait()
        # Mid-reply: the connection breaks off.
        with self.assertRaises(kelto.Error) as caught:
            conn.recv_reply()
        self.assertIn("127.0.0.1:%d" % port, str(caught.exception))
        conn.close()
        # Afterwards nothing listens there.
        for call in (engine.list_pipelines,
                     lambda: kelto.connect("p", port=port, timeout=5)):
            with self.assertRaises(kelto.ConnectionFailed) as caught:
                call()
            self.assertIsInstance(caught.exception, kelto.Error)
            self.assertIn("127.0.0.1:%d" % port, str(caught.exception))


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
