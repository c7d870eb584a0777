// DataFrame.from_db and DataFrame.from_query on every connector the tests
// reach (SQLite, PostgreSQL, MariaDB, ODBC): what a database NULL becomes in
// each role, time stamps that no format reads, column names in another
// letter case. The server cases skip without the test services.

#include "engine/commands/DataFrameFromDatabase.hpp"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/DatabaseParser.hpp"
#include "database/ServerTargets.hpp"
#include "engine/containers/TestUtils.hpp"

namespace {

using engine::commands::DataFrameFromDatabase;
using engine::containers::DataFrame;
using engine::containers::Encoding;

schema::Schema make_schema(const std::vector<std::string>& categorical,
                           const std::vector<std::string>& join_keys,
                           const std::vector<std::string>& numerical,
                           const std::vector<std::string>& time_stamps,
                           const std::vector<std::string>& unused_strings) {
  return schema::Schema(categorical, {}, join_keys, "t", numerical, {}, {},
                        time_stamps, {}, unused_strings);
}

class DataFrameFromDatabaseTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    target_ = database::testing::make_target(GetParam(), &file_);
    if (!target_) {
      GTEST_SKIP() << database::testing::skip_message(GetParam());
    }
    conn_.emplace(database::DatabaseParser::parse(target_->description,
                                                  target_->password));
    const std::string test =
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    table_ = "nulls_" + GetParam() + "_" +
             std::to_string(std::hash<std::string>{}(test) % 1000000);
    drop_quietly();
  }

  void TearDown() override {
    if (conn_) {
      drop_quietly();
    }
  }

  void drop_quietly() {
    try {
      (*conn_)->drop_table(table_);
    } catch (const std::exception& ex) {
      // Most often the table is not there: that is what we want.
      (void)ex;
    }
  }

  /// The table made with these column definitions (in which {t} stands
  /// for the table) and rows of SQL values.
  void create(const std::string& columns,
              const std::vector<std::string>& rows) {
    (*conn_)->execute("CREATE TABLE " + target_->quote(table_) + " (" +
                      columns + ")");
    for (const auto& row : rows) {
      (*conn_)->execute("INSERT INTO " + target_->quote(table_) + " VALUES (" +
                        row + ")");
    }
  }

  std::string text_type() const {
    return GetParam() == "mariadb" || GetParam() == "mysql" ||
                   GetParam() == "odbc_maria"
               ? "VARCHAR(64)"
               : "TEXT";
  }

  std::string double_type() const {
    return GetParam() == "sqlite3" ? "REAL" : "DOUBLE PRECISION";
  }

  std::shared_ptr<Encoding> categories_ = kelto::test::new_encoding();
  std::shared_ptr<Encoding> join_keys_ = kelto::test::new_encoding();
  Poco::TemporaryFile file_;
  std::optional<database::testing::Target> target_;
  std::optional<fct::Ref<database::Connector>> conn_;
  std::string table_;
};

