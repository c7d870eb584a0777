"""Connections of an engine to SQL databases, and frames loaded from them.

    import kelto
    engine = kelto.connect("example")
    db = engine.new_database("sqlite3", name="/data/shop.db")
    db.list_tables()                       # ['customers', 'orders']
    orders = db.from_db("orders", "orders", join_keys=["customer_id"],
                        time_stamps=["placed"], numerical=["amount"])
    pg = engine.new_database("postgres", conn_id="pg", host="db.example",
                             dbname="shop", user="analyst",
                             password=os.environ["PGPASSWORD"])

The engine holds its connections by name ("conn_id"); "default" is a SQLite
database in the project's folder until it is replaced. A password goes to
the engine on its own, is never kept by the client, and never appears in a
repr or an error message.
"""

import json

from .connection import expect, expect_one
from .errors import Error, ParameterError
from .roles import ROLES, Roles

DEFAULT_CONN_ID = "default"

_REQUIRED = object()

# The settings of Database.new for each kind of database: keyword -> (the
# default, or _REQUIRED; what it means). The engine's key is the keyword
# followed by "_". Kinds that share their settings name the same tuple.
_POSTGRES = (
    ("host", "", "The server's host name (empty: the local socket of libpq, "
     "or hostaddr)."),
    ("hostaddr", "", "The server's numeric IP address, which saves the name "
     "lookup (empty: none)."),
    ("port", 5432, "The server's TCP port."),
    ("dbname", _REQUIRED, "The database."),
    ("user", _REQUIRED, "The user name."),
)
_MYSQL = (
    ("host", _REQUIRED, "The server's host name or IP address."),
    ("port", 3306, "The server's TCP port."),
    ("dbname", _REQUIRED, "The database."),
    ("user", _REQUIRED, "The user name."),
    ("unix_socket", "", "The server's Unix socket, used in place of TCP "
     "when the host is localhost (empty: none)."),
)
KINDS = {
    "sqlite3": (
        ("name", _REQUIRED, "The database file on the engine's machine; "
         "a file that does not exist is refused, naming it, unless "
         "create=True."),
        ("create", False, "True to make the file when it does not exist "
         "(a new, empty database); an existing file is opened as it is."),
    ),
    "postgres": _POSTGRES,
    "greenplum": _POSTGRES,
    "mysql": _MYSQL,
    "mariadb": _MYSQL,
    "odbc": (
        ("server_name", _REQUIRED, "The data source name (DSN) of the ODBC "
         "driver manager's odbc.ini."),
        ("user", "", "The user name (empty: the data source's)."),
        ("escape_chars", '"', "The characters that quote names: one for "
         "both sides, or the opening and the closing one (e.g. \"[]\"); "
         "empty: names are not quoted."),
        ("double_precision", "DOUBLE PRECISION", "The data source's type of "
         "floating-point columns, for tables the engine creates."),
        ("integer", "INTEGER", "The data source's type of integer columns, "
         "for tables the engine creates."),
        ("text", "TEXT", "The data source's type of text columns, for tables "
         "the engine creates."),
    ),
    "bigquery": (
        ("project_id", _REQUIRED, "The Google Cloud project."),
        ("database_id", _REQUIRED, "The BigQuery data set."),
        ("google_application_credentials", _REQUIRED, "The service "
         "account's key file on the engine's machine."),
    ),
    "sap_hana": (
        ("host", _REQUIRED, "The server's host name or IP address."),
        ("port", _REQUIRED, "The server's SQL port."),
        ("user", _REQUIRED, "The user name."),
        ("default_schema", _REQUIRED, "The schema of tables named without "
         "one."),
        ("ping_interval", _REQUIRED, "Seconds between the connection's "
         "keep-alive pings."),
    ),
}

# The settings that are integers.
_INTEGERS = ("port", "ping_interval")

# The settings that are True or False.
_FLAGS = ("create",)

