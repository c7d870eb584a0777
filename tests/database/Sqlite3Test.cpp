// Tests of src/database/Sqlite3.hpp: describe and empty file; read binds by
// column type; read skips and checks names.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "database/DatabaseParser.hpp"
#include "database/DatabaseReader.hpp"
#include "database/DatabaseSniffer.hpp"
#include "database/Sqlite3.hpp"

namespace {

using database::Sqlite3;
using Lines = std::vector<std::vector<std::string>>;

/// Lines from memory.
class VectorReader : public io::Reader {
 public:
  VectorReader(std::vector<std::string> colnames, Lines lines)
      : colnames_(std::move(colnames)), lines_(std::move(lines)) {}
  std::vector<std::string> colnames() override { return colnames_; }
  bool eof() const override { return pos_ >= lines_.size(); }
  // Each call uses up one line, so a reader serves one load; every further load in these tests
  // gets a reader of its own. Past the end it returns an empty line instead of reading out of
  // range.
  std::vector<std::string> next_line() override {
    return pos_ < lines_.size() ? lines_[pos_++] : std::vector<std::string>();
  }
  char quotechar() const override { return '"'; }
  char sep() const override { return ','; }

 private:
  std::vector<std::string> colnames_;
  Lines lines_;
  size_t pos_ = 0;
};

class Sqlite3Test : public ::testing::Test {
 protected:
  // The single time format has no zone. IteratorConversions depends on it: a text in this format
  // is read as UTC.
  void SetUp() override {
    conn_ = std::make_shared<Sqlite3>(
        file_.path(), std::vector<std::string>{"%Y-%m-%d %H:%M:%S"});
  }

  // Collects a whole result as text. The iterator hands out single values, row by row, so the
  // inner loop takes exactly one value per column before end() is asked again. NULL comes back as
  // the text "NULL", which is why tests that must tell the two apart also select typeof().
  Lines all(const std::string& sql) {
    Lines out;
    auto it = conn_->select(sql);
    const auto n = it->colnames().size();
    while (!it->end()) {
      std::vector<std::string> row;
      for (size_t i = 0; i < n; ++i) {
        row.push_back(it->get_string());
      }
      out.push_back(row);
    }
    return out;
  }

  // Must stay declared before conn_: members are destroyed in reverse order, so the fixture gives
  // up its connection before the temporary file is deleted.
  Poco::TemporaryFile file_;
  std::shared_ptr<Sqlite3> conn_;
};

TEST_F(Sqlite3Test, DescribeAndEmptyFile) {
  const auto d = conn_->describe();
  EXPECT_EQ(d.getValue<std::string>("dialect"), "sqlite3");
  EXPECT_EQ(d.getValue<std::string>("name"), file_.path());
  EXPECT_TRUE(conn_->list_tables().empty());
}

TEST_F(Sqlite3Test, ReadBindsByColumnType) {
  conn_->execute("CREATE TABLE t (a INTEGER, b REAL, c TEXT);");
  // Each line aims at a conversion. " 42 " is trimmed to 42, while "1.0" is no integer and becomes
  // NULL. In the REAL column "" and "abc" become NULL and "true" becomes 1, but "" stays an empty
  // text in column c. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it survives
  // only if integers are not parsed through a double.
  VectorReader reader({"a", "b", "c"},
                      {{" 42 ", "", "NULL"},
                       {"1.0", "abc", ""},
                       {"3", "true", "x"},
                       {"9007199254740993", "0.1", "\xc3\xa4\xe2\x82\xac"},
                       {},
                       {"1", "2"}});
  testing::internal::CaptureStdout();
  conn_->read("t", 0, &reader);
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Corrupted line: 6. Expected 3 fields, saw 2.\n");
  EXPECT_EQ(
      all("SELECT a, typeof(b), b, c FROM t;"),
      (Lines{{"42", "null", "NULL", "NULL"},
             {"NULL", "null", "NULL", ""},
             {"3", "real", "1", "x"},
             {"9007199254740993", "real", "0.1", "\xc3\xa4\xe2\x82\xac"}}));
}

TEST_F(Sqlite3Test, ReadSkipsAndChecksNames) {
  conn_->execute("CREATE TABLE t (a INTEGER, b REAL, c TEXT);");
  VectorReader skip(
      {"a", "b", "c"},
      {{"s"}, {"s"}, {"1", "1", "1"}, {"2", "2"}, {"3", "3", "3"}});
  testing::internal::CaptureStdout();
  conn_->read("t", 2, &skip);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Corrupted line: 4. Expected 3 fields, saw 2.\n");
  EXPECT_EQ(conn_->get_nrows("t"), 2);

  // The names are compared by position, not as a set: the same three columns in another order are
  // refused. Positions in the message start at 1.
  VectorReader wrong({"a", "c", "b"}, {{"1", "1", "1"}});
  try {
    conn_->read("t", 0, &wrong);
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "Column 2 has wrong name. Expected 'b', saw 'c'.");
  }
  VectorReader count({"a"}, {});
  try {
    conn_->read("t", 0, &count);
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "Wrong number of columns. Expected 3, saw 1.");
  }
  // Both refused loads left the table as it was; the row {"1", "1", "1"} under the wrong header
  // was not stored.
  EXPECT_EQ(conn_->get_nrows("t"), 2);
}

