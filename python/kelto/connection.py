"""Connections to the monitor and to a project's engine.

    import kelto
    engine = kelto.connect("example")   # through the monitor (monitor_port())
    engine = kelto.Engine(1708)         # or straight to an engine's port
"""

import json
import os

from .errors import ConnectionFailed, Error, ReplyTimeout
from .framing import DEFAULT_TIMEOUT, Connection

DEFAULT_HOST = "127.0.0.1"
MONITOR_PORT = 1711


def expect(replies, *expected):
    """The replies must begin with the texts `expected`; the first reply that
    differs is the program's error message and is raised as Error. Returns
    the replies after the expected ones."""
    for i, text in enumerate(expected):
        if i >= len(replies):
            raise Error("The connection ended after %s; expected %r." %
                        (json.dumps(replies), text))
        if replies[i] != text:
            raise Error(replies[i])
    return replies[len(expected):]


def expect_one(replies, *expected):
    """As expect, and exactly one more reply follows, which is returned."""
    rest = expect(replies, *expected)
    if len(rest) != 1:
        raise Error(rest[0] if rest else "The reply after %s is missing." %
                    json.dumps(list(expected)))
    return rest[0]


class Monitor:
    """The monitor's TCP command port.

    port: when None, the port that monitor_port() finds (the environment
    variable KELTO_MONITOR_PORT, else monitor.tcpPort of run/config.json
    when the client runs inside a checkout, else 1711); `port_origin` says
    which, and the error of a monitor that does not answer names it."""

    def __init__(self, host=DEFAULT_HOST, port=None,
                 timeout=DEFAULT_TIMEOUT):
        if port is None:
            port, origin = monitor_port()
        else:
            origin = "the port given"
        self.host = host
        self.port = int(port)
        self.port_origin = origin
        self.timeout = timeout

    def command(self, type_, body=None, project="", on_log=None):
        """Sends {"type_", "project_", "body_"} and returns the replies as a
        list of texts (progress lines go to on_log)."""
        try:
            conn = Connection(self.host, self.port, self.timeout)
        except ConnectionFailed as ex:
            if isinstance(ex, ReplyTimeout):
                raise
            raise ConnectionFailed(
                "No Kelto monitor answers on %s:%d (%s; tried %s). Start one "
                "with scripts/run.sh, or name its port with "
                "KELTO_MONITOR_PORT or port=..." %
                (self.host, self.port, ex, self.port_origin)) from None
        with conn:
            conn.send_json({"type_": type_, "project_": project,
                            "body_": body})
            return conn.recv_all(on_log)

    def is_alive(self):
        try:
            return self.command("isalive", {}) == ["yes"]
        except OSError:
            return False

    def _project_port(self, type_, project):
        return int(expect_one(self.command(type_, project), "Success!"))

    def set_project(self, project):
        """Opens (or starts) the project; returns its engine."""
        port = self._project_port("setproject", project)
        return Engine(port, self.host, self.timeout, project=project,
                      monitor=self)

    def restart_project(self, project):
        port = self._project_port("restartproject", project)
        return Engine(port, self.host, self.timeout, project=project,
                      monitor=self)

    def suspend_project(self, project):
        expect(self.command("suspendproject", project), "Success!")

    def delete_project(self, project):
        expect(self.command("deleteproject", project), "Success!")

    def list_running_projects(self):
        return expect(self.command("listrunningprojects", {}), "Success!")


def _checkout_config():
    """run/config.json of the checkout the client runs in: looked for from
    the working folder upward, then from this package's folder upward (a
    client imported from python/ of a checkout); None outside a checkout."""
    starts = [os.getcwd(), os.path.dirname(os.path.abspath(__file__))]
    for start in starts:
        folder = start
        while True:
            candidate = os.path.join(folder, "run", "config.json")
            if os.path.isfile(candidate):
                return candidate
            # The programs' own working folder run/work/ reads ../config.json.
            if (os.path.basename(folder) == "work" and
                    os.path.isfile(os.path.join(folder, "..", "config.json"))):
                return os.path.normpath(os.path.join(folder, "..",
                                                     "config.json"))
            parent = os.path.dirname(folder)
            if parent == folder:
                break
            folder = parent
    return None


def monitor_port():
    """The monitor's TCP port and where it was taken from: the environment
    variable KELTO_MONITOR_PORT when set, else monitor.tcpPort of the
    checkout's run/config.json (the file scripts/run.sh writes and the
    monitor reads), else 1711."""
    text = os.environ.get("KELTO_MONITOR_PORT", "").strip()
    if text:
        try:
            return int(text), "the environment variable KELTO_MONITOR_PORT"
        except ValueError:
            raise Error("KELTO_MONITOR_PORT must be a port number, not %r." %
                        text) from None
    path = _checkout_config()
    if path is not None:
        try:
            with open(path, encoding="utf-8") as f:
                port = json.load(f).get("monitor", {}).get("tcpPort")
        except (OSError, ValueError, AttributeError) as ex:
            raise Error("Could not read the monitor's port from %s: %s" %
                        (path, ex)) from None
        if isinstance(port, int) and not isinstance(port, bool):
            return port, "monitor.tcpPort of %s" % path
    return MONITOR_PORT, "the default port"


