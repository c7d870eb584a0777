// Every feature learner, with every aggregation it knows, fitted on awkward
// data (NULLs, ties in time, unicode and quotes in names and values, rows
// exactly at the population's time stamp, keys without matches, infinite
// values and categories of 160 characters), exported through the engine's
// "Pipeline.to_sql" for sqlite3, postgres and mysql and run on SQLite (the
// sqlite3 shell with the extension only), PostgreSQL and MariaDB: every
// feature equals the engine's transform within 1e-9 relative.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/AggregationNames.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/ScriptHarness.hpp"
#include "transpilation/ServerClients.hpp"

namespace {

using kelto::test::EngineProcess;
using kelto::test::SQLiteTestDatabase;
namespace scripts = kelto::test::scripts;
namespace servers = kelto::test::servers;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Every aggregation of the learner.
const std::vector<std::string> kAggregations =
    kelto::test::kitespan_aggregations();

struct Row {
  std::string id;
  std::string ts;
  std::optional<double> x;
  std::string c;
};

const std::string kLong(160, 'L');
const std::string kLongToo = std::string(159, 'L') + "M";

// Ties in time with different values in both orders of value (ids 1, 2,
// 3), rows exactly at the population's time stamp (1, 3), NULLs, equal
// values only (5), infinite values (7), a population key without matches
// (6), a peripheral key without population (9); unicode, quotes and
// backslashes in the categories, two of 160 characters.
const std::vector<Row> kPeripheral = {
    {"1", "2020-01-05", 5.0, "\u00c9p\u00e9e"},
    {"1", "2020-01-05", 8.0, "\u00e9p\u00e9e"},
    {"1", "2020-01-03", 7.0, "back\\slash"},
    {"1", "2020-01-04", std::nullopt, "a\n\n\nb"},
    {"1", "2020-01-03", 2.0, kLong},
    {"2", "2020-01-02", 1.0, "\"quoted\""},
    {"2", "2020-01-02", 2.5, "\u6f22\u5b57"},
    {"2", "2020-01-02", -4.0, "it's"},
    {"3", "2020-01-06", 4.0, "\u00c9p\u00e9e"},
    {"3", "2020-01-09", -3.0, "back\\slash"},
    {"3", "2020-01-09", std::nullopt, "plain"},
    {"3", "2020-01-09", -7.0, kLongToo},
    {"3", "2020-01-10", 9.0, "it's"},
    {"5", "2020-01-07", 0.1, "plain"},
    {"5", "2020-01-08", 0.1, "plain"},
    {"5", "2020-01-09", 0.1, "\u6f22\u5b57"},
    {"7", "2020-01-03", kInf, "plain"},
    {"7", "2020-01-04", 2.0, kLong},
    {"7", "2020-01-05", -kInf, "it's"},
    {"7", "2020-01-06", 3.0, "plain"},
    {"9", "2020-01-05", 6.0, "plain"},
};

struct PopulationRow {
  std::string id;
  std::string ts;
  double y;
};

const std::vector<PopulationRow> kPopulation = {
    {"1", "2020-01-05", 10.0}, {"2", "2020-01-06", 0.0},
    {"3", "2020-01-10", 5.0},  {"5", "2020-01-11", 3.0},
    {"7", "2020-01-08", 4.0},  {"6", "2020-01-11", 1.0},
};

/// The peripheral rows as a database without infinities (MariaDB) holds
/// them: an infinite value as NULL.
std::vector<Row> without_infinities() {
  auto rows = kPeripheral;
  for (auto& r : rows) {
    if (r.x && std::isinf(*r.x)) {
      r.x = std::nullopt;
    }
  }
  return rows;
}

/// The tree learners' settings: every aggregation they know, KiteSpan for
/// the sub-features.
std::string feature_learner(const std::string& _type) {
  const std::string kite_span = R"("propositionalization_": {
      "aggregation_": ["AVG", "COUNT", "MAX", "FIRST", "LAST"],
      "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 0,
      "num_features_": 5, "num_threads_": 1, "silent_": true,
      "vocab_size_": 0})";
  if (_type == "KiteSpan") {
    std::string all;
    for (const auto& a : kAggregations) {
      all += (all.empty() ? "\"" : ", \"") + a + "\"";
    }
    return R"({"type_": "KiteSpan", "aggregation_": [)" + all +
           R"(], "loss_function_": "SquareLoss", "min_df_": 1,
      "n_most_frequent_": 5, "num_features_": 100000, "num_threads_": 1,
      "silent_": true, "vocab_size_": 0})";
  }
  if (_type == "Quillan") {
    return scripts::quillan_record(
        R"("AVG", "COUNT", "COUNT DISTINCT", "COUNT MINUS COUNT DISTINCT",
        "FIRST", "LAST", "MAX", "MEDIAN", "MIN", "SKEW", "STDDEV", "SUM",
        "VAR")",
        26, 2, "86400.0", 0, kite_span);
  }
  return scripts::tree_learner_record(_type, 2, "86400.0", 0, kite_span);
}