TEST_F(Sqlite3Test, FailingLoadRollsBack) {
  conn_->execute("CREATE TABLE t (a INTEGER NOT NULL);");
  VectorReader ok({"a"}, {{"1"}});
  conn_->read("t", 0, &ok);
  // "x" is no integer and is bound as NULL, which the NOT NULL column rejects. By then 2 and 3
  // have been inserted, so the check below shows that the whole load is undone and not just the
  // failing line.
  VectorReader bad({"a"}, {{"2"}, {"3"}, {"x"}, {"4"}});
  EXPECT_THROW(conn_->read("t", 0, &bad), std::runtime_error);
  EXPECT_EQ(all("SELECT a FROM t;"), (Lines{{"1"}}));
  // The connection is usable afterwards and not inside a transaction.
  conn_->execute("INSERT INTO t VALUES (5);");
  // The rows are 1 from the first load and the 5 just inserted.
  EXPECT_EQ(conn_->get_nrows("t"), 2);
}

TEST_F(Sqlite3Test, IteratorConversions) {
  conn_->execute(
      "CREATE TABLE t (i INTEGER, r REAL, s TEXT);"
      "INSERT INTO t VALUES (NULL, NULL, NULL);"
      "INSERT INTO t VALUES (0, 0.0, '2021-01-05 10:00:00');"
      "INSERT INTO t VALUES (7, 0.30000000000000004, '3abc');");
  // Each getter below moves on to the next value, across row borders, so the order of the calls
  // matters: three calls per row, with the getter chosen for the conversion under test and not for
  // the column's type.
  auto it = conn_->select({"i", "r", "s"}, "t", "");
  // For a NULL, get_int() gives 0, as an integer has no NaN; the two floating-point getters give
  // NaN. A caller of get_int() cannot tell NULL from a stored 0.
  EXPECT_EQ(it->get_int(), 0);
  EXPECT_TRUE(std::isnan(it->get_double()));
  EXPECT_TRUE(std::isnan(it->get_time_stamp()));
  EXPECT_EQ(it->get_string(), "0");
  EXPECT_EQ(it->get_double(), 0.0);
  // 2021-01-05 10:00:00 UTC in seconds since 1970: 1609459200 for the start of 2021, plus 4 days
  // (345600) and 10 hours (36000).
  EXPECT_EQ(it->get_time_stamp(), 1609840800.0);
  EXPECT_EQ(it->get_double(), 7.0);
  // This double differs from 0.3 only in its 17th digit, so a conversion to text with fewer digits
  // would lose it.
  EXPECT_EQ(it->get_string(), "0.30000000000000004");
  EXPECT_TRUE(std::isnan(it->get_double()));  // "3abc" is no number
  EXPECT_TRUE(it->end());
  try {
    it->get_string();
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()), "End of table!");
  }
}

TEST_F(Sqlite3Test, EmptyResultEndsAtOnce) {
  conn_->execute("CREATE TABLE t (a TEXT);");
  auto it = conn_->select({"a"}, "t", "");
  EXPECT_TRUE(it->end());
  EXPECT_EQ(it->colnames(), std::vector<std::string>{"a"});
}

