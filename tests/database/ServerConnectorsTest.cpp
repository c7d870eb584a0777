// One table of cases run against every connector: SQLite, PostgreSQL (as
// "postgres" and "greenplum"), MariaDB (as "mariadb" and "mysql") and ODBC
// through the PostgreSQL, MariaDB and SQLite drivers. The servers come from
// scripts/test-services/databases.sh, which hands their ports and
// credentials over in environment variables; without them the server cases
// skip.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/TemporaryFile.h>

#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "database/DatabaseParser.hpp"
#include "database/DatabaseReader.hpp"
#include "database/DatabaseSniffer.hpp"
#include "database/NullAware.hpp"
#include "database/ODBC.hpp"
#include "io/StatementMaker.hpp"
#include "database/ServerTargets.hpp"

namespace {

using database::testing::Lines;
using database::testing::Target;
using database::testing::VectorReader;

// Fixture for one connector, named by the test parameter. SetUp builds the target and connects,
// the create helpers make tables and note their names, and TearDown drops what was noted.
class ServerConnectorsTest : public ::testing::TestWithParam<std::string> {
 protected:
  // GTEST_SKIP leaves SetUp, and the test body does not run. TearDown still does, but created_ is
  // empty then, so it does not touch the null conn_.
  void SetUp() override {
    target_ = database::testing::make_target(GetParam(), &file_);
    if (!target_) {
      GTEST_SKIP() << database::testing::skip_message(GetParam());
    }
    ref_.emplace(database::DatabaseParser::parse(target_->description,
                                                 target_->password));
    // conn_ points to the connector that ref_ holds; the sniffer takes the Ref, while the cases
    // call through the pointer.
    conn_ = ref_->ptr();
    // Each case works on tables of its own name, so cases run at once.
    const std::string test =
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The parameter is part of the name because several targets can share one server. The
    // remainder keeps the hash to six digits at most. Suffixes such as "_copy" are appended to
    // this.
    prefix_ = "kt_" + GetParam() + "_" +
              std::to_string(std::hash<std::string>{}(test) % 1000000);
  }

  // Each drop has its own try block, so one that fails does not leave the remaining tables behind.
  // The failure is printed and does not fail the case.
  void TearDown() override {
    for (const auto& t : created_) {
      try {
        conn_->drop_table(t);
      } catch (const std::exception& ex) {
        std::cout << "Could not drop '" << t << "': " << ex.what() << std::endl;
      }
    }
  }

  /// A new table (dropped after the case) made by the dialect's CREATE
  /// TABLE statement.
  std::string create(const std::string& suffix,
                     const std::vector<std::string>& colnames,
                     const std::vector<transpilation::Datatype>& coltypes) {
    const auto table = prefix_ + suffix;
    // Names repeat from run to run, so a table left by an aborted run has to go before CREATE
    // TABLE.
    drop_quietly(table);
    conn_->execute(io::StatementMaker::make_statement(
        table, conn_->dialect(), conn_->describe(), colnames, coltypes));
    // Noted only once the statement has succeeded, so TearDown does not try to drop a table that
    // was never made.
    created_.push_back(table);
    return table;
  }

  /// A new table made by a CREATE TABLE text in which {t} stands for the
  /// quoted table name.
  std::string create_sql(const std::string& suffix, std::string sql) {
    const auto table = prefix_ + suffix;
    drop_quietly(table);
    // Only the first {t} is replaced. The text must contain one: without it find gives npos and
    // replace throws std::out_of_range.
    const auto pos = sql.find("{t}");
    sql.replace(pos, 3, target_->quote(table));
    conn_->execute(sql);
    created_.push_back(table);
    return table;
  }

  void drop_quietly(const std::string& table) {
    try {
      conn_->drop_table(table);
    } catch (const std::exception& ex) {
      // Most often the table is not there: that is what we want.
      (void)ex;
    }
  }

