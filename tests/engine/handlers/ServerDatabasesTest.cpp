// Black-box tests of the "Database." and data-frame commands against the
// PostgreSQL and MariaDB servers and the ODBC data sources that
// scripts/test-services/databases.sh starts; every case skips without them.

#include <gtest/gtest.h>

#include <Poco/TemporaryFile.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/ServerTargets.hpp"
#include "engine/handlers/DatabaseTestSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::db;
using Rows = std::vector<std::vector<std::string>>;

// Runs its cases once per target name. Each run starts an engine and opens the target as
// connection "srv"; the SQL is put together from the target's own quoting and text type, so one
// case serves all dialects.
class ServerDatabases : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // An empty result means that the target is not available, and the case skips before an engine
    // is started.
    target_ = database::testing::make_target(GetParam(), &file_);
    if (!target_) {
      GTEST_SKIP() << database::testing::skip_message(GetParam());
    }
    engine_.emplace();
    // Works on a copy, so that conn_id_ is not added to the target's own description. The password
    // goes separately, after the command.
    Poco::JSON::Object::Ptr cmd = new Poco::JSON::Object(target_->description);
    cmd->set("conn_id_", "srv");
    ASSERT_EQ(status(port(), "Database.new", "", cmd, {target_->password}),
              "Success!");
  }

  int port() const { return engine_->port(); }

  /// A table name of this case and target.
  std::string table(const std::string& what) const {
    // For example "kc_odbc_pg_people". With the target in the name, targets that lead to the same
    // server do not touch each other's tables.
    return "kc_" + GetParam() + "_" + what;
  }

  // Identifiers need the target's quoting because it differs by dialect: MySQL quotes with
  // backticks by default, PostgreSQL with double quotes.
  std::string q(const std::string& name) const { return target_->quote(name); }

  // Binary mode keeps the line ends as given, and the temporary stream has closed the file before
  // its path is returned.
  std::string write_file(const std::string& name, const std::string& text) {
    const auto path = engine_->root() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  /// The row count of Database.get_nrows.
  std::int32_t nrows(const std::string& t) {
    // Uses a connection of its own because the count follows the status as a binary 32-bit
    // integer, which must be read from the same socket after the text. A failure throws, since
    // gtest's ASSERT macros work only in functions that return void.
    Connection conn(port());
    conn.send_command(
        *make_cmd("Database.get_nrows", t, with({{"conn_id_", "srv"}})));
    const auto reply = conn.recv_reply();
    if (reply != "Success!") {
      throw std::runtime_error(reply);
    }
    return recv_int32(conn.socket());
  }

  /// The number of the text equals the expected one; for drivers that read
  /// doubles through 15 digits of text, up to those digits.
  void expect_number(const std::string& text, const double expected) {
    // The tolerance is relative, so it also works for tiny values: for 0.30000000000000004 it is
    // about 3e-15, which accepts 0.3, and for 1.2345678901234567e-300 about 1.2e-314.
    if (target_->reads_doubles_rounded) {
      EXPECT_NEAR(std::stod(text), expected, 1e-14 * std::abs(expected))
          << text;
    } else {
      EXPECT_EQ(std::stod(text), expected) << text;
    }
  }

  /// The rows of the query as texts, in the order of the columns.
  Rows rows(const std::string& sql, const std::vector<std::string>& cols) {
    return get_rows(port(), "srv", sql, cols);
  }

  // Declared before engine_ and so destroyed after it: the engine is gone before Poco deletes the
  // file.
  Poco::TemporaryFile file_;
  std::optional<database::testing::Target> target_;
  std::optional<EngineProcess> engine_;
};