std::string pipeline_json(const std::string& _learner) {
  return kelto::test::timed_join_pipeline("p1", feature_learner(_learner),
                                          "864000.0");
}

/// A text literal with ' doubled.
std::string literal(const std::string& _s) {
  std::string out = "'";
  for (const char ch : _s) {
    out += ch == '\'' ? std::string("''") : std::string(1, ch);
  }
  return out + "'";
}

/// The source tables in the database _dialect names.
std::string tables_sql(const std::string& _dialect,
                       const std::vector<Row>& _peripheral) {
  const bool pg = _dialect == "postgres";
  const bool my = _dialect == "mysql";
  const auto [q, ts, dbl, text] = scripts::source_types(_dialect);
  const auto name = [q = q](const std::string& _n) { return q + _n + q; };
  // A backslash is no escape, in whatever mode the server runs.
  std::string sql = pg   ? "SET client_min_messages TO WARNING;\n"
                    : my ? "SET SESSION sql_mode = CONCAT( @@sql_mode, "
                           "',NO_BACKSLASH_ESCAPES' );\n"
                         : "";
  sql += "DROP TABLE IF EXISTS " + name("population") + ";\n";
  sql += "DROP TABLE IF EXISTS " + name("peripheral") + ";\n";
  sql += "CREATE TABLE " + name("population") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("y") + " " + dbl + ");\n";
  for (const auto& r : kPopulation) {
    sql += "INSERT INTO " + name("population") + " VALUES (" + literal(r.id) +
           ", " + literal(r.ts) + ", " + kelto::test::sql_number(r.y) + ");\n";
  }
  sql += "CREATE TABLE " + name("peripheral") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("x") + " " + dbl + ", " +
         name("c") + " " + text + ");\n";
  for (const auto& r : _peripheral) {
    std::string x = "NULL";
    if (r.x && std::isinf(*r.x)) {
      x = pg ? (*r.x > 0 ? "'Infinity'" : "'-Infinity'")
             : (*r.x > 0 ? "1e999" : "-1e999");
    } else if (r.x) {
      x = kelto::test::sql_number(*r.x);
    }
    sql += "INSERT INTO " + name("peripheral") + " VALUES (" + literal(r.id) +
           ", " + literal(r.ts) + ", " + x + ", " + literal(r.c) + ");\n";
  }
  return sql;
}