  Lines all(const std::string& table) {
    const auto colnames = conn_->get_colnames(table);
    auto it = conn_->select(colnames, table, "");
    Lines out;
    while (!it->end()) {
      std::vector<std::string> row;
      for (size_t i = 0; i < colnames.size(); ++i) {
        row.push_back(it->get_string());
      }
      out.push_back(row);
    }
    return out;
  }

  // Declared before ref_ and conn_ and therefore destroyed after them: the connector is released
  // before Poco deletes the file.
  Poco::TemporaryFile file_;
  std::optional<Target> target_;
  std::optional<fct::Ref<database::Connector>> ref_;
  std::shared_ptr<database::Connector> conn_;
  std::string prefix_;
  // Tables that TearDown has to drop. A case that drops its table itself must take the name out.
  std::vector<std::string> created_;
};

// The whole description is searched as text, so the password is found under whatever key it
// appears. An empty password has to be left out, since find would report it at position 0 of any
// text.
TEST_P(ServerConnectorsTest, DescribeLeavesOutThePassword) {
  const auto d = conn_->describe();
  std::ostringstream text;
  d.stringify(text);
  EXPECT_EQ(d.getValue<std::string>("dialect"), target_->dialect);
  if (!target_->password.empty()) {
    EXPECT_EQ(text.str().find(target_->password), std::string::npos)
        << text.str();
  }
}

// The statements are parted by a line feed or by blanks, and the last has no separator behind it.
// A count of 3 shows that none was dropped or run twice.
TEST_P(ServerConnectorsTest, ExecuteRunsEveryStatementOfAScript) {
  const auto t = create("_script", {"a"}, {transpilation::Datatype::integer});
  const auto q = target_->quote(t);
  conn_->execute("INSERT INTO " + q + " VALUES (1);\nINSERT INTO " + q +
                 " VALUES (2);  INSERT INTO " + q + " VALUES (3)");
  EXPECT_EQ(conn_->get_nrows(t), 3);
}

TEST_P(ServerConnectorsTest, TablesAreListedPagedSniffedAndDropped) {
  const auto t = create("_pages", {"id", "x", "name"},
                        {transpilation::Datatype::integer,
                         transpilation::Datatype::double_precision,
                         transpilation::Datatype::string});
  // The second row has two fields for three columns. It is reported and left out while the load
  // goes on, so four rows arrive, with the ids 1, 3, 4 and 5.
  VectorReader reader({"id", "x", "name"}, {{"1", "0.5", "a"},
                                            {"2", "1.5"},  // short
                                            {"3", "2.5", "c"},
                                            {"4", "3.5", "d"},
                                            {"5", "4.5", "e"}});
  // The report goes to standard output, so the capture has to enclose the load.
  testing::internal::CaptureStdout();
  conn_->read(t, 0, &reader);
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Corrupted line: 2. Expected 3 fields, saw 2."),
            std::string::npos)
      << out;

  EXPECT_EQ(conn_->get_nrows(t), 4);
  EXPECT_EQ(conn_->get_colnames(t),
            (std::vector<std::string>{"id", "x", "name"}));

  const auto tables = conn_->list_tables();
  bool listed = false;
  for (const auto& name : tables) {
    // Only the end of the listed name is compared, so a name with a schema in front, such as
    // public.kt_x for kt_x, matches as well.
    listed = listed || (name.size() >= t.size() &&
                        name.compare(name.size() - t.size(), t.size(), t) == 0);
  }
  EXPECT_TRUE(listed) << t;

  // Rows in load order: the second page holds the 3rd and the 4th row.
  const auto page = conn_->get_content(t, 7, 2, 2);
  EXPECT_EQ(page.getValue<int>("draw"), 7);
  EXPECT_EQ(page.getValue<int>("recordsTotal"), 4);
  const auto data = page.getArray("data");
  ASSERT_EQ(data->size(), 2u);
  // The set shows that the page holds two different rows; it does not ask for particular ids.
  const auto ids =
      std::set<std::string>{data->getArray(0)->getElement<std::string>(0),
                            data->getArray(1)->getElement<std::string>(0)};
  EXPECT_EQ(ids.size(), 2u);
  // Start 3 of four rows leaves one row, although ten are asked for. Start 4 is already past the
  // last row and must throw, as must a negative length.
  EXPECT_EQ(conn_->get_content(t, 1, 3, 10).getArray("data")->size(), 1u);
  EXPECT_THROW(conn_->get_content(t, 1, 4, 1), std::runtime_error);
  EXPECT_THROW(conn_->get_content(t, 1, 0, -1), std::runtime_error);

