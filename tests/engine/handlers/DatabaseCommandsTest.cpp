// Black-box tests of the "Database." commands against a real engine.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/handlers/DatabaseTestSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::db;
using Rows = std::vector<std::vector<std::string>>;

// GoogleTest builds a new fixture for each test, so each one starts with its own engine and an
// untouched default database. That is why the tests can reuse table names such as "t" and "src".
class DatabaseCommands : public ::testing::Test {
 protected:
  int port() const { return engine_.port(); }

  // Binary mode keeps the line ends as given on every platform. The stream closes on return, so
  // the file is complete before the caller passes its path to the engine.
  std::string write_file(const std::string& name, const std::string& text) {
    const auto path = engine_.root() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
  }

  EngineProcess engine_;
};

TEST_F(DatabaseCommands, FreshEngineHasTheDefaultConnection) {
  EXPECT_EQ(answer(port(), "Database.list_connections", ""), "[\"default\"]");

  const auto d =
      parse_object(answer(port(), "Database.describe_connection", "default"));
  EXPECT_EQ(d->getValue<std::string>("conn_id"), "default");
  EXPECT_EQ(d->getValue<std::string>("dialect"), "sqlite3");
  const auto name = d->getValue<std::string>("name");
  // Only the last 17 characters, the length of "/test/database.db", are compared, because the path
  // before them depends on where the engine runs.
  EXPECT_EQ(name.substr(name.size() - 17), "/test/database.db") << name;
  EXPECT_TRUE(Poco::File(engine_.project_dir() + "database.db").exists());

  EXPECT_EQ(answer(port(), "Database.list_tables", "default"), "[]");
  // The trailing space belongs to the message.
  EXPECT_EQ(status(port(), "Database.list_tables", "nowhere"),
            "'nowhere' not found. ");
}