TEST_F(Sqlite3Test, ColtypesAndSniff) {
  conn_->execute(
      "CREATE TABLE t (a REAL, b real, c DOUBLE, d INTEGER, e TEXT, f);");
  const auto names = conn_->get_colnames("t");
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  using transpilation::Datatype;
  // REAL is recognised in either case, but DOUBLE is treated as a string, and so is column f,
  // which was declared without a type.
  EXPECT_EQ(conn_->get_coltypes("t", names),
            (std::vector<Datatype>{Datatype::double_precision,
                                   Datatype::double_precision, Datatype::string,
                                   Datatype::integer, Datatype::string,
                                   Datatype::string}));
  // The sniffer gets its own connection to the same file, because it takes an fct::Ref while the
  // fixture holds a shared_ptr. For "python" the integer column d is listed together with the
  // floats.
  EXPECT_EQ(
      database::DatabaseSniffer::sniff(
          fct::Ref<Sqlite3>::make(file_.path(), std::vector<std::string>()),
          "python", Poco::JSON::Object(), "t", "t"),
      "{\"unused_float\":[\"a\",\"b\",\"d\"],\"unused_string\":[\"c\","
      "\"e\",\"f\"]}");
  EXPECT_THROW(conn_->get_colnames("missing"), std::runtime_error);
}

TEST_F(Sqlite3Test, ContentPagesByPosition) {
  conn_->execute("CREATE TABLE t (a INTEGER);");
  Lines lines;
  for (int i = 1; i <= 15; ++i) {
    lines.push_back({std::to_string(i)});
  }
  VectorReader reader({"a"}, lines);
  conn_->read("t", 0, &reader);
  // Now 13 rows are left, with the values 3 to 15, and position and rowid no longer agree. A page
  // selected by rowid would begin at a different row than one selected by position.
  conn_->execute("DELETE FROM t WHERE a <= 2;");  // rowids now start at 3

  // The arguments after the table are draw, start and length. Draw is handed back unchanged. Start
  // counts from 0, so 10 is the eleventh remaining row, with the value 13; only 3 of the 10
  // requested rows exist.
  auto page = conn_->get_content("t", 7, 10, 10);
  EXPECT_EQ(page.getValue<int>("draw"), 7);
  EXPECT_EQ(page.getValue<int>("recordsTotal"), 13);
  EXPECT_EQ(page.getValue<int>("recordsFiltered"), 13);
  const auto data = page.getArray("data");
  ASSERT_EQ(data->size(), 3u);
  EXPECT_EQ(data->getArray(0)->getElement<std::string>(0), "13");
  EXPECT_EQ(data->getArray(2)->getElement<std::string>(0), "15");

  // Each pair is start and length. The last case is the boundary: with 13 rows the highest valid
  // start is 12.
  const std::vector<std::pair<std::pair<int, int>, std::string>> errors = {
      {{0, -1}, "length must be positive!"},
      {{-1, 5}, "start must be positive!"},
      {{13, 5}, "start must be smaller than number of rows!"}};
  for (const auto& [args, msg] : errors) {
    try {
      conn_->get_content("t", 1, args.first, args.second);
      FAIL() << msg;
    } catch (const std::exception& ex) {
      EXPECT_EQ(std::string(ex.what()), msg);
    }
  }

  conn_->execute("CREATE TABLE e (x TEXT);");
  // For a table without rows the limits are not enforced: the same negative start and length that
  // raise errors above give an empty page here.
  const auto empty = conn_->get_content("e", 3, -1, -1);
  EXPECT_EQ(empty.getValue<int>("recordsTotal"), 0);
  EXPECT_EQ(empty.getArray("data")->size(), 0u);
}

TEST_F(Sqlite3Test, WithoutRowidTablePages) {
  // Such a table has no rowid column at all, so paging must not refer to one. Start 1 leaves out
  // 'a' and returns the other two rows.
  conn_->execute(
      "CREATE TABLE w (k TEXT PRIMARY KEY, v REAL) WITHOUT ROWID;"
      "INSERT INTO w VALUES ('a', 1), ('b', 2), ('c', 3);");
  const auto page = conn_->get_content("w", 1, 1, 5);
  EXPECT_EQ(page.getArray("data")->size(), 2u);
}