/// A NULL in a category or join key is the missing value (the null code,
/// as from_pandas' None and SQL's NULL), not the text "NULL"; the text
/// "NULL" and the empty text stay texts of their own; a NULL number and a
/// NULL time stamp are NaN; a NULL text is the null string.
TEST_P(DataFrameFromDatabaseTest, ANullIsMissingInEveryRole) {
  const auto t = text_type();
  create(
      "c " + t + ", k " + t + ", v " + double_type() + ", ts " + t + ", s " + t,
      {"'red', 'k1', 1.5, '2024-03-01 10:17:00', 'x'",
       "NULL, NULL, NULL, NULL, NULL",
       "'NULL', 'NULL', 2.5, '2024-03-02', 'NULL'",
       "'', '', 0.25, '2024-03-03 00:01:00', ''"});
  const auto s = make_schema({"c"}, {"k"}, {"v"}, {"ts"}, {"s"});
  const std::vector<std::pair<std::string, std::function<void(DataFrame*)>>>
      ways = {{"from_db",
               [&](DataFrame* df) {
                 DataFrameFromDatabase::from_db(*conn_, table_, s, df);
               }},
              {"from_query", [&](DataFrame* df) {
                 DataFrameFromDatabase::from_query(
                     *conn_, "SELECT * FROM " + target_->quote(table_), s, df);
               }}};
  for (const auto& [way, load] : ways) {
    SCOPED_TRACE(way);
    DataFrame df("df", categories_, join_keys_, nullptr);
    load(&df);
    ASSERT_EQ(df.nrows(), 4u);
    const auto& c = df.int_column("categorical", 0);
    const auto& k = df.int_column("join_key", 0);
    const std::vector<std::string> texts = {"red", "", "NULL", ""};
    for (const size_t row : {0u, 2u, 3u}) {
      EXPECT_EQ(c[row], (*categories_)[texts[row]]) << row;
      EXPECT_GE(c[row], 0) << row;
      EXPECT_GE(k[row], 0) << row;
    }
    EXPECT_EQ(c[1], Encoding::null_code);
    EXPECT_EQ(k[1], Encoding::null_code);
    EXPECT_NE(c[2], c[3]);
    EXPECT_EQ(k[2], (*join_keys_)[std::string("NULL")]);
    EXPECT_TRUE(std::isnan(df.float_column("numerical", 0)[1]));
    EXPECT_TRUE(std::isnan(df.float_column("time_stamp", 0)[1]));
    EXPECT_EQ(df.float_column("time_stamp", 0)[0], 1709288220.0);
    const auto& us = df.string_column("unused_string", 0);
    EXPECT_TRUE(us[1].is_null());
    // A text column reads the word "NULL" as read_csv does: missing.
    EXPECT_TRUE(us[2].is_null());
  }
}

/// Each cell text in every role that holds texts: a category and a join key
/// keep every text as a value of its own (only NULL is missing); a text and
/// an unused string read NULL, the empty text and the null words ("nan",
/// "NaN", "NA", "NULL", "none", "None") as missing, as read_csv does, and
/// every other text (a blank, "null", "0") as that text.
TEST_P(DataFrameFromDatabaseTest, TextColumnsReadTheNullWordsAsReadCsvDoes) {
  struct Case {
    std::optional<std::string> cell;
    bool missing_text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true}, {"NULL", true}, {"", true},     {"NA", true},
      {"nan", true},        {"NaN", true},  {"None", true}, {"none", true},
      {"null", false},      {" ", false},   {"0", false},   {"x", false}};
  const auto t = text_type();
  std::vector<std::string> rows;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& cell = cases[i].cell;
    const auto v = cell ? "'" + *cell + "'" : std::string("NULL");
    rows.push_back(std::to_string(i) + ", " + v + ", " + v + ", " + v + ", " +
                   v);
  }
  create(
      "n " + double_type() + ", c " + t + ", k " + t + ", x " + t + ", u " + t,
      rows);
  const schema::Schema s({"c"}, {}, {"k"}, "t", {"n"}, {}, {"x"}, {}, {},
                         {"u"});
  const std::vector<std::pair<std::string, std::function<void(DataFrame*)>>>
      ways = {{"from_db",
               [&](DataFrame* df) {
                 DataFrameFromDatabase::from_db(*conn_, table_, s, df);
               }},
              {"from_query", [&](DataFrame* df) {
                 DataFrameFromDatabase::from_query(
                     *conn_,
                     "SELECT u, x, k, c, n FROM " + target_->quote(table_) +
                         " ORDER BY n",
                     s, df);
               }}};
  for (const auto& [way, load] : ways) {
    SCOPED_TRACE(way);
    DataFrame df("df", categories_, join_keys_, nullptr);
    load(&df);
    ASSERT_EQ(df.nrows(), cases.size());
    for (size_t row = 0; row < cases.size(); ++row) {
      const auto& [cell, missing_text] = cases[row];
      SCOPED_TRACE(cell ? "'" + *cell + "'" : std::string("NULL"));
      ASSERT_EQ(df.float_column("numerical", 0)[row], static_cast<double>(row));
      const auto c = df.int_column("categorical", 0)[row];
      const auto k = df.int_column("join_key", 0)[row];
      if (cell) {
        EXPECT_EQ(c, (*categories_)[*cell]);
        EXPECT_EQ(k, (*join_keys_)[*cell]);
        EXPECT_GE(c, 0);
        EXPECT_GE(k, 0);
      } else {
        EXPECT_EQ(c, Encoding::null_code);
        EXPECT_EQ(k, Encoding::null_code);
      }
      for (const auto* role : {"text", "unused_string"}) {
        SCOPED_TRACE(role);
        const auto& v = df.string_column(role, 0)[row];
        EXPECT_EQ(v.is_null(), missing_text);
        if (!missing_text) {
          EXPECT_EQ(v.str(), *cell);
        }
      }
    }
  }
}