TEST_F(DatabaseCommands, ExecuteListGetAndPage) {
  // Runs three statements in one call. The semicolon inside 'bob; jr' must not end a statement, or
  // the INSERT would be cut in two.
  ASSERT_EQ(execute(port(), "default",
                    "CREATE TABLE people (id INTEGER, name TEXT, score REAL);\n"
                    "INSERT INTO people VALUES (1, 'ann', 0.5), (2, 'bob; "
                    "jr', NULL), (3, NULL, 2.25);\n"
                    "CREATE TABLE b (x);"),
            "Success!");
  // The post can arrive after the reply to the command. Waiting for it first also makes sure that
  // posts is not empty when back() is called.
  ASSERT_TRUE(engine_.monitor()->wait_for_text("postdatabasetables", "people"));
  const auto posts = engine_.monitor()->received("postdatabasetables");
  // The tables are listed by name, not in the order they were created: "b" was made last and comes
  // first.
  EXPECT_EQ(posts.back().body, "{\"default\":[\"b\",\"people\"]}");

  EXPECT_EQ(answer(port(), "Database.list_tables", "default"),
            "[\"b\",\"people\"]");

  // The rows come back as text, with a missing value spelled NULL.
  EXPECT_EQ(get_rows(port(), "default",
                     "SELECT id, name, score FROM people ORDER BY id;",
                     {"id", "name", "score"}),
            (Rows{{"1", "ann", "0.5"},
                  {"2", "bob; jr", "NULL"},
                  {"3", "NULL", "2.25"}}));

  EXPECT_EQ(answer(port(), "Database.get_colnames", "people",
                   with({{"conn_id_", "default"}})),
            "[\"id\",\"name\",\"score\"]");
  // With an empty table name and a "query_", the columns are those of the query, in its order and
  // under its aliases: "s" for score, then "id".
  EXPECT_EQ(answer(port(), "Database.get_colnames", "",
                   with({{"conn_id_", "default"},
                         {"query_", "SELECT score AS s, id FROM people"}})),
            "[\"s\",\"id\"]");

  {
    Connection conn(port());
    // The count follows the status as a binary 32-bit integer, not as text, so both have to be
    // read from the same connection and in this order.
    conn.send_command(*make_cmd("Database.get_nrows", "people",
                                with({{"conn_id_", "default"}})));
    ASSERT_EQ(conn.recv_reply(), "Success!");
    EXPECT_EQ(recv_int32(conn.socket()), 3);
  }

  // "start_" counts from 0: starting at 1 with a length of 2 leaves out ann and gives the rows
  // with id 2 and 3. "draw_" is handed back unchanged, and both record counts are those of the
  // whole table, not of the page.
  const auto page =
      parse_object(answer(port(), "Database.get_content", "people",
                          with({{"draw_", 4},
                                {"length_", 2},
                                {"start_", 1},
                                {"conn_id_", "default"}})));
  EXPECT_EQ(page->getValue<int>("draw"), 4);
  EXPECT_EQ(page->getValue<int>("recordsTotal"), 3);
  EXPECT_EQ(page->getValue<int>("recordsFiltered"), 3);
  // Compared as JSON text, so that the quotes count too: the id must arrive as the string "2", not
  // as a number.
  EXPECT_EQ(to_json(*page).find("\"data\":[[\"2\",\"bob; jr\",\"NULL\"],[\"3\","
                                "\"NULL\",\"2.25\"]]") != std::string::npos,
            true)
      << to_json(*page);

  // Each entry is start, length and message, with one value out of range. For three rows the valid
  // starts are 0 to 2, so 3 is the first one refused.
  const std::vector<std::tuple<int, int, std::string>> bad = {
      {0, -1, "length must be positive!"},
      {-1, 1, "start must be positive!"},
      {3, 1, "start must be smaller than number of rows!"}};
  for (const auto& [start, length, msg] : bad) {
    EXPECT_EQ(status(port(), "Database.get_content", "people",
                     with({{"draw_", 1},
                           {"length_", length},
                           {"start_", start},
                           {"conn_id_", "default"}})),
              msg);
  }

  // INTEGER and REAL columns both become "unused_float", and TEXT becomes "unused_string".
  EXPECT_EQ(
      answer(port(), "Database.sniff_table", "people",
             with({{"conn_id_", "default"}})),
      "{\"unused_float\":[\"id\",\"score\"],\"unused_string\":[\"name\"]}");

  EXPECT_EQ(status(port(), "Database.drop_table", "b",
                   with({{"conn_id_", "default"}})),
            "Success!");
  EXPECT_EQ(answer(port(), "Database.list_tables", "default"), "[\"people\"]");

  // The post checked earlier still names "b" and does not match the text awaited here, so it can
  // not satisfy the wait.
  EXPECT_EQ(status(port(), "Database.refresh", ""), "Success!");
  EXPECT_TRUE(engine_.monitor()->wait_for_text("postdatabasetables",
                                               "{\"default\":[\"people\"]}"));
}

// The statements run one after the other and earlier ones are not rolled back: table "a" stays,
// while "c" after the failing statement is not created.
TEST_F(DatabaseCommands, ExecuteStopsAtTheFirstFailingStatement) {
  const auto reply = execute(
      port(), "default", "CREATE TABLE a (x); SELEKT 1; CREATE TABLE c (x);");
  EXPECT_NE(reply.find("syntax error"), std::string::npos) << reply;
  EXPECT_EQ(answer(port(), "Database.list_tables", "default"), "[\"a\"]");
  // Nothing to run: the connection is never looked up.
  EXPECT_EQ(execute(port(), "nowhere", " ; ;\n"), "Success!");
}

TEST_F(DatabaseCommands, ExecuteMasksStringLiteralsInLogs) {
  ASSERT_EQ(execute(port(), "default",
                    "CREATE TABLE creds (user TEXT, pw TEXT);\n"
                    "INSERT INTO creds VALUES ('admin', 'hunter2-secret');"),
            "Success!");
  // Without this wait the loop below could run over an empty list and pass without having looked
  // at the statement.
  ASSERT_TRUE(engine_.monitor()->wait_for_text("log", "INSERT INTO creds"));
  for (const auto& m : engine_.monitor()->received("log")) {
    EXPECT_EQ(m.extra.find("hunter2"), std::string::npos) << m.extra;
  }
  // The engine's own log reaches its output after the monitor's copy.
  EXPECT_TRUE(
      engine_.wait_for_output("INSERT INTO creds VALUES ('***', '***')"))
      << engine_.output();
  // The masked statement has reached the output by now, so the search covers the place where the
  // literal would have shown up.
  EXPECT_EQ(engine_.output().find("hunter2"), std::string::npos);
}