  const auto sniffed = database::DatabaseSniffer::sniff(
      *ref_, "python", Poco::JSON::Object(), t, t);
  EXPECT_NE(sniffed.find("\"name\""), std::string::npos) << sniffed;
  EXPECT_NE(sniffed.find("\"x\""), std::string::npos) << sniffed;

  conn_->drop_table(t);
  // The table is gone already; with its name still noted, TearDown would try to drop it again.
  // Counting its rows must now fail, with whatever exception the connector uses.
  created_.clear();
  EXPECT_ANY_THROW(conn_->get_nrows(t));
}

// Names are compared by position, counted from 1. The check has to come before the first insert,
// which the row count of 0 at the end confirms. The text of the message is the same for every
// connector.
TEST_P(ServerConnectorsTest, AWrongHeaderLoadsNothing) {
  const auto t = create(
      "_header", {"a", "b"},
      {transpilation::Datatype::integer, transpilation::Datatype::string});
  VectorReader reader({"a", "c"}, {{"1", "x"}});
  try {
    conn_->read(t, 0, &reader);
    FAIL() << "The header was accepted.";
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "Column 2 has wrong name. Expected 'b', saw 'c'.");
  }
  EXPECT_EQ(conn_->get_nrows(t), 0);
}

// Values that are easily lost: NULLs, integers beyond 53 bits, doubles that
// need 17 digits, non-ASCII text, quotes and backslashes, and names that hold
// the dialect's own quote character.
TEST_P(ServerConnectorsTest, ValuesAndNamesSurviveALoad) {
  const auto q = target_->quote_char;
  const auto odd_column = std::string("c") + q + "x";
  // The table name gets the quote character only if it is a double quote or a backtick, as in
  // _v`q. The column name holds it in every case.
  const auto t = create_sql(
      std::string("_v") + (q == '"' || q == '`' ? std::string(1, q) : "") + "q",
      "CREATE TABLE {t} (" + target_->quote("i") + " BIGINT, " +
          target_->quote("d") + " DOUBLE PRECISION, " +
          target_->quote(odd_column) + " " + target_->text_type + ");");
  // The empty text at the end must come back as an empty string and not as NULL, which the
  // has_value check below tells apart.
  const std::vector<std::string> texts = {"Grüße – 東京 🎉", "it's \"quoted\"",
                                          "back\\slash\\", "a;b,c|d", ""};
  // 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992. The next two
  // integers are the smallest and the largest of 64 bits.
  Lines lines = {{"9007199254740993", "0.30000000000000004", texts[0]},
                 {"-9223372036854775808", "1.2345678901234567e-300", texts[1]},
                 {"9223372036854775807", "-2.5", texts[2]},
                 {"0", "123456789.12345678", texts[3]},
                 {"7", "1", texts[4]}};
  // The mask needs one entry per field of lines, in the same order. Only the row added last is
  // marked, and its fields must come back as real NULLs.
  std::vector<std::vector<bool>> nulls(lines.size(), {false, false, false});
  lines.push_back({"NULL", "NULL", "NULL"});
  nulls.push_back({true, true, true});
  database::testing::NullVectorReader reader({"i", "d", odd_column}, lines,
                                             nulls);
  conn_->read(t, 0, &reader);

  auto it = conn_->select({"i", "d", odd_column}, t, "");
  EXPECT_EQ(it->colnames(), (std::vector<std::string>{"i", "d", odd_column}));
  // The select names no order, so rows are looked up by the text of column i, with "NULL" as the
  // key of the NULL row. Rows are counted separately, because equal keys would merge in the map.
  std::map<std::string, std::pair<double, std::optional<std::string>>> got;
  size_t rows = 0;
  while (!it->end()) {
    // Each get call takes the next field of the row, so the calls must follow the column order,
    // and end is asked only between rows.
    const auto i = it->get_optional_string();
    const auto d = it->get_double();
    const auto s = it->get_optional_string();
    got[i ? *i : "NULL"] = {d, s};
    ++rows;
  }
  ASSERT_EQ(rows, lines.size());
  // The bound stops before the last row, the one of NULLs, which is checked after the loop.
  for (size_t r = 0; r + 1 < lines.size(); ++r) {
    ASSERT_EQ(got.count(lines[r][0]), 1u) << lines[r][0];
    const auto& [d, s] = got[lines[r][0]];
    if (target_->reads_doubles_rounded) {
      // The tolerance is relative: for 123456789.12345678 it allows about 1.2e-6. Other targets
      // must return the very same double.
      EXPECT_NEAR(d, std::stod(lines[r][1]), 1e-14 * std::abs(d));
    } else {
      EXPECT_EQ(d, std::stod(lines[r][1])) << lines[r][1];
    }
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, lines[r][2]);
  }
  // A NULL read as a double arrives as NaN. NaN equals nothing, itself included, so EXPECT_EQ
  // would not do here.
  EXPECT_TRUE(std::isnan(got["NULL"].first));
  EXPECT_FALSE(got["NULL"].second.has_value());

  // The server's own client sees the same values, every digit included.
  for (size_t r = 0; r + 1 < lines.size(); ++r) {
    // client_double is an expression with {} in the place of the column. The answers are compared
    // as numbers, because a client may write the same double differently. If client_query returns
    // nothing, the check is left out.
    auto shown = target_->client_double;
    shown.replace(shown.find("{}"), 2, target_->quote("d"));
    const auto check = target_->client_query(
        "SELECT " + shown + " FROM " + target_->quote(t) + " WHERE " +
        target_->quote("i") + " = " + lines[r][0]);
    if (check) {
      EXPECT_EQ(std::stod(*check), std::stod(lines[r][1])) << *check;
    }
  }
  if (const auto check = target_->client_query(
          "SELECT " + target_->quote(odd_column) + " FROM " +
          target_->quote(t) + " WHERE " + target_->quote("i") +
          " = -9223372036854775808")) {
    // The client ends its answer with a line feed, which is not part of the stored text.
    EXPECT_EQ(*check, texts[1] + "\n");
  }
}

