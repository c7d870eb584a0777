// 2,100 features in one "sqlite3" script, beside the target: more columns
// than one SQLite table or result set holds (2,000). The script, run in the
// sqlite3 shell with the extension, splits FEATURES into tables of at most
// 500 features joined on the row number, and every feature in them equals
// the engine's transform within 1e-9 relative, in the population's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/ScriptHarness.hpp"

namespace {

using kelto::test::EngineProcess;
using kelto::test::SQLiteTestDatabase;
namespace scripts = kelto::test::scripts;

// Fits a pipeline on generated tables in the engine, runs its SQLite script on the same data in a
// database file and compares the results feature by feature. The rows come from formulas over row
// and column numbers, written once as CSV for the engine and once as INSERT statements for SQLite.
// Both writers have to use the same formulas in the same row order, or the comparison means
// nothing.
constexpr int kColumns = 240;
// Ids run from 1 to 6, so each has ten events and two population rows. Events fall on January 1 to
// 20 and population rows on January 21 to 25, so every event precedes every population row.
constexpr int kEvents = 60;
constexpr int kPopulation = 12;
constexpr size_t kFeatures = 2100;

/// The value of column _j (0-based) in event _k; some fields are empty.
std::string value(const int _k, const int _j) {
  if ((_k + _j) % 19 == 3) {
    return "";
  }
  // Event 1 in column 0 gives 3 / 7 - 4, about -3.57; values lie between -4 and about 9.71.
  return kelto::test::sql_number(((_k * (_j + 3) + _j) % 97) / 7.0 - 4.0);
}

// The day counts from 0 and the minute is taken as it is: stamp(8, 5) is 2020-01-09 10:05:00. The
// day is padded below 9 because one is added to it.
std::string stamp(const int _day, const int _minute) {
  return "2020-01-" + std::string(_day < 9 ? "0" : "") +
         std::to_string(_day + 1) + " 10:" + (_minute < 10 ? "0" : "") +
         std::to_string(_minute) + ":00";
}

class WideSQLiteScript : public testing::Test {
 protected:
  void SetUp() override {
    std::string population = "id,ts,y\n";
    for (int r = 0; r < kPopulation; ++r) {
      // Row 1 reads 6,2020-01-22 10:07:00,6.
      population += std::to_string(1 + (r * 5) % 6) + "," +
                    stamp(20 + r % 5, (r * 7) % 60) + "," +
                    std::to_string((r * 13) % 7) + "\n";
    }
    scripts::read_csv(
        engine_, "population", population,
        {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});
    std::string events = "id,ts";
    std::vector<std::string> columns;
    for (int j = 0; j < kColumns; ++j) {
      columns.push_back("x" + std::to_string(j + 1));
      events += "," + columns.back();
    }
    events += "\n";
    for (int k = 0; k < kEvents; ++k) {
      events +=
          std::to_string(1 + (k * 7) % 6) + "," + stamp(k % 20, (k * 11) % 60);
      for (int j = 0; j < kColumns; ++j) {
        events += "," + value(k, j);
      }
      events += "\n";
    }
    scripts::read_csv(
        engine_, "peripheral", events,
        {.join_keys = {"id"}, .numerical = columns, .time_stamps = {"ts"}});
  }

  /// The source tables as SQLite's CSV import fills them (an empty field
  /// is an empty text).
  static std::string tables_sql() {
    std::string sql =
        "CREATE TABLE \"population\" (\"id\" TEXT, \"ts\" TEXT, \"y\" REAL);\n";
    for (int r = 0; r < kPopulation; ++r) {
      sql += "INSERT INTO \"population\" VALUES ('" +
             std::to_string(1 + (r * 5) % 6) + "', '" +
             stamp(20 + r % 5, (r * 7) % 60) + "', " +
             std::to_string((r * 13) % 7) + ");\n";
    }
    sql += "CREATE TABLE \"peripheral\" (\"id\" TEXT, \"ts\" TEXT";
    for (int j = 0; j < kColumns; ++j) {
      sql += ", \"x" + std::to_string(j + 1) + "\" REAL";
    }
    sql += ");\n";
    for (int k = 0; k < kEvents; ++k) {
      sql += "INSERT INTO \"peripheral\" VALUES ('" +
             std::to_string(1 + (k * 7) % 6) + "', '" +
             stamp(k % 20, (k * 11) % 60) + "'";
      for (int j = 0; j < kColumns; ++j) {
        const auto v = value(k, j);
        // SQLite keeps an empty text as text even in a REAL column, so the script meets '' where
        // the engine read an empty field.
        sql += ", " + (v.empty() ? std::string("''") : v);
      }
      sql += ");\n";
    }
    return sql;
  }