TEST_F(DatabaseCommands, TriggerThroughDelimiterDirective) {
  // Between the two DELIMITER lines only // ends a statement, so the semicolons in the trigger
  // body stay part of CREATE TRIGGER. The second directive brings back the semicolon for the
  // INSERT, which fires the trigger: 'got; ' joined with 7 gives "got; 7".
  ASSERT_EQ(execute(port(), "default",
                    "CREATE TABLE t (x INTEGER);\n"
                    "CREATE TABLE audit (msg TEXT);\n"
                    "DELIMITER //\n"
                    "CREATE TRIGGER log_t AFTER INSERT ON t BEGIN\n"
                    "  INSERT INTO audit VALUES ('got; ' || NEW.x);\n"
                    "END//\n"
                    "DELIMITER ;\n"
                    "INSERT INTO t VALUES (7);\n"),
            "Success!");
  EXPECT_EQ(get_rows(port(), "default", "SELECT msg FROM audit;", {"msg"}),
            (Rows{{"got; 7"}}));
}

TEST_F(DatabaseCommands, QuotedNamesAreCreatedAndReadBack) {
  // The name holds both kinds of quote, a semicolon and a comment mark. If it were put into a
  // statement without correct quoting, the text after the semicolon could run by itself and drop
  // "keep", so that table is the witness in the checks below.
  const std::string table = "odd\"name'; DROP TABLE keep; --";
  ASSERT_EQ(execute(port(), "default", "CREATE TABLE keep (x);"), "Success!");
  // The header has a double quote in one name and a single quote in the other. The commands below
  // pass \x01 as quotechar, a character that is not in the file, so both quotes are read as plain
  // data.
  const auto csv = write_file("odd.csv", "col\"a,b'c\n1,x\n2,y\n");

  // The sniffed statement quotes the names; running it creates the table.
  const auto statement = answer(port(), "Database.sniff_csv", table,
                                with({{"conn_id_", "default"},
                                      {"fnames_", texts({csv})},
                                      {"num_lines_sniffed_", 0},
                                      {"quotechar_", "\x01"},
                                      {"sep_", ","},
                                      {"skip_", 0}}));
  // Inside a quoted name a double quote is doubled and a single quote stays as it is. The padding
  // goes by the plain names: col"a has 5 characters and b'c has 3, so the second gets two spaces
  // more. The check is fatal because the statement is run next.
  ASSERT_EQ(statement,
            "DROP TABLE IF EXISTS \"odd\"\"name'; DROP TABLE keep; --\";\n\n"
            "CREATE TABLE \"odd\"\"name'; DROP TABLE keep; --\"(\n"
            "    \"col\"\"a\" INTEGER,\n"
            "    \"b'c\"   TEXT);\n");
  ASSERT_EQ(execute(port(), "default", statement), "Success!");
  // Reading compares the header with the columns of the table, so this succeeds only if the names
  // came through the CREATE TABLE unchanged.
  ASSERT_EQ(status(port(), "Database.read_csv", table,
                   with({{"conn_id_", "default"},
                         {"fnames_", texts({csv})},
                         {"num_lines_read_", 0},
                         {"quotechar_", "\x01"},
                         {"sep_", ","},
                         {"skip_", 0}})),
            "Success!");
  // The reply is JSON, so the double quote in the name is escaped with a backslash here, not
  // doubled as in SQL.
  EXPECT_EQ(answer(port(), "Database.list_tables", "default"),
            "[\"keep\",\"odd\\\"name'; DROP TABLE keep; --\"]");
  EXPECT_EQ(answer(port(), "Database.get_colnames", table,
                   with({{"conn_id_", "default"}})),
            "[\"col\\\"a\",\"b'c\"]");
  // A length of 10 for a table of two rows is allowed: the page may ask for more than there is.
  const auto page = parse_object(answer(port(), "Database.get_content", table,
                                        with({{"draw_", 1},
                                              {"length_", 10},
                                              {"start_", 0},
                                              {"conn_id_", "default"}})));
  EXPECT_EQ(page->getValue<int>("recordsTotal"), 2);
  EXPECT_EQ(status(port(), "Database.drop_table", table,
                   with({{"conn_id_", "default"}})),
            "Success!");
  // Only the table with the odd name is gone. Dropping it must not touch "keep", whose name is
  // part of that name.
  EXPECT_EQ(answer(port(), "Database.list_tables", "default"), "[\"keep\"]");
}

