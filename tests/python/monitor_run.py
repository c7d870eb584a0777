"""A fresh monitor for tests of the Python client: a temporary folder laid
out as scripts/run.sh lays out run/ (config.json with free ports,
environment.json, projects/, work/ as the working directory), the real
monitor started in it, and every process it started gone at the end (what
is left is killed and reported)."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

START_TIMEOUT = 60  # seconds until the monitor answers "isalive"
STOP_TIMEOUT = 20  # seconds for the monitor and its engines to end

LAUNCH_LINE = re.compile(r"Launched project '([^']*)'\. Port: \d+, PID: (\d+)")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_alive(pid):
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
    deadline = time.monotonic() + timeout
    while True:
        left = [pid for pid in pids if process_alive(pid)]
        if not left or time.monotonic() >= deadline:
            return left
        time.sleep(0.1)


class MonitorRun:
    """Starts the monitor of bin_dir in a fresh run folder. in_memory=False
    makes its engines keep their data in memory-mapped files; args are
    given to the monitor (e.g. "-token=..."); the engines' ports are
    counted up from engine_port."""

    def __init__(self, bin_dir, in_memory=True, args=(), engine_port=1708):
        self.bin_dir = bin_dir
        self.in_memory = in_memory
        self.engine_port = engine_port
        self.args = list(args)
        self.root = tempfile.mkdtemp(prefix="kelto-client-test-")
        self.process = None
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        for sub in ("projects", "work"):
            os.makedirs(os.path.join(self.root, sub))
        ports = set()
        while len(ports) < 3:
            ports.add(free_port())
        self.tcp_port, self.http_port, https_port = sorted(ports)
        config = {
            "projectDirectory": os.path.join(self.root, "projects") + "/",
            "inMemory": self.in_memory,
            "engine": {"port": self.engine_port},
            "monitor": {
                "allowPushNotifications": True, "allowRemoteIPs": False,
                "allowOrigin": "", "launchBrowser": False, "log": False,
                "httpPort": self.http_port, "httpsPort": https_port,
                "proxyUrl": "", "noLogin": False, "tcpPort": self.tcp_port,
            },
        }
        with open(os.path.join(self.root, "config.json"), "w") as f:
            json.dump(config, f, indent=2)
        with open(os.path.join(self.root, "environment.json"), "w") as f:
            json.dump({"monitor": {"eventURL": "", "baseURL": ""}}, f)
        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.err_path = os.path.join(self.root, "monitor.err")
        with open(os.path.join(self.root, "monitor.out"), "wb") as out, \
                open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                [os.path.join(self.bin_dir, "monitor")] + self.args,
                cwd=os.path.join(self.root, "work"), stdout=out, stderr=err,
                env=env, start_new_session=True)
        import kelto
        monitor = kelto.Monitor("127.0.0.1", self.tcp_port, 5)
        deadline = time.monotonic() + START_TIMEOUT
        while not monitor.is_alive():
            if self.process.poll() is not None:
                raise AssertionError("the monitor ended at once (status %d):"
                                     "\n%s" % (self.process.returncode,
                                               self.stderr()))
            if time.monotonic() >= deadline:
                raise AssertionError("the monitor did not answer within %d s:"
                                     "\n%s" % (START_TIMEOUT, self.stderr()))
            time.sleep(0.1)

    def stderr(self):
        try:
            with open(self.err_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def engine_pids(self):
        return [int(pid) for _, pid in LAUNCH_LINE.findall(self.stderr())]

    def stop(self):
        """Stops the monitor as Ctrl-C would; returns the PIDs that had to be
        killed, and removes the run folder."""
        left = []
        if self.process is not None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGINT)
                try:
                    self.process.wait(STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait(STOP_TIMEOUT)
            left = wait_gone(set(self.engine_pids()), STOP_TIMEOUT)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            wait_gone(left, STOP_TIMEOUT)
        shutil.rmtree(self.root, ignore_errors=True)
        return left

    def stop_checked(self):
        """Stops the monitor as stop() does, and fails when a process had to
        be killed."""
        left = self.stop()
        if left:
            raise AssertionError("processes left after the monitor stopped "
                                 "(killed now): %s" % left)


def test_main(module_globals):
    """Runs the unittest cases of a client test script: its --source-dir
    and, where given, --bin-dir (made absolute) become the script's ARGS,
    the client of the source tree comes first on the path, the other
    arguments go to unittest; exits 0 only when every case passed."""
    import argparse
    import sys
    import unittest
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir")
    parser.add_argument("--source-dir", required=True)
    args, rest = parser.parse_known_args()
    if args.bin_dir is not None:
        args.bin_dir = os.path.abspath(args.bin_dir)
    args.source_dir = os.path.abspath(args.source_dir)
    module_globals["ARGS"] = args
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(args.source_dir, "python"))
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2,
                            exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