/// A time stamp that neither the connection's formats nor a number nor the
/// engine's own forms read is refused in the words of the other loaders
/// (the column, the row, the text, the formats), and nothing is loaded; a
/// connection given the format reads it.
TEST_P(DataFrameFromDatabaseTest, UnreadableTimeStampsAreRefused) {
  const auto t = text_type();
  create("k " + t + ", ts " + t,
         {"'k1', NULL", "'k2', '1996-07-04 00:00:00.000'",
          "'k3', '1996-07-05 12:30:00.250'"});
  const auto s = make_schema({}, {"k"}, {}, {"ts"}, {});
  const std::string message =
      "Column 'ts', row 2: '1996-07-04 00:00:00.000' is no time stamp in the "
      "formats '%Y-%m-%dT%H:%M:%s%z', '%Y-%m-%d %H:%M:%S', '%Y-%m-%d'. "
      "Nothing was loaded: give the connection (time_formats) the format of "
      "its time stamps, or load the column with another role.";
  DataFrame df("df", categories_, join_keys_, nullptr);
  try {
    DataFrameFromDatabase::from_db(*conn_, table_, s, &df);
    FAIL() << "from_db loaded " << df.nrows() << " rows";
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()), message);
  }
  try {
    DataFrameFromDatabase::from_query(
        *conn_, "SELECT k, ts FROM " + target_->quote(table_) + " ORDER BY k",
        s, &df);
    FAIL() << "from_query loaded " << df.nrows() << " rows";
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()), message);
  }
  EXPECT_EQ(df.nrows(), 0u);

  // Milliseconds are written %i (three digits), any number of digits %f.
  for (const auto* format : {"%Y-%m-%d %H:%M:%S.%i", "%Y-%m-%d %H:%M:%S.%f"}) {
    SCOPED_TRACE(format);
    auto description = target_->description;
    Poco::JSON::Array::Ptr formats = new Poco::JSON::Array();
    formats->add(format);
    description.set("time_formats_", formats);
    const auto with_format =
        database::DatabaseParser::parse(description, target_->password);
    DataFrameFromDatabase::from_query(
        with_format,
        "SELECT k, ts FROM " + target_->quote(table_) + " ORDER BY k", s, &df);
    ASSERT_EQ(df.nrows(), 3u);
    const auto& ts = df.float_column("time_stamp", 0);
    EXPECT_TRUE(std::isnan(ts[0]));
    EXPECT_EQ(ts[1], 836438400.0);
    EXPECT_EQ(ts[2], 836569800.25);
  }
}