// Takes one small table through the commands in sequence. The later counts build on the rows that
// earlier steps loaded, so the steps cannot be reordered freely.
TEST_P(ServerDatabases, TheDatabaseCommandsWork) {
  const auto d =
      parse_object(answer(port(), "Database.describe_connection", "srv"));
  // The whole answer is turned back into text, so that the password would be found under any key.
  std::ostringstream described;
  d->stringify(described);
  // An empty password has to be left out, as find reports an empty text at position 0 of any
  // string.
  if (!target_->password.empty()) {
    EXPECT_EQ(described.str().find(target_->password), std::string::npos)
        << described.str();
  }
  EXPECT_EQ(d->getValue<std::string>("dialect"), target_->dialect);

  const auto t = table("people");
  // The drop removes what a run that stopped early may have left. The semicolon in 'a;b' checks
  // that the script is not split inside a text.
  ASSERT_EQ(execute(port(), "srv",
                    "DROP TABLE IF EXISTS " + q(t) + ";\nCREATE TABLE " + q(t) +
                        " (" + q("id") + " INTEGER, " + q("name") + " " +
                        target_->text_type + ");\nINSERT INTO " + q(t) +
                        " VALUES (1, 'a;b');\nINSERT INTO " + q(t) +
                        " VALUES (2, 'c');"),
            "Success!");
  const auto tables = answer(port(), "Database.list_tables", "srv");
  // The closing quote marks the end of the name, so a longer name that starts the same does not
  // match. Text before the name, such as a schema, is allowed.
  EXPECT_NE(tables.find(t + "\""), std::string::npos) << tables;
  EXPECT_EQ(
      answer(port(), "Database.get_colnames", t, with({{"conn_id_", "srv"}})),
      "[\"id\",\"name\"]");

  // A short line is reported and left out; the other lines load.
  const auto csv = write_file("people.csv", "id,name\n3,x\n4\n5,\"y,z\"\n");
  ASSERT_EQ(status(port(), "Database.read_csv", t,
                   with({{"conn_id_", "srv"},
                         {"fnames_", texts({csv})},
                         {"num_lines_read_", 0},
                         {"quotechar_", "\""},
                         {"sep_", ","},
                         {"skip_", 0}})),
            "Success!");
  EXPECT_TRUE(engine_->wait_for_output("Corrupted line: 3."));
  // Two rows from the INSERTs plus the lines "3,x" and "5,\"y,z\"" make four.
  EXPECT_EQ(nrows(t), 4);

  // A file whose header does not fit the table loads nothing.
  const auto wrong = write_file("wrong.csv", "id,other\n9,x\n");
  EXPECT_EQ(status(port(), "Database.read_csv", t,
                   with({{"conn_id_", "srv"},
                         {"fnames_", texts({wrong})},
                         {"num_lines_read_", 0},
                         {"quotechar_", "\""},
                         {"sep_", ","},
                         {"skip_", 0}})),
            "Column 2 has wrong name. Expected 'name', saw 'other'.");
  EXPECT_EQ(nrows(t), 4);

  const auto page = parse_object(answer(
      port(), "Database.get_content", t,
      with(
          {{"conn_id_", "srv"}, {"draw_", 3}, {"start_", 2}, {"length_", 5}})));
  // recordsTotal counts the table, not the page: of four rows, the page starting at 2 has two left
  // although five were asked for.
  EXPECT_EQ(page->getValue<int>("recordsTotal"), 4);
  EXPECT_EQ(page->getArray("data")->size(), 2u);

  const auto sniffed =
      answer(port(), "Database.sniff_table", t, with({{"conn_id_", "srv"}}));
  EXPECT_NE(sniffed.find("\"name\""), std::string::npos) << sniffed;

  // Id 1 came through the SQL script and id 5 through the CSV file, so this covers the semicolon
  // as well as the quoted comma.
  EXPECT_EQ(rows("SELECT " + q("name") + " FROM " + q(t) + " WHERE " + q("id") +
                     " IN (1, 5) ORDER BY " + q("id"),
                 {"name"}),
            (Rows{{"a;b"}, {"y,z"}}));

  // Copies into the project's SQLite database and back.
  ASSERT_EQ(status(port(), "Database.copy_table", "",
                   with({{"source_conn_id_", "srv"},
                         {"source_table_", t},
                         {"target_conn_id_", "default"},
                         {"target_table_", "copy"}})),
            "Success!");
  EXPECT_EQ(get_rows(port(), "default",
                     "SELECT name FROM copy WHERE id IN (1, 5) ORDER BY id;",
                     {"name"}),
            (Rows{{"a;b"}, {"y,z"}}));
  const auto back = table("back");
  // The reply is ignored on purpose: the table exists only if an earlier run left it behind.
  status(port(), "Database.drop_table", back, with({{"conn_id_", "srv"}}));
  ASSERT_EQ(status(port(), "Database.copy_table", "",
                   with({{"source_conn_id_", "default"},
                         {"source_table_", "copy"},
                         {"target_conn_id_", "srv"},
                         {"target_table_", back}})),
            "Success!");
  // All four rows have made the way to SQLite and back to the server.
  EXPECT_EQ(nrows(back), 4);

  EXPECT_EQ(
      status(port(), "Database.drop_table", t, with({{"conn_id_", "srv"}})),
      "Success!");
  EXPECT_EQ(
      status(port(), "Database.drop_table", back, with({{"conn_id_", "srv"}})),
      "Success!");
}

