#!/usr/bin/env python3
"""Runs the README's example session against a real monitor, and checks the
client's framing against a scripted peer.

The monitor runs in a temporary folder laid out as scripts/run.sh lays out
run/ (config.json with free ports, environment.json, projects/, work/ as its
working directory) and starts the real engine. Every wait is bounded; at the
end the monitor and every engine it started must be gone (what is left is
killed and reported).

    ExampleSessionTest.py --bin-dir build-test/bin --source-dir .
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None

START_TIMEOUT = 60  # seconds until the monitor answers "isalive"
SESSION_TIMEOUT = 300  # seconds for one run of the example script
STOP_TIMEOUT = 20  # seconds for the monitor and its engines to end

# Lines of the example's transcript: "monitor> {...}" or "engine>  {...}".
COMMAND_LINE = re.compile(r'^\s*(monitor|engine)>\s*\{.*?"type_":\s*"([^"]+)"')
# The monitor's record of each engine start.
LAUNCH_LINE = re.compile(r"Launched project '([^']*)'\. Port: \d+, PID: (\d+)")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_ports(count):
    ports = set()
    while len(ports) < count:
        ports.add(free_port())
    return sorted(ports)


def process_alive(pid):
    """Whether the process exists and is not a zombie."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        return stat[stat.rfind(")") + 2] != "Z"
    except OSError:
        return False


def wait_gone(pids, timeout):
    """Waits until none of the processes is alive; returns those left."""
    deadline = time.monotonic() + timeout
    while True:
        left = [pid for pid in pids if process_alive(pid)]
        if not left or time.monotonic() >= deadline:
            return left
        time.sleep(0.1)


def command_sequence(text):
    """The (program, type_) of every command line of a transcript."""
    return [m.groups() for m in map(COMMAND_LINE.match, text.splitlines())
            if m]


class ExampleSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kelto-example-test-")
        cls.monitor = None
        try:
            cls._start_monitor()
        except BaseException:
            cls._stop_monitor()
            shutil.rmtree(cls.root, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        left = cls._stop_monitor()
        shutil.rmtree(cls.root, ignore_errors=True)
        if left:
            raise AssertionError(
                "processes left after the monitor stopped (killed now): %s" %
                left)

    @classmethod
    def _start_monitor(cls):
        for sub in ("projects", "work"):
            os.makedirs(os.path.join(cls.root, sub))
        cls.tcp_port, http_port, https_port = free_ports(3)
        config = {
            "projectDirectory": os.path.join(cls.root, "projects") + "/",
            "inMemory": True,
            "engine": {"port": 1708},
            "monitor": {
                "allowPushNotifications": True,
                "allowRemoteIPs": False,
                "allowOrigin": "",
                "launchBrowser": False,
                "log": False,
                "httpPort": http_port,
                "httpsPort": https_port,
                "proxyUrl": "",
                "noLogin": False,
                "tcpPort": cls.tcp_port,
            },
        }
        with open(os.path.join(cls.root, "config.json"), "w") as f:
            json.dump(config, f, indent=2)
        with open(os.path.join(cls.root, "environment.json"), "w") as f:
            json.dump({"monitor": {"eventURL": "", "baseURL": ""}}, f)

        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        cls.err_path = os.path.join(cls.root, "monitor.err")
        with open(os.path.join(cls.root, "monitor.out"), "wb") as out, \
                open(cls.err_path, "wb") as err:
            # A session of its own: whatever the monitor starts can be found
            # by its process group when the monitor fails to stop it.
            cls.monitor = subprocess.Popen(
                [os.path.join(ARGS.bin_dir, "monitor")],
                cwd=os.path.join(cls.root, "work"), stdout=out, stderr=err,
                env=env, start_new_session=True)

        from kelto import Monitor
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if cls.monitor.poll() is not None:
                raise AssertionError("the monitor ended at once (status %d):"
                                     "\n%s" % (cls.monitor.returncode,
                                               cls.monitor_err()))
            try:
                if Monitor("127.0.0.1", cls.tcp_port, 5).command(
                        "isalive", {}) == ["yes"]:
                    return
            except OSError:
                pass
            if time.monotonic() >= deadline:
                raise AssertionError("the monitor did not answer within %d s:"
                                     "\n%s" % (START_TIMEOUT,
                                               cls.monitor_err()))
            time.sleep(0.1)

    @classmethod
    def monitor_err(cls):
        try:
            with open(cls.err_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    @classmethod
    def _engine_pids(cls, project=None):
        return [
            int(pid) for name, pid in LAUNCH_LINE.findall(cls.monitor_err())
            if project is None or name == project
        ]

    @classmethod
    def _group_members(cls, pgid):
        members = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            fields = stat[stat.rfind(")") + 2:].split()
            if int(fields[2]) == pgid and process_alive(int(entry)):
                members.append(int(entry))
        return members

    @classmethod
    def _stop_monitor(cls):
        """Stops the monitor as Ctrl-C would (it stops its engines first);
        kills what does not end in time. Returns the PIDs that had to be
        killed after the monitor was gone."""
        if cls.monitor is None:
            return []
        if cls.monitor.poll() is None:
            cls.monitor.send_signal(signal.SIGINT)
            try:
                cls.monitor.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                cls.monitor.kill()
                cls.monitor.wait(STOP_TIMEOUT)
        left = wait_gone(
            set(cls._engine_pids()) | set(cls._group_members(cls.monitor.pid)),
            STOP_TIMEOUT)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_gone(left, STOP_TIMEOUT)
        return left

    def run_example(self, *args):
        return subprocess.run(
            [sys.executable,
             os.path.join(ARGS.source_dir, "examples", "example_session.py"),
             "--host", "127.0.0.1"] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, timeout=SESSION_TIMEOUT)

    def test_the_session_runs_and_matches_the_readme(self):
        result = self.run_example("--port", str(self.tcp_port))
        self.assertEqual(
            result.returncode, 0, "stdout:\n%s\nstderr:\n%s\nmonitor:\n%s" %
            (result.stdout, result.stderr, self.monitor_err()))
        self.assertIn("The example session ran as expected.", result.stdout)

        # The frame was saved where the layout says, and the project's
        # engine was suspended at the end.
        saved = os.path.join(self.root, "projects", "example", "data",
                             "sales")
        self.assertTrue(os.path.isdir(saved), saved)
        pids = self._engine_pids("example")
        # One engine from setproject, one from restartproject.
        self.assertEqual(len(pids), 2, self.monitor_err())
        self.assertEqual(wait_gone(pids, STOP_TIMEOUT), [])

        # The README shows the same commands in the same order.
        with open(os.path.join(ARGS.source_dir, "README.md"),
                  encoding="utf-8") as f:
            readme = command_sequence(f.read())
        ran = command_sequence(result.stdout)
        self.assertGreater(len(ran), 10, result.stdout)
        self.assertEqual(readme, ran)

    def test_unexpected_replies_fail_the_session(self):
        cases = [
            # (arguments, text the failure must show)
            (["--port", str(self.tcp_port), "--project", ".."],
             "unexpected reply to setproject"),
            (["--port", str(free_port())], "is the monitor running"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                result = self.run_example(*args)
                self.assertEqual(result.returncode, 1, result.stdout +
                                 result.stderr)
                self.assertIn(text, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertNotIn("ran as expected", result.stdout)


class ScriptedPeer:
    """A one-connection server on 127.0.0.1: it reads one frame (the
    command), sends `reply` (raw bytes) and closes the connection."""

    def __init__(self, reply):
        self.reply = reply
        self.received = None
        self.error = None
        self._server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._server.bind(("127.0.0.1", 0))
        self._server.listen(1)
        self._server.settimeout(30)
        self.port = self._server.getsockname()[1]
        self._thread = threading.Thread(target=self._serve)
        self._thread.start()

    def _recv_exact(self, conn, nbytes):
        data = b""
        while len(data) < nbytes:
            chunk = conn.recv(nbytes - len(data))
            if not chunk:
                raise EOFError("the client closed after %d bytes" % len(data))
            data += chunk
        return data

    def _serve(self):
        try:
            conn, _ = self._server.accept()
            with conn:
                conn.settimeout(30)
                (length,) = struct.unpack(">i", self._recv_exact(conn, 4))
                self.received = self._recv_exact(conn, length)
                conn.sendall(self.reply)
        except (OSError, EOFError, struct.error) as ex:
            self.error = ex
        finally:
            self._server.close()

    def join(self):
        self._thread.join(30)
        return not self._thread.is_alive()


def frame(data):
    return struct.pack(">i", len(data)) + data


class KeltoClientTest(unittest.TestCase):
    def test_replies_and_progress_lines(self):
        from kelto import Engine
        # The length counts bytes, not characters.
        peer = ScriptedPeer(frame(b"log: loading") + frame(b"Found!") +
                            frame("log: 50%".encode()) +
                            frame("Grüße".encode("utf-8")) + frame(b""))
        logs = []
        replies = Engine(peer.port, "127.0.0.1", 30).command(
            "DataFrame.nrows", "Grüße 東京", on_log=logs.append, x_=1)
        self.assertTrue(peer.join())
        self.assertIsNone(peer.error)
        self.assertEqual(replies, ["Found!", "Grüße", ""])
        self.assertEqual(logs, ["loading", "50%"])
        self.assertEqual(json.loads(peer.received.decode("utf-8")), {
            "type_": "DataFrame.nrows",
            "name_": "Grüße 東京",
            "x_": 1
        })

    def test_broken_frames_are_refused(self):
        from kelto import Monitor, ProtocolError
        cases = [
            # (what the peer sends, text of the error)
            (struct.pack(">i", -1), "Refused a frame of -1 bytes"),
            (struct.pack(">i", (1 << 30) + 1),
             "Refused a frame of %d bytes" % ((1 << 30) + 1)),
            (struct.pack(">i", 10) + b"abc", "closed after 3 of 10 bytes"),
            (b"\x00\x00", "closed after 2 of 4 bytes"),
        ]
        for reply, text in cases:
            with self.subTest(reply=reply):
                peer = ScriptedPeer(frame(b"Success!") + reply)
                with self.assertRaises(ProtocolError) as caught:
                    Monitor("127.0.0.1", peer.port, 30).command("isalive", {})
                self.assertTrue(peer.join())
                self.assertIn(text, str(caught.exception))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True,
                        help="the folder of the built monitor and engine")
    parser.add_argument("--source-dir", required=True,
                        help="the repository (README.md, examples/)")
    ARGS, rest = parser.parse_known_args()
    ARGS.bin_dir = os.path.abspath(ARGS.bin_dir)
    ARGS.source_dir = os.path.abspath(ARGS.source_dir)
    # The client package from python/, without leaving a __pycache__ there.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(ARGS.source_dir, "python"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