TEST_F(Sqlite3Test, QuotedNamesCannotInject) {
  // The name contains a double quote, a single quote and a complete DROP statement. Inside a
  // quoted SQL identifier the double quote has to be doubled, as in the CREATE TABLE below; the
  // connector is given the plain name and must do this itself. If it failed to, table x could
  // vanish, which the list_tables() checks would show.
  const std::string table = "we\"ird'; DROP TABLE x; --";
  conn_->execute("CREATE TABLE x (a TEXT);");
  conn_->execute(
      "CREATE TABLE \"we\"\"ird'; DROP TABLE x; --\" (\"c\"\"1\" TEXT);");
  VectorReader reader({"c\"1"}, {{"v"}});
  conn_->read(table, 0, &reader);
  EXPECT_EQ(conn_->get_colnames(table), std::vector<std::string>{"c\"1"});
  EXPECT_EQ(conn_->get_nrows(table), 1);
  EXPECT_EQ(conn_->list_tables(), (std::vector<std::string>{table, "x"}));
  conn_->drop_table(table);
  EXPECT_EQ(conn_->list_tables(), (std::vector<std::string>{"x"}));
}

TEST_F(Sqlite3Test, ListTablesSorted) {
  conn_->execute(
      "CREATE TABLE a (x); CREATE TABLE B (x); CREATE TABLE ab (x);");
  // The order is by byte value, so the capital B (0x42) comes before a (0x61).
  EXPECT_EQ(conn_->list_tables(), (std::vector<std::string>{"B", "a", "ab"}));
}

TEST_F(Sqlite3Test, ExecuteWaitsForOpenIterators) {
  conn_->execute("CREATE TABLE t (a);");
  // The iterator holds a lock on the connection for as long as it lives. execute() waits for that
  // lock for a limited time and then throws, so a forgotten iterator blocks later statements until
  // it is reset or goes out of scope.
  auto it = conn_->select({"a"}, "t", "");
  try {
    conn_->execute("DROP TABLE t;");
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()), "Could not acquire lock: Timeout.");
  }
  it.reset();
  conn_->execute("DROP TABLE t;");
}

TEST_F(Sqlite3Test, ExecuteErrors) {
  try {
    conn_->execute("SELEKT 1;");
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_NE(std::string(ex.what()).find("syntax error"), std::string::npos);
  }
  // The error comes from select() itself, before any value is fetched.
  EXPECT_THROW(conn_->select("SELECT * FROM nowhere;"), std::runtime_error);
}

TEST_F(Sqlite3Test, CopyThroughDatabaseReaderKeepsNulls) {
  Poco::TemporaryFile target_file;
  auto target =
      fct::Ref<Sqlite3>::make(target_file.path(), std::vector<std::string>());
  // The third row holds the text 'NULL' and the first a real NULL. Both read as "NULL" through
  // get_string(), so the copy has to carry the difference separately; typeof() in the final query
  // reveals it. The second row has both kinds of quotes, one of them the reader's own quotechar.
  conn_->execute(
      "CREATE TABLE s (n REAL, t TEXT);"
      "INSERT INTO s VALUES (NULL, NULL), (1.5, 'a\"b''c'), (NULL, 'NULL');");
  // The sniffer writes the CREATE TABLE statement for d from the columns of s, so the target table
  // exists before the load.
  target->execute(database::DatabaseSniffer::sniff(
      fct::Ref<Sqlite3>::make(file_.path(), std::vector<std::string>()),
      "sqlite3", target->describe(), "s", "d"));
  {
    database::DatabaseReader reader(conn_->select({"n", "t"}, "s", ""));
    EXPECT_EQ(reader.sep(), '|');
    EXPECT_EQ(reader.quotechar(), '"');
    target->read("d", 0, &reader);
  }
  auto it = target->select("SELECT typeof(n), n, typeof(t), t FROM d;");
  std::vector<std::string> got;
  while (!it->end()) {
    got.push_back(it->get_string());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"null", "NULL", "null", "NULL",
                                           "real", "1.5", "text", "a\"b'c",
                                           "null", "NULL", "text", "NULL"}));
}