TEST_F(DatabaseCommands, SniffCsv) {
  // Column "b" holds 2.5 and 3 and becomes REAL. Column "c" has an empty field in its second row
  // and is still TEXT.
  const auto csv = write_file("s.csv", "a,b,c\n1,2.5,x\n2,3,\n");
  // Returns a new object on each call, so the changes made for one case below do not reach the
  // next. "dialect_" is left out altogether when none is given, which is a case of its own: the
  // reply is then SQL.
  auto cmd = [&](std::optional<std::string> dialect) {
    auto c = with({{"conn_id_", "default"},
                   {"fnames_", texts({csv})},
                   {"num_lines_sniffed_", 100},
                   {"quotechar_", "\""},
                   {"sep_", ","},
                   {"skip_", 0}});
    if (dialect) {
      c->set("dialect_", *dialect);
    }
    return c;
  };
  EXPECT_EQ(answer(port(), "Database.sniff_csv", "t", cmd(std::nullopt)),
            "DROP TABLE IF EXISTS \"t\";\n\nCREATE TABLE \"t\"(\n"
            "    \"a\" INTEGER,\n    \"b\" REAL,\n    \"c\" TEXT);\n");
  auto python = cmd("python");
  // For "python" the reply needs no database, so a connection that does not exist must not matter.
  python->set("conn_id_", "no such connection");
  EXPECT_EQ(answer(port(), "Database.sniff_csv", "t", python),
            "{\"unused_float\":[\"a\",\"b\"],\"unused_string\":[\"c\"]}");
  // Even the true dialect of the connection is refused when it is passed explicitly.
  EXPECT_EQ(status(port(), "Database.sniff_csv", "t", cmd("sqlite3")),
            "If you explicitly pass a dialect, it must be 'python'!");
  // Both the quotechar and the separator are wrong. The reply names the quotechar, which shows
  // that it is checked first.
  auto bad_quote = cmd("python");
  bad_quote->set("quotechar_", "");
  bad_quote->set("sep_", ";;");
  EXPECT_EQ(status(port(), "Database.sniff_csv", "t", bad_quote),
            "The quotechar must consist of exactly one character!");
  // Sniffing needs a file to learn the columns from, whereas Database.read_csv accepts an empty
  // list, as the next test shows.
  auto no_files = cmd("python");
  no_files->set("fnames_", texts({}));
  EXPECT_EQ(status(port(), "Database.sniff_csv", "t", no_files),
            "You need to provide at least one input file!");
}

TEST_F(DatabaseCommands, ReadCsv) {
  ASSERT_EQ(
      execute(port(), "default", "CREATE TABLE t (a INTEGER, b REAL, c TEXT);"),
      "Success!");
  // The third line has two fields instead of three and is left out with a warning, the empty
  // fourth line is skipped, and the comma inside the quotes does not split the last field. Two
  // rows are loaded.
  const auto good =
      write_file("good.csv", "a,b,c\n1,1.5,x\n2,oops\n\n3,2.5,\"q,r\"\n");
  // Has the right names in the wrong order, which only a comparison by position can find.
  const auto wrong = write_file("wrong.csv", "a,c,b\n9,9,9\n");
  auto cmd = [&](const std::vector<std::string>& files) {
    return with({{"conn_id_", "default"},
                 {"fnames_", texts(files)},
                 {"num_lines_read_", 0},
                 {"quotechar_", "\""},
                 {"sep_", ","},
                 {"skip_", 0}});
  };
  // A corrupted line does not make the command fail. It is only reported in the output, where
  // lines are counted from 1 with the header included.
  ASSERT_EQ(status(port(), "Database.read_csv", "t", cmd({good})), "Success!");
  EXPECT_TRUE(
      engine_.wait_for_output("Corrupted line: 3. Expected 3 fields, saw 2."));
  EXPECT_EQ(
      get_rows(port(), "default", "SELECT a, b, c FROM t;", {"a", "b", "c"}),
      (Rows{{"1", "1.5", "x"}, {"3", "2.5", "q,r"}}));

  EXPECT_EQ(status(port(), "Database.read_csv", "t", cmd({wrong})),
            "Column 2 has wrong name. Expected 'b', saw 'c'.");
  // Still the two rows of the first file: the header is checked before a row is inserted.
  EXPECT_EQ(get_rows(port(), "default", "SELECT COUNT(*) AS n FROM t;", {"n"}),
            (Rows{{"2"}}));

  auto limited = cmd({good});
  // The header does not count towards the limit, so one data row is read. It is added to the rows
  // already there, giving 3, although the same row was loaded before.
  limited->set("num_lines_read_", 1);
  ASSERT_EQ(status(port(), "Database.read_csv", "t", limited), "Success!");
  EXPECT_EQ(get_rows(port(), "default", "SELECT COUNT(*) AS n FROM t;", {"n"}),
            (Rows{{"3"}}));

  auto bad_sep = cmd({good});
  bad_sep->set("sep_", "");
  EXPECT_EQ(status(port(), "Database.read_csv", "t", bad_sep),
            "The separator (sep) must consist of exactly one character!");
  // Without files there is nothing to read, and that counts as success.
  EXPECT_EQ(status(port(), "Database.read_csv", "t", cmd({})), "Success!");
}