def connect(project, host=DEFAULT_HOST, port=None, timeout=DEFAULT_TIMEOUT):
    """Opens the project through the monitor ("setproject"), which starts its
    engine when it is not running, and returns that Engine.

    port: the monitor's TCP port. When None: the environment variable
    KELTO_MONITOR_PORT, else monitor.tcpPort of run/config.json when the
    client runs inside a checkout (the working folder or the package lies
    below it), else 1711."""
    return Monitor(host, port, timeout).set_project(project)


class Engine:
    """The engine of one project. Every method opens its own connection."""

    def __init__(self, port, host=DEFAULT_HOST, timeout=DEFAULT_TIMEOUT,
                 project=None, monitor=None):
        self.port = int(port)
        self.host = host
        self.timeout = timeout
        self.project = project
        self.monitor = monitor

    def __repr__(self):
        return "Engine(%d, host=%r%s)" % (
            self.port, self.host,
            "" if self.project is None else ", project=%r" % self.project)

    def connection(self):
        return Connection(self.host, self.port, self.timeout)

    def command(self, type_, name="", on_log=None, **keys):
        """Sends {"type_": type_, "name_": name, **keys} and returns every
        reply as a list of texts; the raw protocol, for commands the client
        has no method for."""
        cmd = {"type_": type_, "name_": name}
        cmd.update(keys)
        with self.connection() as conn:
            conn.send_json(cmd)
            return conn.recv_all(on_log)

    def _success(self, type_, name="", **keys):
        expect(self.command(type_, name, **keys), "Success!")

    # -- data frames -----------------------------------------------------

    def read_csv(self, name, paths, **kwargs):
        from .frames import read_csv
        return read_csv(self, name, paths, **kwargs)

    def read_parquet(self, name, path, **kwargs):
        from .frames import read_parquet
        return read_parquet(self, name, path, **kwargs)

    def from_records(self, name, records, **kwargs):
        from .frames import from_records
        return from_records(self, name, records, **kwargs)

    def from_columns(self, name, columns, **kwargs):
        from .frames import from_columns
        return from_columns(self, name, columns, **kwargs)

    def from_pandas(self, name, df, **kwargs):
        from .frames import from_pandas
        return from_pandas(self, name, df, **kwargs)

    def from_numpy(self, name, matrix, colnames, **kwargs):
        from .frames import from_numpy
        return from_numpy(self, name, matrix, colnames, **kwargs)

    def data_frame(self, name):
        """The handle of a frame the engine holds (checked)."""
        from .frames import DataFrame
        df = DataFrame(self, name)
        df.nrows  # raises when the engine does not hold it
        return df

    def load_data_frame(self, name):
        """Loads a saved frame of the project into the engine."""
        from .frames import DataFrame
        self._success("DataFrame.load", name)
        return DataFrame(self, name)

    def list_data_frames(self):
        """{"in_memory": [...], "on_disk": [...]} as the engine keeps them."""
        rest = expect(self.command("list_data_frames"), "Success!")
        return json.loads(rest[0]) if rest else {}

    # -- databases -------------------------------------------------------

    def new_database(self, kind, conn_id="default", password="",
                     time_formats=None, **settings):
        from .database import new_database
        return new_database(self, kind, conn_id, password, time_formats,
                            **settings)

    def database(self, conn_id="default"):
        """The engine's connection conn_id (checked)."""
        from .database import Database
        db = Database(self, conn_id)
        db.describe()  # raises when the engine has no such connection
        return db

    def list_databases(self):
        """The names of the engine's database connections."""
        from .database import list_databases
        return list_databases(self)

    def from_db(self, name, table, conn_id="default", append=False, **roles):
        """A frame from a table of the connection conn_id (see
        Database.from_db)."""
        from .database import Database
        return Database(self, conn_id).from_db(name, table, append, **roles)

    def from_query(self, name, query, conn_id="default", append=False,
                   **roles):
        """A frame from a query's result on the connection conn_id (see
        Database.from_query)."""
        from .database import Database
        return Database(self, conn_id).from_query(name, query, append,
                                                  **roles)

    # -- pipelines -------------------------------------------------------

    def list_pipelines(self):
        rest = expect(self.command("list_pipelines"), "Success!")
        return json.loads(rest[0]).get("names", []) if rest else []

    def load_pipeline(self, name):
        """Loads the pipeline saved in the project's folder (replacing one
        of that name in memory) and returns it as a fitted Pipeline."""
        from .pipeline import Pipeline
        return Pipeline.load(self, name)

    def pipeline(self, name):
        """The pipeline the engine holds in memory."""
        from .pipeline import Pipeline
        return Pipeline.get(self, name)

    def shutdown(self):
        """Stops the engine; frames not saved are gone."""
        with self.connection() as conn:
            conn.send_json({"type_": "shutdown", "name_": ""})
