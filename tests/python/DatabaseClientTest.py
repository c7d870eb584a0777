#!/usr/bin/env python3
"""The client's database calls against a real monitor and engine: a SQLite
file made here, and PostgreSQL when the variables of
scripts/test-services/databases.sh (KELTO_TEST_PG_*) are set.

    DatabaseClientTest.py --bin-dir build-test/bin --source-dir .
"""

import os
import sqlite3
import tempfile
import unittest

ARGS = None
RUN = None
ENGINE = None

ROWS = [("c1", "2024-03-01 10:17:00", 1.5, "red"),
        ("c2", "2024-03-02 08:05:00", None, None),
        ("c1", "2024-03-02 23:59:00", 4.25, "blue")]


def setUpModule():
    global RUN, ENGINE
    from monitor_run import MonitorRun
    import kelto
    RUN = MonitorRun(ARGS.bin_dir)
    try:
        ENGINE = kelto.connect("databases", port=RUN.tcp_port)
    except BaseException:
        RUN.stop()
        raise


def tearDownModule():
    RUN.stop_checked()


class SQLiteFile(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelto-db-client-")
        self.path = os.path.join(self.folder, "shop.db")
        db = sqlite3.connect(self.path)
        with db:
            db.execute("CREATE TABLE orders (customer TEXT, placed TEXT, "
                       "amount REAL, colour TEXT)")
            db.executemany("INSERT INTO orders VALUES (?, ?, ?, ?)", ROWS)
        db.close()

    def test_a_file_is_listed_read_and_loaded(self):
        import kelto
        db = ENGINE.new_database("sqlite3", conn_id="shop", name=self.path)
        self.assertIsInstance(db, kelto.Database)
        self.assertIn("shop", ENGINE.list_databases())
        self.assertEqual(db.describe()["name"], self.path)
        self.assertEqual(db.list_tables(), ["orders"])
        self.assertEqual(db.colnames("orders"),
                         ["customer", "placed", "amount", "colour"])
        self.assertEqual(db.colnames(query="SELECT amount FROM orders"),
                         ["amount"])
        self.assertEqual(db.nrows("orders"), 3)
        roles = dict(join_keys=["customer"], time_stamps=["placed"],
                     numerical=["amount"], categorical=["colour"])
        df = db.from_db("orders", "orders", **roles)
        self.assertEqual(df.nrows, 3)
        records = df.to_records()
        self.assertEqual([r["colour"] for r in records],
                         ["red", None, "blue"])
        self.assertEqual([r["amount"] for r in records], [1.5, None, 4.25])
        again = ENGINE.from_query(
            "big", "SELECT * FROM orders WHERE amount > 2", conn_id="shop",
            **roles)
        self.assertEqual(again.nrows, 1)
        db.execute("CREATE TABLE t (x REAL); INSERT INTO t VALUES (2.5);")
        self.assertEqual(db.get("SELECT x, NULL AS n FROM t"),
                         {"x": ["2.5"], "n": [None]})
        self.assertEqual(ENGINE.database("shop").conn_id, "shop")

    def test_a_misspelt_column_is_refused_and_nothing_loaded(self):
        import kelto
        db = ENGINE.new_database("sqlite3", conn_id="shop2", name=self.path)
        with self.assertRaises(kelto.Error) as caught:
            db.from_db("bad", "orders", join_keys=["custmer"])
        self.assertIn("'custmer'", str(caught.exception))
        self.assertIn("'customer', 'placed'", str(caught.exception))
        self.assertNotIn("bad", ENGINE.list_data_frames()["in_memory"])

    def test_settings_are_checked_before_anything_is_sent(self):
        import kelto
        for call, words in (
                (lambda: ENGINE.new_database("sqlite3"), ["'name'"]),
                (lambda: ENGINE.new_database("oracle", name="x"),
                 ["'oracle'", "sqlite3"]),
                (lambda: ENGINE.new_database("postgres", dbname="d",
                                             user="u", hots="h"),
                 ["'hots'", "host"]),
                (lambda: ENGINE.new_database("mysql", host="h", dbname="d",
                                             user="u", port="3306"),
                 ["'port'"])):
            with self.assertRaises(kelto.ParameterError) as caught:
                call()
            for word in words:
                self.assertIn(word, str(caught.exception))
        doc = kelto.Engine.new_database.__doc__
        for key in ("hostaddr", "unix_socket", "escape_chars",
                    "double_precision", "server_name", "default_schema",
                    "ping_interval", "google_application_credentials"):
            self.assertIn(key, doc)
        with self.assertRaises(kelto.ParameterError) as caught:
            ENGINE.new_database("sqlite3", name=self.path, create="yes")
        self.assertIn("'create'", str(caught.exception))

    def test_a_missing_file_is_refused_unless_a_new_one_is_asked_for(self):
        import kelto
        path = os.path.join(self.folder, "new.db")
        with self.assertRaises(kelto.Error) as caught:
            ENGINE.new_database("sqlite3", conn_id="mistyped", name=path)
        self.assertIn("'%s' does not exist" % path, str(caught.exception))
        self.assertFalse(os.path.exists(path))
        self.assertNotIn("mistyped", ENGINE.list_databases())
        db = ENGINE.new_database("sqlite3", conn_id="made", name=path,
                                 create=True)
        self.assertTrue(os.path.exists(path))
        self.assertEqual(db.list_tables(), [])
        # A table of another file is missing here, and the file is named.
        with self.assertRaises(kelto.Error) as caught:
            db.from_db("orders", "orders", categorical=["colour"])
        self.assertIn("no such table: orders (in the SQLite database '%s')"
                      % path, str(caught.exception))
        # An existing file opens as it is, with or without create.
        again = ENGINE.new_database("sqlite3", conn_id="again",
                                    name=self.path, create=True)
        self.assertEqual(again.list_tables(), ["orders"])

    def test_time_stamps_no_format_reads_are_refused_as_the_loaders_do(self):
        import kelto
        db = sqlite3.connect(self.path)
        with db:
            db.execute("INSERT INTO orders VALUES ('c3', "
                       "'1996-07-04 00:00:00.000', 2.0, NULL)")
        db.close()
        shop = ENGINE.new_database("sqlite3", conn_id="stamps",
                                   name=self.path)
        with self.assertRaises(kelto.Error) as caught:
            shop.from_db("stamps", "orders", time_stamps=["placed"])
        self.assertIn("Column 'placed', row 4: '1996-07-04 00:00:00.000' "
                      "is no time stamp in the formats '%Y-%m-%dT%H:%M:%S%z'",
                      str(caught.exception))
        self.assertNotIn("stamps", ENGINE.list_data_frames()["in_memory"])
        # The help says how milliseconds are written; with that format
        # every row loads.
        for doc in (kelto.Engine.new_database.__doc__,
                    kelto.Engine.read_csv.__doc__,
                    kelto.Engine.from_pandas.__doc__):
            self.assertIn("%i (exactly three digits, milliseconds: "
                          "'%Y-%m-%d %H:%M:%S.%i' reads '1996-07-04 "
                          "00:00:00.000')", " ".join(doc.split()))
        shop = ENGINE.new_database(
            "sqlite3", conn_id="stamps", name=self.path,
            time_formats=["%Y-%m-%d %H:%M:%S.%i", "%Y-%m-%d %H:%M:%S"])
        df = shop.from_db("stamps", "orders", time_stamps=["placed"],
                          categorical=["colour"])
        records = df.to_records()
        self.assertEqual(len(records), 4)
        self.assertEqual(records[3]["colour"], None)


@unittest.skipUnless(os.environ.get("KELTO_TEST_PG_PORT"),
                     "KELTO_TEST_PG_* not set "
                     "(scripts/test-services/databases.sh)")
class PostgreSQL(unittest.TestCase):
    def settings(self):
        return dict(host=os.environ["KELTO_TEST_PG_HOST"],
                    port=int(os.environ["KELTO_TEST_PG_PORT"]),
                    dbname=os.environ["KELTO_TEST_PG_DBNAME"],
                    user=os.environ["KELTO_TEST_PG_USER"])

    def test_a_table_is_loaded_and_the_password_never_shown(self):
        import kelto
        password = os.environ["KELTO_TEST_PG_PASSWORD"]
        db = ENGINE.new_database("postgres", conn_id="pg", password=password,
                                 **self.settings())
        self.assertNotIn(password, repr(db) + str(db.describe()))
        db.execute('DROP TABLE IF EXISTS "kc_client_orders"; '
                   'CREATE TABLE "kc_client_orders" (customer TEXT, '
                   'placed TIMESTAMP, amount DOUBLE PRECISION, colour TEXT);'
                   "INSERT INTO \"kc_client_orders\" VALUES "
                   "('c1', '2024-03-01 10:17:00', 1.5, 'red'), "
                   "('c2', '2024-03-02 08:05:00', NULL, NULL);")
        self.assertIn("kc_client_orders", db.list_tables())
        df = db.from_db("pg_orders", "kc_client_orders",
                        join_keys=["customer"], time_stamps=["placed"],
                        numerical=["amount"], categorical=["colour"])
        self.assertEqual([r["amount"] for r in df.to_records()], [1.5, None])
        db.drop_table("kc_client_orders")
        wrong = password + "-not host=x"
        with self.assertRaises(kelto.Error) as caught:
            ENGINE.new_database("postgres", conn_id="pg2", password=wrong,
                                **self.settings())
        self.assertNotIn(wrong, str(caught.exception))
        self.assertNotIn("pg2", ENGINE.list_databases())


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