/// Hands out its lines slowly, so that a load stays inside its transaction.
class SlowReader : public io::Reader {
 public:
  SlowReader(size_t n, std::chrono::milliseconds pause)
      : n_(n), pause_(pause) {}
  std::vector<std::string> colnames() override { return {"a"}; }
  bool eof() const override { return pos_ >= n_; }
  std::vector<std::string> next_line() override {
    std::this_thread::sleep_for(pause_);
    ++pos_;
    // pos_ has already been advanced, so the lines are "1", "2" and so on, and the n-th one is the
    // text that makes the load fail.
    return {pos_ == n_ ? "not a number" : std::to_string(pos_)};
  }
  char quotechar() const override { return '"'; }
  char sep() const override { return ','; }

 private:
  size_t n_;
  std::chrono::milliseconds pause_;
  size_t pos_ = 0;
};

TEST_F(Sqlite3Test, NoStatementJoinsTheTransactionOfALoad) {
  conn_->execute("CREATE TABLE t (a INTEGER NOT NULL); CREATE TABLE u (b);");
  // The last line binds NULL into the NOT NULL column: the load rolls back.
  SlowReader reader(6, std::chrono::milliseconds(450));
  // std::launch::async is needed: a deferred task would not start before load.get(), and no load
  // would be running during the execute() below.
  auto load =
      std::async(std::launch::async, [&]() { conn_->read("t", 0, &reader); });
  // Gives the other thread time to start the load. At 200 ms it should still be waiting for its
  // first line.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  try {
    conn_->execute("INSERT INTO u VALUES (1);");
    FAIL() << "a statement ran inside the load's transaction";
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()), "Could not acquire lock: Timeout.");
  }
  // get() waits for the load to end and rethrows its exception in this thread, so the checks that
  // follow cannot overlap with it.
  EXPECT_THROW(load.get(), std::runtime_error);
  EXPECT_EQ(conn_->get_nrows("t"), 0);
  conn_->execute("INSERT INTO u VALUES (2);");
  // Only the 2 is there: the insert that timed out was not carried out later.
  EXPECT_EQ(all("SELECT b FROM u;"), (Lines{{"2"}}));
}

TEST(DatabaseParser, MakesEveryDialectAndRefusesUnknownOnes) {
  Poco::TemporaryFile file;
  Poco::JSON::Object desc;
  desc.set("db_", "sqlite3");
  desc.set("name_", file.path());
  try {
    database::DatabaseParser::parse(desc, "");
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()), "Array named 'time_formats_' not found!");
  }
  desc.set("time_formats_", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
  desc.set("create_", true);
  const auto conn = database::DatabaseParser::parse(desc, "ignored");
  EXPECT_EQ(conn->dialect(), "sqlite3");
  EXPECT_TRUE(conn->time_formats().empty());

  // The server connectors are built; without their settings they say which
  // one is missing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgres", "Value named 'port_' not found!"},
      {"greenplum", "Value named 'port_' not found!"},
      {"mysql", "Value named 'dbname_' not found!"},
      {"mariadb", "Value named 'dbname_' not found!"},
      {"odbc", "Value named 'double_precision_' not found!"},
      {"bigquery", "Value named 'database_id_' not found!"},
      {"sap_hana", "Value named 'default_schema_' not found!"},
      {"SQLite3", "Database of type 'SQLite3' not recognized."}};
  // Only db_ changes between the cases; the settings made above stay in place. Each message
  // therefore names the first setting that the chosen connector misses. The last case shows that
  // the type is matched with regard to case.
  for (const auto& [db, msg] : cases) {
    desc.set("db_", db);
    try {
      database::DatabaseParser::parse(desc, "secret");
      FAIL() << db;
    } catch (const std::exception& ex) {
      EXPECT_EQ(std::string(ex.what()), msg);
    }
  }
  desc.remove("db_");
  EXPECT_THROW(database::DatabaseParser::parse(desc, ""), std::runtime_error);
}

}  // namespace