// Puts one column in each of the eight roles. Callers add conn_id_ and either table_name_ or
// query_.
Poco::JSON::Object::Ptr schema_cmd() {
  return with({{"categorical_", texts({"cat"})},
               {"discrete_", texts({})},
               {"join_keys_", texts({"jk"})},
               {"numerical_", texts({"num"})},
               {"targets_", texts({"tgt"})},
               {"text_", texts({"txt"})},
               {"time_stamps_", texts({"ts"})},
               {"unused_floats_", texts({"uf"})},
               {"unused_strings_", texts({"us"})},
               {"append_", false}});
}

// Every role through DataFrame.from_db, DataFrame.to_db, DataFrame.from_query
// and View.to_db: NULLs stay NULL, numbers keep every digit, 64-bit integers
// that a double cannot hold travel as text, texts keep quotes and non-ASCII
// characters.
TEST_P(ServerDatabases, FramesRoundTrip) {
  // The data goes from src to the frame df, to the table out, to the frame df2 and through a view
  // to out2. Both written tables are checked, which tells whether the first or the second half of
  // the way lost something.
  const auto src = table("src");
  const auto dbl = target_->dialect == "mysql" ? "DOUBLE" : "DOUBLE PRECISION";
  std::string create =
      "DROP TABLE IF EXISTS " + q(src) + ";\nCREATE TABLE " + q(src) + " (";
  // The INSERT statements below name no columns, so their values depend on this order.
  const std::vector<std::pair<std::string, std::string>> cols = {
      {"cat", target_->text_type},
      {"jk", target_->text_type},
      {"num", dbl},
      {"tgt", dbl},
      {"txt", target_->text_type},
      {"ts", target_->text_type},
      {"uf", dbl},
      {"us", target_->text_type}};
  for (size_t i = 0; i < cols.size(); ++i) {
    create += (i ? ", " : "") + q(cols[i].first) + " " + cols[i].second;
  }
  // -9223372036854775808 is -2^63 and fits a double exactly, so it can be in num. 9007199254740993
  // is 2^53 + 1, which a double would round to 9007199254740992, so it is in the text column us.
  create += ");\nINSERT INTO " + q(src) +
            " VALUES ('a', 'k1', -9223372036854775808, 0.30000000000000004, "
            "'\xc3\xa4\xc3\xb6 \xe2\x82\xac', '2021-01-05 10:00:00', "
            "-9007199254740992, '9007199254740993');\nINSERT INTO " +
            q(src) +
            " VALUES (NULL, NULL, NULL, 2.5, NULL, NULL, NULL, NULL);\n"
            "INSERT INTO " +
            q(src) +
            " VALUES ('\xe6\x97\xa5\xe6\x9c\xac', 'k2', -7, "
            "1.2345678901234567e-300, 'quote\"s ''and'' |bars| \\', "
            "'2021-01-06', 0.1, '-9223372036854775808');";
  // The last text ends in a backslash right before its closing quote. The script parses only if
  // the connection takes a backslash as an ordinary character and not as an escape.
  ASSERT_EQ(execute(port(), "srv", create), "Success!");

  auto cmd = schema_cmd();
  cmd->set("conn_id_", "srv");
  cmd->set("table_name_", src);
  ASSERT_EQ(status(port(), "DataFrame.from_db", "df", cmd), "Success!");
  const auto out = table("out");
  ASSERT_EQ(status(port(), "DataFrame.to_db", "df",
                   with({{"conn_id_", "srv"}, {"table_name_", out}})),
            "Success!");

  // Reads what to_db has just written, not src, so out2 has been through the engine twice.
  auto query = schema_cmd();
  query->set("conn_id_", "srv");
  query->set("query_", "SELECT * FROM " + q(out));
  ASSERT_EQ(status(port(), "DataFrame.from_query", "df2", query), "Success!");

  Poco::JSON::Object::Ptr base =
      with({{"type_", "DataFrame"}, {"name_", "df2"}});
  // Nothing is dropped, so the view must write the same rows and columns as its base.
  Poco::JSON::Object::Ptr view =
      with({{"type_", "View"}, {"base_", base}, {"dropped_", texts({})}});
  const auto out2 = table("out2");
  ASSERT_EQ(
      status(
          port(), "View.to_db", "",
          with({{"conn_id_", "srv"}, {"table_name_", out2}, {"view_", view}})),
      "Success!");

  // Naming the columns fixes the indexes used below, 0 for cat up to 7 for us, whatever order the
  // written tables have.
  const std::vector<std::string> names = {"cat", "jk", "num", "tgt",
                                          "txt", "ts", "uf",  "us"};
  std::string select = "SELECT ";
  for (size_t i = 0; i < names.size(); ++i) {
    select += (i ? ", " : "") + q(names[i]);
  }
  for (const auto& t : {out, out2}) {
    SCOPED_TRACE(t);
    // tgt is the one column without a NULL, so the order does not depend on where a server sorts
    // NULLs. The row inserted last comes first.
    const auto got =
        rows(select + " FROM " + q(t) + " ORDER BY " + q("tgt"), names);
    // Stops here on a wrong count, because the checks below index three rows.
    ASSERT_EQ(got.size(), 3u);
    // Ordered by tgt: 1.2345678901234567e-300, 0.30000000000000004, 2.5.
    EXPECT_EQ(got[0][0], "\xe6\x97\xa5\xe6\x9c\xac");
    expect_number(got[0][2], -7.0);
    expect_number(got[0][3], 1.2345678901234567e-300);
    // In the SQL text the single quotes were doubled; they must come back single, with the bars
    // and the backslash unchanged.
    EXPECT_EQ(got[0][4], "quote\"s 'and' |bars| \\");
    expect_number(got[0][6], 0.1);
    EXPECT_EQ(got[0][7], "-9223372036854775808");
    EXPECT_EQ(got[1][0], "a");
    EXPECT_EQ(got[1][1], "k1");
    expect_number(got[1][2], -9223372036854775808.0);
    expect_number(got[1][3], 0.30000000000000004);
    EXPECT_EQ(got[1][4], "\xc3\xa4\xc3\xb6 \xe2\x82\xac");
    // Compares the 19 characters up to the seconds and ignores what may follow, such as fractions.
    EXPECT_EQ(got[1][5].substr(0, 19), "2021-01-05 10:00:00");
    expect_number(got[1][6], -9007199254740992.0);
    EXPECT_EQ(got[1][7], "9007199254740993");
    // The row of NULLs is compared as a whole: none may turn into an empty text or a zero.
    EXPECT_EQ(got[2],
              (std::vector<std::string>{"NULL", "NULL", "NULL", "2.5", "NULL",
                                        "NULL", "NULL", "NULL"}));
  }
  for (const auto& t : {src, out, out2}) {
    EXPECT_EQ(
        status(port(), "Database.drop_table", t, with({{"conn_id_", "srv"}})),
        "Success!");
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerDatabases,
                         ::testing::Values("postgres", "greenplum", "mariadb",
                                           "mysql", "odbc_pg", "odbc_maria",
                                           "odbc_sqlite"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The target name becomes part of the test name, where gtest allows
                           // letters, digits and underscores; a new target has to keep to that.
                           return info.param;
                         });

// Stands outside the fixture, whose SetUp requires the connection to succeed.
TEST(ServerDatabaseErrors, AWrongPasswordIsRefusedAndNeverShown) {
  Poco::TemporaryFile file;
  const auto target = database::testing::make_target("postgres", &file);
  if (!target) {
    GTEST_SKIP() << database::testing::skip_message("postgres");
  }
  EngineProcess engine;
  Poco::JSON::Object::Ptr cmd = new Poco::JSON::Object(target->description);
  cmd->set("conn_id_", "srv");
  // Spaces and "host=x" make the password look like a further option in a key=value connection
  // string; it must still be handled as one value.
  const std::string wrong = "not the password host=x";
  const auto reply = status(engine.port(), "Database.new", "", cmd, {wrong});
  // rfind with position 0 matches at the start alone, so the reply has to begin with this text.
  EXPECT_EQ(reply.rfind("Connection to postgres failed:", 0), 0u) << reply;
  EXPECT_EQ(reply.find(wrong), std::string::npos) << reply;
  // The refused connection must not be registered, which leaves the project's own "default".
  EXPECT_EQ(answer(engine.port(), "Database.list_connections", ""),
            "[\"default\"]");
}

}  // namespace