  EngineProcess engine_;
};

TEST_F(WideSQLiteScript, FeaturesPastSQLitesColumnLimitAreSplitIntoParts) {
  // 240 columns with nine aggregations make 2,160 pairs, enough for the 2,100 features asked for.
  const auto learner =
      R"({"type_": "KiteSpan", "aggregation_": ["AVG", "FIRST", "LAST",
      "MAX", "MEDIAN", "MIN", "STDDEV", "SUM", "VAR"],
      "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 0,
      "num_features_": )" +
      std::to_string(kFeatures) +
      R"(, "num_threads_": 1, "silent_": true, "vocab_size_": 0})";
  const auto features = scripts::fit_pipeline(
      engine_.port(), kelto::test::timed_join_pipeline("p1", learner),
      "population", {"peripheral"});
  ASSERT_EQ(features.size(), static_cast<size_t>(kPopulation));
  ASSERT_EQ(features.front().size(), kFeatures);

  const auto sql = kelto::test::sql_script(engine_.port(), "p1", "sqlite3");
  const auto file = scripts::fresh_database_file("wide");
  // The temporary database object is gone at the end of this statement, before the shell opens the
  // file.
  SQLiteTestDatabase(file).execute(tables_sql());
  ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(file, sql));

  // Every feature column of FEATURES and its parts, by name, in the
  // population's order (each table's row ids follow it).
  SQLiteTestDatabase db(file);
  std::vector<std::string> tables = {"FEATURES"};
  for (const auto& t : db.tables()) {
    if (t.rfind("FEATURES_PART_", 0) == 0) {
      tables.push_back(t);
    }
  }
  // 2,100 features at 500 to a table fill four tables and leave 100 for a fifth: FEATURES and four
  // parts.
  EXPECT_EQ(tables.size(), 5u);
  std::map<std::string, std::vector<double>> columns;
  for (const auto& t : tables) {
    std::vector<std::string> names;
    for (const auto& row : db.query("PRAGMA table_info(\"" + t + "\");")) {
      // Column 1 of table_info is the name; the prefix leaves out columns that are no features.
      if (row.at(1) && row.at(1)->rfind("feature_", 0) == 0) {
        names.push_back(*row.at(1));
      }
    }
    EXPECT_LE(names.size(), 500u) << t;
    for (const auto& name : names) {
      // A name found in two tables would also collect two values per row below.
      EXPECT_FALSE(columns.contains(name)) << name << " in " << t;
      for (const auto& v : db.column("SELECT \"" + name + "\" FROM \"" + t +
                                     "\" ORDER BY rowid;")) {
        // A NULL counts as 0, so it agrees only with an engine value of 0 within the tolerance.
        columns[name].push_back(v.value_or(0.0));
      }
    }
  }
  std::filesystem::remove(file);
  ASSERT_EQ(columns.size(), kFeatures);
  size_t wrong = 0;
  for (size_t j = 0; j < kFeatures; ++j) {
    // Names count from 1 and the engine's columns from 0: feature_1_1 is column 0.
    const auto name = "feature_1_" + std::to_string(j + 1);
    ASSERT_TRUE(columns.contains(name)) << name;
    const auto& column = columns.at(name);
    ASSERT_EQ(column.size(), features.size()) << name;
    for (size_t i = 0; i < column.size(); ++i) {
      const double a = features[i][j];
      // The bound is relative above 1 and absolute below: 1e-6 for a value of 1000, 1e-9 for 0.01.
      // Negating <= makes a NaN on either side count as wrong. Only a mismatch raises the counter,
      // and the first ten are printed.
      if (!(std::abs(a - column[i]) <= 1e-9 * std::max(1.0, std::abs(a))) &&
          ++wrong <= 10) {
        ADD_FAILURE() << name << ", row " << i << ": engine " << a << ", SQL "
                      << column[i];
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