TEST_F(DatabaseCommands, NewConnectionAndCopyTable) {
  const auto file = engine_.root() + "/second.db";
  auto new_cmd = with({{"conn_id_", "second"},
                       {"db_", "sqlite3"},
                       {"name_", file},
                       {"time_formats_", texts({})}});
  // A file that does not exist is refused unless a new one is asked for.
  EXPECT_EQ(status(port(), "Database.new", "", new_cmd, {""}),
            "The SQLite database '" + file +
                "' does not exist! Give the path of an existing database "
                "file, or ask for a new one (create=True).");
  // SQLite by default creates a missing file when it opens one, so the refusal has to leave no
  // empty database behind.
  EXPECT_FALSE(Poco::File(file).exists());
  EXPECT_EQ(answer(port(), "Database.list_connections", ""), "[\"default\"]");
  // The same command otherwise, so the flag alone makes the difference.
  new_cmd->set("create_", true);
  ASSERT_EQ(status(port(), "Database.new", "", new_cmd, {""}), "Success!");
  EXPECT_EQ(answer(port(), "Database.list_connections", ""),
            "[\"default\",\"second\"]");
  EXPECT_TRUE(Poco::File(file).exists());

  // Values that a careless copy would change: both kinds of quote, an integer of 16 digits, a
  // double that needs 17 digits, and the text 'NULL' next to real NULLs.
  ASSERT_EQ(
      execute(port(), "default",
              "CREATE TABLE src (n REAL, t TEXT, i INTEGER);"
              "INSERT INTO src VALUES (NULL, 'a\"b''c', 9007199254740992),"
              "(0.30000000000000004, NULL, NULL), (1.5, 'NULL', -1);"),
      "Success!");

  // The connections are compared, not the tables: "src" to "dst" within "default" is refused as
  // well, and "dst" is not created.
  EXPECT_EQ(status(port(), "Database.copy_table", "",
                   with({{"source_conn_id_", "default"},
                         {"source_table_", "src"},
                         {"target_conn_id_", "default"},
                         {"target_table_", "dst"}})),
            "Tables must be copied from different database connections!");
  EXPECT_EQ(answer(port(), "Database.list_tables", "default"), "[\"src\"]");

  // The file of "second" is new and empty, so the copy has to create "dst" itself.
  ASSERT_EQ(status(port(), "Database.copy_table", "",
                   with({{"source_conn_id_", "default"},
                         {"source_table_", "src"},
                         {"target_conn_id_", "second"},
                         {"target_table_", "dst"}})),
            "Success!");
  // get_rows spells a missing value and the text 'NULL' the same way. The typeof columns tell them
  // apart: "null" for t in the second row, "text" in the third.
  EXPECT_EQ(
      get_rows(port(), "second",
               "SELECT typeof(n) AS tn, n, typeof(t) AS tt, t, i FROM dst;",
               {"tn", "n", "tt", "t", "i"}),
      (Rows{{"null", "NULL", "text", "a\"b'c", "9007199254740992"},
            {"real", "0.30000000000000004", "null", "NULL", "NULL"},
            {"real", "1.5", "text", "NULL", "-1"}}));
  EXPECT_TRUE(engine_.monitor()->wait_for_text("postdatabasetables",
                                               "\"second\":[\"dst\"]"));

  // A failing Database.new leaves the connection it would have replaced.
  auto bad = with({{"conn_id_", "default"},
                   {"db_", "nosuchdb"},
                   {"time_formats_", texts({})}});
  EXPECT_EQ(status(port(), "Database.new", "", bad, {"pw"}),
            "Database of type 'nosuchdb' not recognized.");
  // This type is known, so the command gets further than the one before and fails on the first
  // setting it lacks.
  auto pg = with({{"conn_id_", "default"},
                  {"db_", "postgres"},
                  {"time_formats_", texts({})}});
  EXPECT_EQ(status(port(), "Database.new", "", pg, {"pw"}),
            "Value named 'port_' not found!");
  EXPECT_EQ(answer(port(), "Database.list_connections", ""),
            "[\"default\",\"second\"]");
  // The name alone would not prove that the connection is the old one. Its table "src" does.
  EXPECT_EQ(answer(port(), "Database.list_tables", "default"), "[\"src\"]");

  // Replacing "default" works.
  auto replace = with({{"conn_id_", "default"},
                       {"db_", "sqlite3"},
                       {"name_", file},
                       {"time_formats_", texts({})}});
  // Now "default" opens the file that "second" also uses. It exists already, so "create_" is not
  // needed, and the table listed is the "dst" copied above.
  ASSERT_EQ(status(port(), "Database.new", "", replace, {""}), "Success!");
  EXPECT_EQ(answer(port(), "Database.list_tables", "default"), "[\"dst\"]");
}