// Every connector's tables copy into every other's.
TEST_P(ServerConnectorsTest, TablesCopyToEveryOtherConnector) {
  const auto t = create_sql(
      "_copy", "CREATE TABLE {t} (" + target_->quote("n") + " BIGINT, " +
                   target_->quote("s") + " " + target_->text_type + ");");
  VectorReader reader({"n", "s"}, {{"2147483647", "ä'\"\\"}, {"-1", "plain"}});
  conn_->read(t, 0, &reader);

  for (const auto& other : database::testing::all_targets()) {
    Poco::TemporaryFile file;
    const auto target = database::testing::make_target(other, &file);
    // Targets without a server are passed over, and so is the connector under test.
    if (!target || other == GetParam()) {
      continue;
    }
    SCOPED_TRACE(other);
    const auto dest =
        database::DatabaseParser::parse(target->description, target->password);
    // The name holds both the source's prefix and the target's name, so cases that copy into the
    // same server at once do not meet.
    const auto copy = prefix_ + "_to_" + other;
    try {
      dest->drop_table(copy);
    } catch (const std::exception& ex) {
      (void)ex;  // not there
    }
    // The sniffer reads the columns of the source table and writes the CREATE TABLE statement in
    // the dialect of the destination, where it is then run.
    dest->execute(database::DatabaseSniffer::sniff(*ref_, dest->dialect(),
                                                   dest->describe(), t, copy));
    database::DatabaseReader rows(conn_->select({"n", "s"}, t, ""));
    dest->read(copy, 0, &rows);
    std::set<std::pair<std::string, std::string>> got;
    {
      // The inner block ends the iterator before the drop, so no open result can hold the table.
      auto it = dest->select({"n", "s"}, copy, "");
      while (!it->end()) {
        const auto n = it->get_string();
        got.insert({n, it->get_string()});
      }
    }
    // TearDown does not know this table, as it lives behind another connector. It is dropped
    // before the comparison, so a mismatch leaves nothing behind.
    dest->drop_table(copy);
    EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{
                       {"2147483647", "ä'\"\\"}, {"-1", "plain"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Connectors, ServerConnectorsTest,
                         ::testing::ValuesIn(database::testing::all_targets()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // wants each name once, so target names have to keep to that.
                           return info.param;
                         });

}  // namespace

namespace {

using database::testing::env;
using database::testing::make_target;

/// The connector of a target, or nothing (the case skips) without its
/// server.
std::shared_ptr<database::Connector> connect(const std::string& name,
                                             Poco::TemporaryFile* file) {
  // The file belongs to the caller and must outlive the connector, since Poco deletes it along
  // with its object.
  const auto target = make_target(name, file);
  if (!target) {
    return nullptr;
  }
  return database::DatabaseParser::parse(target->description, target->password)
      .ptr();
}

// Three characters are refused while the description is parsed, so this half runs before the skip
// and needs no driver. The second half opens the SQLite data source once for each accepted length.
TEST(ODBCConnector, EscapeCharsHoldAtMostTwoCharacters) {
  Poco::JSON::Object d;
  d.set("db_", "odbc");
  d.set("time_formats_", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
  d.set("double_precision_", "DOUBLE");
  d.set("integer_", "INT");
  d.set("text_", "TEXT");
  d.set("server_name_", "kelto_sqlite");
  d.set("user_", "");
  d.set("escape_chars_", "abc");
  try {
    database::DatabaseParser::parse(d, "pw");
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "escape_chars cannot contain more than two characters.");
  }
  if (env("ODBCINI").empty()) {
    GTEST_SKIP() << database::testing::skip_message("odbc_sqlite");
  }
  struct Case {
    std::string chars;
    std::string described;
    std::string table;
  };
  // No character means no quoting and is described as two blanks; one serves on both sides; two
  // are the opening and the closing one. The name is split at the dot and each part quoted. A
  // closing character inside a part is doubled, so t]x becomes [t]]x] but stays `t]x` between
  // backticks.
  for (const auto& c : std::vector<Case>{{"", "  ", "s.t]x"},
                                         {"`", "``", "`s`.`t]x`"},
                                         {"[]", "[]", "[s].[t]]x]"}}) {
    d.set("escape_chars_", c.chars);
    const auto conn = database::DatabaseParser::parse(d, "pw");
    EXPECT_EQ(conn->describe().getValue<std::string>("escape_chars"),
              c.described);
    const auto* odbc = dynamic_cast<const database::ODBC*>(conn.get());
    // ASSERT ends the test here, before a failed cast would be followed as a null pointer.
    ASSERT_NE(odbc, nullptr);
    EXPECT_EQ(odbc->escape_table("s.t]x"), c.table);
  }
}

class ODBCDrivers : public ::testing::TestWithParam<std::string> {};

TEST_P(ODBCDrivers, LongTextsArriveWholeAndLiteralsSplitNothing) {
  Poco::TemporaryFile file;
  const auto conn = connect(GetParam(), &file);
  if (!conn) {
    GTEST_SKIP() << database::testing::skip_message(GetParam());
  }
  // connect returns only the connector, so the target is made once more for its quoting and its
  // text type. It can be dereferenced because connect has just found it.
  const auto target = *make_target(GetParam(), &file);
  const auto t = "kt_long_" + GetParam();
  const auto q = target.quote(t);
  try {
    conn->drop_table(t);
  } catch (const std::exception& ex) {
    (void)ex;  // not there
  }
  // A split at the semicolons inside 'a;b' or 'c'';d' would cut a literal in two and break the
  // script. The comment stands before the second INSERT and must not swallow it.
  conn->execute("CREATE TABLE " + q + " (" + target.quote("s") + " " +
                target.text_type + ");\nINSERT INTO " + q +
                " VALUES ('a;b'); -- a comment\nINSERT INTO " + q +
                " VALUES ('c'';d');");
  std::string long_text;
  // The size counts bytes, and é takes two of them in UTF-8. The running number makes each piece
  // different, so a part that is lost, repeated or cut inside a character shows in the comparison.
  for (int i = 0; long_text.size() < 5000; ++i) {
    long_text += "é" + std::to_string(i) + ";";
  }
  database::testing::VectorReader reader({"s"}, {{long_text}});
  conn->read(t, 0, &reader);

  std::set<std::string> got;
  {
    auto it = conn->select({"s"}, t, "");
    while (!it->end()) {
      got.insert(it->get_string());
    }
  }
  conn->drop_table(t);
  EXPECT_EQ(got, (std::set<std::string>{"a;b", "c';d", long_text}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, ODBCDrivers,
                         ::testing::Values("odbc_pg", "odbc_maria",
                                           "odbc_sqlite"));

TEST(PostgresConnector, AWrongPasswordIsRefusedWithoutShowingIt) {
  Poco::TemporaryFile file;
  auto target = make_target("postgres", &file);
  if (!target) {
    GTEST_SKIP() << database::testing::skip_message("postgres");
  }
  // The text looks like a second setting of a PostgreSQL connection string. If it were not passed
  // as one value, the host would change and the error would not be about authentication.
  const std::string wrong = "wrong secret host=elsewhere";
  try {
    database::DatabaseParser::parse(target->description, wrong);
    FAIL() << "A wrong password was accepted.";
  } catch (const std::runtime_error& ex) {
    const std::string msg = ex.what();
    // rfind with position 0 matches only at the start of the message, so this is a prefix check.
    EXPECT_EQ(msg.rfind("Connection to postgres failed:", 0), 0u) << msg;
    EXPECT_NE(msg.find("password authentication failed"), std::string::npos)
        << msg;
    EXPECT_EQ(msg.find(wrong), std::string::npos) << msg;
  }
}

TEST(PostgresConnector, PasswordsWithBlanksAndKeywordsWork) {
  Poco::TemporaryFile file;
  auto target = make_target("postgres", &file);
  if (!target || env("KELTO_TEST_PG_ODD_USER").empty()) {
    GTEST_SKIP() << database::testing::skip_message("postgres");
  }
  target->description.set("user_", env("KELTO_TEST_PG_ODD_USER"));
  const auto password = env("KELTO_TEST_PG_ODD_PASSWORD");
  // These two make sure that the configured password really holds a blank and a keyword; with a
  // plain one the test would pass without showing anything.
  ASSERT_NE(password.find("host="), std::string::npos);
  ASSERT_NE(password.find(' '), std::string::npos);
  const auto conn =
      database::DatabaseParser::parse(target->description, password);
  auto it = conn->select("SELECT current_user, 42");
  EXPECT_EQ(it->get_string(), env("KELTO_TEST_PG_ODD_USER"));
  EXPECT_EQ(it->get_int(), 42);
  std::ostringstream described;
  conn->describe().stringify(described);
  EXPECT_EQ(described.str().find(password), std::string::npos);
  // The user name stays visible in the description; only the password is left out.
  EXPECT_NE(described.str().find("user=" + env("KELTO_TEST_PG_ODD_USER")),
            std::string::npos)
      << described.str();
}

TEST(PostgresConnector, PagesOfLargeResultsComeInChunks) {
  Poco::TemporaryFile file;
  const auto conn = connect("postgres", &file);
  if (!conn) {
    GTEST_SKIP() << database::testing::skip_message("postgres");
  }
  // Exactly one chunk, then the end.
  auto it = conn->select(
      "SELECT g, g::bigint * 4294967296 FROM "
      "generate_series(1, 10000) g");
  std::int64_t sum = 0;
  std::string last;
  while (!it->end()) {
    sum += it->get_int();
    last = it->get_string();
  }
  // The sum is 10000 * 10001 / 2, so a row lost or read twice would change it. The last text is
  // 10000 * 4294967296, beyond 32 bits. A read after the end must throw.
  EXPECT_EQ(sum, 50005000);
  EXPECT_EQ(last, "42949672960000");
  EXPECT_THROW(it->get_string(), std::runtime_error);
}

TEST(MariaDBConnector, LoadsKeepQuotesAndBackslashesUnderAnyMode) {
  Poco::TemporaryFile file;
  const auto conn = connect("mariadb", &file);
  if (!conn) {
    GTEST_SKIP() << database::testing::skip_message("mariadb");
  }
  {
    auto it = conn->select("SELECT @@GLOBAL.sql_mode");
    const auto mode = it->get_string();
    // The server has to run with both modes, or the test shows nothing. Under ANSI_QUOTES double
    // quotes enclose names, and under NO_BACKSLASH_ESCAPES a backslash is an ordinary character,
    // so one added as an escape would end up in the data.
    EXPECT_NE(mode.find("ANSI_QUOTES"), std::string::npos) << mode;
    EXPECT_NE(mode.find("NO_BACKSLASH_ESCAPES"), std::string::npos) << mode;
  }
  const std::string t = "kt_modes";
  conn->execute(
      "DROP TABLE IF EXISTS `kt_modes`; CREATE TABLE `kt_modes` "
      "(`s` TEXT);");
  // In "a\\nb" a backslash is followed by the letter n; it must not turn into a line feed. The
  // last text is two backslashes, a double quote and a single quote.
  const std::vector<std::string> texts = {"\\",  "'",     "\"",
                                          "\\'", "a\\nb", "\\\\\"'"};
  database::testing::Lines lines;
  for (const auto& s : texts) {
    lines.push_back({s});
  }
  database::testing::VectorReader reader({"s"}, lines);
  conn->read(t, 0, &reader);
  std::set<std::string> got;
  {
    auto it = conn->select({"s"}, t, "");
    while (!it->end()) {
      got.insert(it->get_string());
    }
  }
  conn->drop_table(t);
  EXPECT_EQ(got, std::set<std::string>(texts.begin(), texts.end()));
}

TEST(MariaDBConnector, ManyRowsCommitInSeveralTransactions) {
  Poco::TemporaryFile file;
  const auto conn = connect("mariadb", &file);
  if (!conn) {
    GTEST_SKIP() << database::testing::skip_message("mariadb");
  }
  conn->execute(
      "DROP TABLE IF EXISTS `kt_many`; CREATE TABLE `kt_many` "
      "(`n` BIGINT, `x` DOUBLE);");
  database::testing::Lines lines;
  for (int i = 0; i < 100001; ++i) {
    lines.push_back({std::to_string(i), std::to_string(i) + ".5"});
  }
  database::testing::VectorReader reader({"n", "x"}, lines);
  conn->read("kt_many", 0, &reader);
  EXPECT_EQ(conn->get_nrows("kt_many"), 100001);
  auto it = conn->select("SELECT SUM(`n`), SUM(`x`) FROM `kt_many`");
  EXPECT_EQ(it->get_string(), "5000050000");
  // The numbers 0 to 100000 add up to 100000 * 100001 / 2 = 5000050000, and the 100001 halves add
  // 50000.5. Doubles hold these sums exactly, so no tolerance is needed.
  EXPECT_EQ(it->get_double(), 5000050000.0 + 50000.5);
  conn->drop_table("kt_many");
}

}  // namespace