# The kinds that take a password.
_WITH_PASSWORD = ("postgres", "greenplum", "mysql", "mariadb", "odbc",
                  "sap_hana")

# The formats with which time stamps are read from texts (as the loaders of
# frames read them).
DEFAULT_TIME_FORMATS = ["%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%d %H:%M:%S",
                        "%Y-%m-%d"]


def _masked(text, password):
    """The text without the password in it."""
    if password and isinstance(text, str):
        return text.replace(password, "***")
    return text


def _text(owner, key, value):
    if not isinstance(value, str):
        raise ParameterError("%s: '%s' must be a text, not %s." %
                             (owner, key, type(value).__name__))
    return value


def _settings(owner, kind, given):
    """The engine's keys of the kind's settings from the keywords given;
    unknown and missing keywords are refused, naming the kind's."""
    if kind not in KINDS:
        raise ParameterError("%s: unknown kind of database %r; the kinds are "
                             "%s." % (owner, kind, ", ".join(sorted(KINDS))))
    known = KINDS[kind]
    names = [k for k, _, _ in known]
    for key in given:
        if key not in names:
            raise ParameterError(
                "%s: %s takes no setting '%s'; its settings are %s, "
                "password and time_formats." %
                (owner, kind, key, ", ".join(names)))
    out = {}
    missing = []
    for key, default, _ in known:
        value = given.get(key, default)
        if value is _REQUIRED:
            missing.append(key)
            continue
        if key in _FLAGS:
            if not isinstance(value, bool):
                raise ParameterError("%s: '%s' must be True or False, not "
                                     "%r." % (owner, key, value))
        elif key in _INTEGERS:
            if isinstance(value, bool) or not isinstance(value, int):
                raise ParameterError("%s: '%s' must be an integer, not %r." %
                                     (owner, key, value))
        else:
            _text(owner, key, value)
        out[key + "_"] = value
    if missing:
        raise ParameterError("%s: %s needs %s." % (
            owner, kind, ", ".join("'%s'" % m for m in missing)))
    return out


def _time_formats(owner, value):
    if value is None:
        return list(DEFAULT_TIME_FORMATS)
    if isinstance(value, str):
        return [value]
    return [_text(owner, "time_formats", v) for v in value]


def new_database(engine, kind, conn_id=DEFAULT_CONN_ID, password="",
                 time_formats=None, **settings):
    """Connects the engine to a database under the name conn_id (replacing
    a connection of that name only once the new one works) and returns
    its Database.

    kind: "sqlite3", "postgres" (or "greenplum"), "mysql" (or "mariadb"),
    "odbc", "bigquery" or "sap_hana". The settings are keyword arguments;
    those of each kind are listed below.
    password: for the kinds that take one; sent to the engine apart from
    the settings, never kept by the client or shown.
    time_formats: the formats with which the connection reads time stamps
    given as texts (default: %s).
    A database NULL is missing in every role (a missing category or join
    key equals no other and joins nothing); from_db and from_query refuse a
    time stamp that none of the formats (nor a number) reads, naming the
    column, the value and the formats, and load nothing.
    """
    owner = "new_database"
    _text(owner, "conn_id", conn_id)
    _text(owner, "password", password)
    cmd = {"db_": kind, "conn_id_": conn_id,
           "time_formats_": _time_formats(owner, time_formats)}
    cmd.update(_settings(owner, kind, settings))
    if password and kind not in _WITH_PASSWORD:
        raise ParameterError("%s: %s takes no password." % (owner, kind))
    with engine.connection() as conn:
        # The command's "name_" is the SQLite file's (empty for the others).
        conn.send_json(dict({"type_": "Database.new", "name_": ""}, **cmd))
        conn.send_string(password)
        replies = conn.recv_all()
    try:
        expect(replies, "Success!")
    except Error as ex:
        raise Error(_masked(str(ex), password)) from None
    return Database(engine, conn_id)