TEST_F(DatabaseCommands, S3CommandsWithoutCredentialsFailClearly) {
  auto cmd = with({{"bucket_", "b"},
                   {"conn_id_", "default"},
                   {"keys_", texts({"k.csv"})},
                   {"num_lines_read_", 0},
                   {"region_", "r"},
                   {"sep_", ","},
                   {"skip_", 0}});
  // The message names bucket and key, so it is clear which object could not be read.
  EXPECT_EQ(status(port(), "Database.read_s3", "t", cmd),
            "S3 request for 'b/k.csv' failed: no credentials set "
            "(set_s3_access_key_id and set_s3_secret_access_key).");
  // Without keys no request is made, so the missing credentials do not matter. Sniffing below
  // refuses an empty list, just as it does for files.
  cmd->set("keys_", texts({}));
  EXPECT_EQ(status(port(), "Database.read_s3", "t", cmd), "Success!");
  auto sniff = with({{"bucket_", "b"},
                     {"conn_id_", "default"},
                     {"keys_", texts({})},
                     {"num_lines_sniffed_", 0},
                     {"region_", "r"},
                     {"sep_", ","},
                     {"skip_", 0}});
  EXPECT_EQ(status(port(), "Database.sniff_s3", "t", sniff),
            "You need to provide at least one input key!");
}

TEST_F(DatabaseCommands, S3SniffWithoutLineLimitReadsWholeObjects) {
  // 0 lines to sniff asks for whole objects, whatever the lines to skip; a
  // line limit is checked against what one request to S3 can read.
  auto sniff = with({{"bucket_", "b"},
                     {"conn_id_", "default"},
                     {"keys_", texts({"k.csv"})},
                     {"num_lines_sniffed_", 0},
                     {"region_", "r"},
                     {"sep_", ","},
                     {"skip_", 4000000000UL}});
  // Reaching the credentials error proves that the check of the line limit let the command pass,
  // although 4000000000 lines are to be skipped.
  EXPECT_EQ(status(port(), "Database.sniff_s3", "t", sniff),
            "S3 request for 'b/k.csv' failed: no credentials set "
            "(set_s3_access_key_id and set_s3_secret_access_key).");
  // With a limit the lines to skip count as well: 10 lines after 4000000000 are too many. This
  // reply comes instead of the one about credentials, so the check runs before the request.
  sniff->set("num_lines_sniffed_", 10);
  EXPECT_EQ(status(port(), "Database.sniff_s3", "t", sniff),
            "Too many lines to sniff from S3.");
}

}  // namespace
