// A join in time with a memory, exported through "Pipeline.to_sql" for
// "sqlite3": the features equal the engine's, and SQLite reads each
// feature's peripheral rows through the index over the join key and the
// time stamp as one range bounded on both sides (the window's start and
// end), not as every row of the key up to the end, with a horizon as
// without. The staging keeps only the peripheral rows that a window
// reaches.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <sqlite3.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/ScriptHarness.hpp"

namespace {

using kelto::test::EngineProcess;
using kelto::test::parse_object;
using kelto::test::request_all;

/// Thirty days of rows for three ids; population rows late in the month,
/// so that a 7-day window holds part of each id's rows.
struct Data {
  std::vector<std::string> pop_id, pop_ts, per_id, per_ts;
  std::vector<double> y, x;
};

Data make_data() {
  Data d;
  for (int i = 0; i < 90; ++i) {
    d.per_id.push_back(std::to_string(1 + i % 3));
    d.per_ts.push_back("2020-01-" + std::string(1 + i % 30 < 10 ? "0" : "") +
                       std::to_string(1 + i % 30));
    d.x.push_back(static_cast<double>((i * 17) % 11) - 3.0);
  }
  for (int i = 0; i < 9; ++i) {
    d.pop_id.push_back(std::to_string(1 + i % 3));
    d.pop_ts.push_back("2020-01-" + std::to_string(12 + 2 * i));
    d.y.push_back(static_cast<double>(i % 4));
  }
  return d;
}

std::string literal(const std::string& _s) { return "'" + _s + "'"; }

/// A window's horizon in days (the window ends that long before the
/// population's time stamp) and KiteSpan's aggregations: with one of the
/// extension's the staging keeps only the rows a window reaches; with
/// SQLite's own alone the script runs in a bare SQLite and stages every
/// row.
struct WindowCase {
  std::string name_;
  double horizon_;
  std::string aggregations_;
  bool windowed_;
  /// The memory in days.
  double memory_ = 7.0;
};

void PrintTo(const WindowCase& _case, std::ostream* _os) {
  *_os << _case.name_;
}

class MemoryWindowScript : public testing::TestWithParam<WindowCase> {};

TEST_P(MemoryWindowScript, SQLiteReadsTheWindowAsOneRangeOfTheIndex) {
  const double horizon = GetParam().horizon_;
  EngineProcess engine;
  const auto d = make_data();
  Poco::JSON::Object population, peripheral;
  population.set("id", kelto::test::json_array(d.pop_id, true));
  population.set("ts", kelto::test::json_array(d.pop_ts, true));
  population.set("y", kelto::test::json_array(d.y, false));
  peripheral.set("id", kelto::test::json_array(d.per_id, true));
  peripheral.set("ts", kelto::test::json_array(d.per_ts, true));
  peripheral.set("x", kelto::test::json_array(d.x, false));
  kelto::test::load_json_frame(
      engine.port(), "population", population,
      {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});
  kelto::test::load_json_frame(
      engine.port(), "peripheral", peripheral,
      {.join_keys = {"id"}, .numerical = {"x"}, .time_stamps = {"ts"}});
  const auto features = kelto::test::scripts::fit_pipeline(
      engine.port(),
      kelto::test::timed_join_pipeline(
          "p1", kelto::test::kitespan_record(GetParam().aggregations_, 10),
          std::to_string(GetParam().memory_ * 86400.0), "",
          std::to_string(horizon * 86400.0)),
      "population", {"peripheral"});
  ASSERT_EQ(features.size(), d.y.size());

  const auto sql = kelto::test::sql_script(engine.port(), "p1", "sqlite3");
  const auto file = kelto::test::scripts::fresh_database_file("memory");
  std::string tables;
  {
    kelto::test::SQLiteTestDatabase db(file);
    tables +=
        "CREATE TABLE \"population\" (\"id\" TEXT, \"ts\" TEXT, \"y\" REAL);\n"
        "CREATE TABLE \"peripheral\" (\"id\" TEXT, \"ts\" TEXT, \"x\" REAL);\n";
    for (size_t i = 0; i < d.y.size(); ++i) {
      tables += "INSERT INTO \"population\" VALUES (" + literal(d.pop_id[i]) +
                ", " + literal(d.pop_ts[i]) + ", " +
                kelto::test::sql_number(d.y[i]) + ");\n";
    }
    for (size_t i = 0; i < d.x.size(); ++i) {
      tables += "INSERT INTO \"peripheral\" VALUES (" + literal(d.per_id[i]) +
                ", " + literal(d.per_ts[i]) + ", " +
                kelto::test::sql_number(d.x[i]) + ");\n";
    }
    db.execute(tables);
  }
  if (!GetParam().windowed_) {
    kelto::test::SQLiteBareDatabase bare;
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(bare.get(), (tables + sql).c_str(), nullptr, nullptr,
                           &message),
              SQLITE_OK)
        << (message ? message : "") << "\n"
        << sql;
    sqlite3_free(message);
    // A script with its own .load line loads the extension: it stages
    // only the rows a window reaches.
    auto cmd = parse_object(R"({"type_": "Pipeline.to_sql", "name_": "p1",
        "dialect_": "sqlite3", "targets_": true, "subfeatures_": true,
        "nchar_categorical_": 128, "nchar_join_key_": 128,
        "nchar_text_": 4096, "schema_": "",
        "load_extension_": "build/lib/kelto_sqlite"})");
    const auto loading = request_all(engine.port(), *cmd);
    ASSERT_EQ(loading.size(), 2u);
    EXPECT_NE(loading[1].find(".load 'build/lib/kelto_sqlite'"),
              std::string::npos);
    EXPECT_NE(loading[1].find("WHERE window_reaches( "), std::string::npos);
  }
  ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(file, sql)) << sql;
  kelto::test::SQLiteTestDatabase db(file);
  kelto::test::expect_features_table(db, features);

  // The plan of every statement that reads the peripheral staging table,
  // over the staging tables (which the script drops at its end) made again.
  const auto first_feature = sql.find("DROP TABLE IF EXISTS \"FEATURE_");
  ASSERT_NE(first_feature, std::string::npos) << sql;
  db.execute(sql.substr(0, first_feature));
  // The staging holds only the peripheral rows that some population row's
  // window reaches: the same id, the time stamp plus the horizon after the
  // population's less the memory, up to it.
  EXPECT_EQ(sql.find("WHERE window_reaches( ") != std::string::npos,
            GetParam().windowed_)
      << sql;
  const auto day = [](const std::string& _date) {
    return std::stod(_date.substr(8));
  };
  size_t reached = 0;
  for (size_t i = 0; i < d.per_id.size(); ++i) {
    const double shifted = day(d.per_ts[i]) + horizon;
    for (size_t j = 0; j < d.pop_id.size(); ++j) {
      if (d.pop_id[j] == d.per_id[i] && shifted <= day(d.pop_ts[j]) &&
          shifted > day(d.pop_ts[j]) - GetParam().memory_) {
        ++reached;
        break;
      }
    }
  }
  ASSERT_GT(reached, 0u);
  ASSERT_LT(reached, d.per_id.size());
  EXPECT_EQ(db.query("SELECT COUNT( * ) FROM "
                     "\"PERIPHERAL__STAGING_TABLE_2\"")
                .at(0)
                .at(0),
            std::to_string(GetParam().windowed_ ? reached : d.per_id.size()));
  size_t searched = 0;
  for (auto pos = sql.find(" AS\nSELECT "); pos != std::string::npos;
       pos = sql.find(" AS\nSELECT ", pos + 1)) {
    const auto begin = pos + 4;
    const auto end = sql.find(";\n", begin);
    const auto select = sql.substr(begin, end - begin);
    if (select.find("PERIPHERAL__STAGING_TABLE_2\" t2") == std::string::npos) {
      continue;
    }
    std::string plan;
    for (const auto& row : db.query("EXPLAIN QUERY PLAN " + select)) {
      plan += row.back().value_or("") + "\n";
    }
    // The key, then both ends of the window on the staged time stamp.
    EXPECT_NE(plan.find("id=? AND "), std::string::npos) << plan << select;
    EXPECT_NE(plan.find(">? AND "), std::string::npos) << plan << select;
    EXPECT_NE(plan.find("<?)"), std::string::npos) << plan << select;
    ++searched;
  }
  EXPECT_GT(searched, 0u) << sql;
  std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Horizons, MemoryWindowScript,
    testing::Values(WindowCase{"no_horizon", 0.0,
                               R"("AVG", "COUNT", "MEDIAN", "SUM")", true},
                    WindowCase{"two_days", 2.0,
                               R"("AVG", "COUNT", "MEDIAN", "SUM")", true},
                    WindowCase{"half_a_day", 0.5,
                               R"("AVG", "COUNT", "MEDIAN", "SUM")", true},
                    // A day but not its last minute: the end, a day and a
                    // minute, is written in days ("1.0006944444444446
                    // days"), which is no whole number of seconds when
                    // read back.
                    WindowCase{"a_day_but_a_minute", 1.0 / 1440.0,
                               R"("AVG", "COUNT", "MEDIAN", "SUM")", true, 1.0},
                    WindowCase{"a_day_but_a_minute_sqlites_own", 1.0 / 1440.0,
                               R"("AVG", "COUNT", "SUM")", false, 1.0},
                    WindowCase{"sqlites_own_aggregations", 0.0,
                               R"("AVG", "COUNT", "SUM")", false}),
    [](const testing::TestParamInfo<WindowCase>& _info) {
      return _info.param.name_;
    });

}  // namespace