def _document_new_database():
    import inspect
    import textwrap
    from .frames import TIME_FORMAT_NOTE
    lines = [inspect.cleandoc(new_database.__doc__) %
             ", ".join(DEFAULT_TIME_FORMATS), ""]
    lines += textwrap.wrap("Time formats: " + TIME_FORMAT_NOTE, 76) + [
             "",
             "Settings of each kind (keyword, default):"]
    for kind, keys in KINDS.items():
        lines.append("  %s:%s" % (kind, " (and password)"
                                  if kind in _WITH_PASSWORD else ""))
        for key, default, meaning in keys:
            lines.append("    %s (%s): %s" % (
                key, "required" if default is _REQUIRED else
                "default %r" % (default,), meaning))
    lines.append("  bigquery and sap_hana need the engine's connector "
                 "library; without it the engine says so.")
    new_database.__doc__ = "\n".join(lines)
    from .connection import Engine
    Engine.new_database.__doc__ = new_database.__doc__


_document_new_database()


class Database:
    """The engine's connection conn_id to a database (made with
    Engine.new_database, or the project's "default" SQLite database)."""

    def __init__(self, engine, conn_id=DEFAULT_CONN_ID):
        self.engine = engine
        self.conn_id = _text("Database", "conn_id", conn_id)

    def __repr__(self):
        return "Database(%r, engine=%r)" % (self.conn_id, self.engine)

    def _answer(self, type_, name="", **keys):
        return expect_one(self.engine.command(type_, name, **keys),
                          "Success!")

    def _with_text(self, type_, text):
        """A command of this connection followed by a second text (a query,
        a script); the replies."""
        with self.engine.connection() as conn:
            conn.send_json({"type_": type_, "name_": self.conn_id})
            conn.send_string(text)
            return conn.recv_all()

    def describe(self):
        """The connection's settings as the engine shows them ("dialect"
        and the kind's settings; never the password)."""
        return json.loads(self._answer("Database.describe_connection",
                                       self.conn_id))

    def list_tables(self):
        """The names of the tables the connection sees."""
        return json.loads(self._answer("Database.list_tables", self.conn_id))

    def colnames(self, table=None, query=None):
        """The column names of a table, or of a query's result."""
        if (table is None) == (query is None):
            raise ParameterError("colnames: give either a table or a query.")
        keys = {"conn_id_": self.conn_id}
        if table is None:
            keys["query_"] = _text("colnames", "query", query)
            table = ""
        return json.loads(self._answer("Database.get_colnames",
                                       _text("colnames", "table", table),
                                       **keys))

    def nrows(self, table):
        """The number of rows of the table."""
        import struct
        with self.engine.connection() as conn:
            conn.send_json({"type_": "Database.get_nrows",
                            "name_": _text("nrows", "table", table),
                            "conn_id_": self.conn_id})
            # "Success!", then the count as a 32-bit integer of the framing.
            expect([conn.recv_reply()], "Success!")
            return struct.unpack(">i", bytes(conn._recv_exact(4)))[0]

    def get(self, query):
        """The result of a query as {column: list of texts (None where
        NULL)}."""
        result = json.loads(expect_one(self._with_text("Database.get", query),
                                       "Success!"))
        return {k: [None if v == "NULL" else v for v in col]
                for k, col in result.items()}

    def execute(self, script):
        """Runs one or more SQL statements (separated by ";")."""
        expect(self._with_text("Database.execute", script), "Success!")

    def drop_table(self, table):
        expect(self.engine.command("Database.drop_table", table,
                                   conn_id_=self.conn_id), "Success!")

    def copy_table(self, table, target=None, target_table=None):
        """Copies the table into the database `target` (a Database or a
        conn_id; default this one) under target_table (default the same
        name)."""
        target = self if target is None else target
        target_id = target.conn_id if isinstance(target, Database) else target
        expect(self.engine.command(
            "Database.copy_table", source_conn_id_=self.conn_id,
            source_table_=table, target_conn_id_=_text(
                "copy_table", "target", target_id),
            target_table_=table if target_table is None else target_table),
            "Success!")

    def sniff_table(self, table):
        """Python code that loads the table with the roles the engine
        guesses from its column types."""
        return self._answer("Database.sniff_table", table,
                            conn_id_=self.conn_id)

    def read_csv(self, table, paths, sep=",", quotechar='"', skip=0,
                 num_lines_read=0, colnames=None):
        """Appends CSV files (paths on the engine's machine) to a table,
        which is made from the files' columns when it does not exist."""
        import os
        if isinstance(paths, (str, os.PathLike)):
            paths = [paths]
        keys = {"conn_id_": self.conn_id,
                "fnames_": [os.path.abspath(os.fspath(p)) for p in paths],
                "num_lines_read_": num_lines_read, "quotechar_": quotechar,
                "sep_": sep, "skip_": skip}
        if colnames is not None:
            keys["colnames_"] = list(colnames)
        expect(self.engine.command("Database.read_csv", table, **keys),
               "Success!")

    def from_db(self, name, table, append=False, **roles):
        """The data frame `name` from the table's columns named in the roles
        (join_keys=[...], time_stamps=[...], targets=[...],
        categorical=[...], numerical=[...], text=[...], unused_floats=[...],
        unused_strings=[...]); the table's other columns are not read. A
        name the table lacks is refused and nothing is loaded. append=True
        adds the rows to the frame of that name. A NULL is the missing value
        in every role: a missing category or join key equals no other (as
        SQL's NULL) and joins nothing, a missing number or time stamp is
        NaN; the text 'NULL' is a text. A time stamp that the connection's
        time formats do not read is refused (see help(Engine.new_database)
        for how a fraction of a second is written).

        There is no role `discrete`: give counts, years and other whole
        numbers as numerical=[...]; the engine finds the numerical columns
        that hold only whole numbers itself. (Its commands accept the key
        "discrete_" and read nothing from it: a column named only there is
        not loaded.)"""
        return self._load("DataFrame.from_db", name, "table_name_", table,
                          append, roles)

    def from_query(self, name, query, append=False, **roles):
        """The data frame `name` from the columns of the query's result named
        in the roles (as from_db: the same roles, no `discrete`)."""
        return self._load("DataFrame.from_query", name, "query_", query,
                          append, roles)

    def _load(self, type_, name, source_key, source, append, roles):
        from .frames import DataFrame
        owner = type_.split(".")[1]
        _text(owner, "name", name)
        _text(owner, source_key.rstrip("_"), source)
        if not isinstance(append, bool):
            raise ParameterError("%s: 'append' must be a boolean, not %r." %
                                 (owner, append))
        allowed = {"roles"} | {r[0] for r in ROLES}
        for key in roles:
            if key not in allowed:
                raise ParameterError(
                    "%s: unknown keyword argument '%s'; known: %s." %
                    (owner, key, ", ".join(sorted(allowed | {"append"}))))
        cmd = {"append_": append, "conn_id_": self.conn_id,
               source_key: source}
        given = roles.pop("roles", None)
        if given is None:
            given = Roles(owner, **roles)
        elif roles:
            raise ParameterError(
                "%s: give the roles either as roles=... or as keyword lists, "
                "not both." % owner)
        elif isinstance(given, dict):
            given = Roles(owner, **given)
        elif not isinstance(given, Roles):
            raise ParameterError("%s: 'roles' must be a Roles object or a "
                                 "dict of lists." % owner)
        cmd.update(given.to_command())
        expect(self.engine.command(type_, name, **cmd), "Success!")
        return DataFrame(self.engine, name)


def list_databases(engine):
    """The names (conn_id) of the engine's connections."""
    return json.loads(expect_one(engine.command("Database.list_connections"),
                                 "Success!"))