class AwkwardDataScript : public testing::TestWithParam<std::string> {
 protected:
  /// Loads both frames from CSV files, which carry the infinities.
  void load(const std::vector<Row>& _peripheral) {
    std::string population = "id,ts,y\n";
    for (const auto& r : kPopulation) {
      population +=
          csv(r.id) + "," + r.ts + "," + kelto::test::sql_number(r.y) + "\n";
    }
    scripts::read_csv(
        engine_, "population", population,
        {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}},
        "%Y-%m-%d");
    std::string peripheral = "id,ts,x,c\n";
    for (const auto& r : _peripheral) {
      const auto x = !r.x               ? std::string()
                     : std::isinf(*r.x) ? std::string(*r.x > 0 ? "inf" : "-inf")
                                        : kelto::test::sql_number(*r.x);
      peripheral += csv(r.id) + "," + r.ts + "," + x + "," + csv(r.c) + "\n";
    }
    scripts::read_csv(engine_, "peripheral", peripheral,
                      {.categorical = {"c"},
                       .join_keys = {"id"},
                       .numerical = {"x"},
                       .time_stamps = {"ts"}},
                      "%Y-%m-%d");
  }

  /// A CSV field in double quotes, the quotes inside doubled.
  static std::string csv(const std::string& _s) {
    std::string out = "\"";
    for (const char ch : _s) {
      out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    }
    return out + "\"";
  }

  /// Fits the pipeline of _learner and returns the transform's features.
  std::vector<std::vector<double>> fit(const std::string& _learner) {
    return scripts::fit_pipeline(engine_.port(), pipeline_json(_learner),
                                 "population", {"peripheral"});
  }

  /// The script of _dialect; categories fit into 200 characters.
  std::string script(const std::string& _dialect) {
    auto cmd =
        kelto::test::parse_object(R"({"type_": "Pipeline.to_sql", "name_": "p1",
      "targets_": true, "subfeatures_": true, "nchar_categorical_": 200,
      "nchar_join_key_": 128, "nchar_text_": 4096, "schema_": ""})");
    cmd->set("dialect_", _dialect);
    const auto replies = kelto::test::request_all(engine_.port(), *cmd);
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies.empty() ? "" : replies.at(0), "Found!");
    return replies.size() == 2 ? replies[1] : std::string();
  }

  EngineProcess engine_;
};

// One case per learner and database.

TEST_P(AwkwardDataScript, SQLiteShellWithTheExtensionOnlyGivesEveryFeature) {
  load(kPeripheral);
  const auto features = fit(GetParam());
  ASSERT_EQ(features.size(), kPopulation.size());
  const auto sql = script("sqlite3");
  const auto file = scripts::fresh_database_file("awkward");
  SQLiteTestDatabase(file).execute(tables_sql("sqlite3", kPeripheral));
  ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(file, sql)) << sql;
  SQLiteTestDatabase db(file);
  kelto::test::expect_features_table(db, features);
  std::filesystem::remove(file);
}

TEST_P(AwkwardDataScript, PostgreSQLGivesEveryFeature) {
  const auto server = servers::postgres();
  if (!server) {
    GTEST_SKIP() << servers::kNoServer;
  }
  load(kPeripheral);
  const auto features = fit(GetParam());
  ASSERT_EQ(features.size(), kPopulation.size());
  scripts::expect_same_features(
      features,
      scripts::features_on_server(*server, tables_sql("postgres", kPeripheral),
                                  script("postgres"), features[0].size()),
      GetParam() + " on PostgreSQL");
}

TEST_P(AwkwardDataScript, MariaDBGivesEveryFeature) {
  const auto server = servers::mariadb();
  if (!server) {
    GTEST_SKIP() << servers::kNoServer;
  }
  // MariaDB holds no infinite doubles: both sides see NULLs there.
  const auto peripheral = without_infinities();
  load(peripheral);
  const auto features = fit(GetParam());
  ASSERT_EQ(features.size(), kPopulation.size());
  scripts::expect_same_features(
      features,
      scripts::features_on_server(*server, tables_sql("mysql", peripheral),
                                  script("mysql"), features[0].size()),
      GetParam() + " on MariaDB");
}

INSTANTIATE_TEST_SUITE_P(EveryLearner, AwkwardDataScript,
                         testing::Values("KiteSpan", "Quillan", "Dravik",
                                         "Vesko"),
                         [](const testing::TestParamInfo<std::string>& _info) {
                           return _info.param;
                         });

}  // namespace