/// A table's column named in another letter case is found as the database
/// finds it: MariaDB and MySQL in any letter ("GRÖßE" for "Größe"), SQLite
/// in ASCII letters only (it would read the quoted name it lacks as a text).
TEST_P(DataFrameFromDatabaseTest, ColumnsInAnotherLetterCase) {
  const bool any_letter = GetParam() == "mariadb" || GetParam() == "mysql";
  const bool ascii = any_letter || GetParam() == "sqlite3";
  if (!ascii) {
    GTEST_SKIP() << "names are compared as they are";
  }
  create(target_->quote("Größe") + " " + double_type() + ", " +
             target_->quote("Name") + " " + text_type(),
         {"1.5, 'a'", "NULL, NULL"});
  DataFrame df("df", categories_, join_keys_, nullptr);
  DataFrameFromDatabase::from_db(*conn_, table_,
                                 make_schema({"NAME"}, {}, {}, {}, {}), &df);
  EXPECT_EQ(df.nrows(), 2u);
  const auto s = make_schema({}, {}, {"GRÖßE"}, {}, {});
  if (any_letter) {
    DataFrameFromDatabase::from_db(*conn_, table_, s, &df);
    ASSERT_EQ(df.nrows(), 2u);
    EXPECT_EQ(df.float_column("numerical", 0)[0], 1.5);
    EXPECT_TRUE(std::isnan(df.float_column("numerical", 0)[1]));
    return;
  }
  try {
    DataFrameFromDatabase::from_db(*conn_, table_, s, &df);
    FAIL() << "loaded a column SQLite does not find";
  } catch (const std::runtime_error& ex) {
    EXPECT_NE(std::string(ex.what()).find("No column named 'GRÖßE'"),
              std::string::npos)
        << ex.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Connectors, DataFrameFromDatabaseTest,
                         ::testing::ValuesIn(database::testing::all_targets()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

/// A SQLite path that does not exist is refused, naming the file, rather
/// than answered by a new, empty database; asked for, a new database is
/// made. A missing table names the file it was looked for in.
TEST(SqliteFiles, AMissingFileIsRefusedUnlessAskedFor) {
  Poco::TemporaryFile file;
  Poco::JSON::Object description;
  description.set("db_", "sqlite3");
  description.set("name_", file.path());
  description.set("time_formats_", database::testing::time_formats());
  try {
    database::DatabaseParser::parse(description, "");
    FAIL() << "opened a file that does not exist";
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "The SQLite database '" + file.path() +
                  "' does not exist! Give the path of an existing database "
                  "file, or ask for a new one (create=True).");
  }
  EXPECT_FALSE(Poco::File(file.path()).exists());

  description.set("create_", true);
  const auto made = database::DatabaseParser::parse(description, "");
  EXPECT_TRUE(Poco::File(file.path()).exists());
  made->execute("CREATE TABLE t (a TEXT);");

  // A new file in a folder that does not exist cannot be made: the refusal
  // names the path.
  Poco::JSON::Object nowhere = description;
  const auto lost = file.path() + ".d/new.db";
  nowhere.set("name_", lost);
  try {
    database::DatabaseParser::parse(nowhere, "");
    FAIL() << "made a file in a folder that does not exist";
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "unable to open database file (the SQLite database '" + lost +
                  "'): check that its folder exists and may be written.");
  }

  description.set("create_", false);
  const auto opened = database::DatabaseParser::parse(description, "");
  EXPECT_EQ(opened->list_tables(), std::vector<std::string>{"t"});
  DataFrame df("df", kelto::test::new_encoding(), kelto::test::new_encoding(),
               nullptr);
  for (const auto& load : std::vector<std::function<void()>>{
           [&] {
             DataFrameFromDatabase::from_db(
                 opened, "orders", make_schema({"a"}, {}, {}, {}, {}), &df);
           },
           [&] {
             DataFrameFromDatabase::from_query(
                 opened, "SELECT a FROM orders",
                 make_schema({"a"}, {}, {}, {}, {}), &df);
           }}) {
    try {
      load();
      FAIL() << "loaded a table that does not exist";
    } catch (const std::runtime_error& ex) {
      EXPECT_EQ(std::string(ex.what()),
                "no such table: orders (in the SQLite database '" +
                    file.path() + "')");
    }
  }
}

}  // namespace
