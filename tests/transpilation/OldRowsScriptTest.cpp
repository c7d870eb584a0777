// Exponentially weighted averages over rows thousands of half-lives old, of
// values above e and of a subnormal value, exported through
// "Pipeline.to_sql" for "postgres", "mysql" and "sqlite3" and run on
// PostgreSQL, MariaDB and the sqlite3 shell: the script runs to its end and
// every feature equals the engine's transform within 1e-9 relative.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/ScriptHarness.hpp"
#include "transpilation/ServerClients.hpp"

namespace {

using kelto::test::EngineProcess;
namespace scripts = kelto::test::scripts;
namespace servers = kelto::test::servers;

struct Row {
  std::string id;
  std::string ts;
  double x;
};

const double kSubnormal = std::numeric_limits<double>::denorm_min();

// Every population row is at 2020-06-01 00:00:00. Hours before it: 1,082
// (EWMA_1H's weight 2^-1082 is zero, its exponent alone underflows), 1,072
// and 1,073 (weights below the smallest normal double, products of one or
// a few units of the last place), 1,000, and a few.
const std::vector<Row> kPeripheral = {
    // A recent row and one whose weight is zero.
    {"1", "2020-04-16 22:00:00", 7.5},
    {"1", "2020-05-31 22:00:00", 3.0},
    // Only rows too old for any weight of EWMA_1H.
    {"2", "2020-04-16 22:00:00", 7.5},
    {"2", "2019-01-01 00:00:00", 1000.0},
    // The smallest double among other values.
    {"3", "2020-05-31 23:00:00", kSubnormal},
    {"3", "2020-05-31 22:00:00", 0.0},
    {"3", "2020-05-31 21:00:00", 2.0 * kSubnormal},
    // Weights of a normal, a subnormal and a zero product.
    {"4", "2020-04-20 08:00:00", 2.0},
    {"4", "2020-04-16 06:00:00", 2.5},
    {"4", "2020-04-16 02:00:00", 0.001},
    // Every weight subnormal: the mean of products near the smallest double.
    {"5", "2020-04-16 08:00:00", 3.0},
    {"5", "2020-04-16 07:00:00", 0.5},
    {"5", "2020-04-16 07:00:00", -0.25},
};

const std::vector<std::string> kIds = {"1", "2", "3", "4", "5", "6"};

const std::string kPopulationTs = "2020-06-01 00:00:00";

std::string learner() {
  return R"({"type_": "KiteSpan", "aggregation_": ["AVG", "EWMA_1S",
      "EWMA_1M", "EWMA_1H", "EWMA_1D", "EWMA_7D", "EWMA_30D", "EWMA_90D",
      "EWMA_365D"], "loss_function_": "SquareLoss", "min_df_": 1,
      "n_most_frequent_": 0, "num_features_": 100000, "num_threads_": 1,
      "silent_": true, "vocab_size_": 0})";
}

/// 2020-06-01 00:00:00 (kPopulationTs) in seconds since 1970.
constexpr std::time_t kPopulationSeconds = 1590969600;

/// Single events 1,040 to 1,076 half-lives of EWMA_1H old, each of its own
/// id: their weights are subnormal (from 1,023 half-lives on) or zero (from
/// 1,075 on). Those of whole half-lives weigh a power of two, which a
/// subnormal double holds exactly; those a third of a half-life older
/// ("m" ids) do not, so that the weights' sum and the weighted sum round
/// apart. A few ids hold two such events, whose weights differ.
std::vector<Row> subnormal_rows() {
  const auto at = [](const int _hours, const int _minutes = 0) {
    const std::time_t t = kPopulationSeconds -
                          static_cast<std::time_t>(_hours) * 3600 -
                          static_cast<std::time_t>(_minutes) * 60;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf);
  };
  std::vector<Row> rows;
  for (int h = 1040; h <= 1076; ++h) {
    rows.push_back({"s" + std::to_string(h), at(h), 8889420.0});
    rows.push_back({"f" + std::to_string(h), at(h), 1234.5678 + h});
    rows.push_back({"m" + std::to_string(h), at(h, 20), 8889420.0});
  }
  rows.push_back({"two1", at(1050), 8889420.0});
  rows.push_back({"two1", at(1060), 12.75});
  rows.push_back({"two2", at(1030), -3.5});
  rows.push_back({"two2", at(1071), 7.125});
  rows.push_back({"two3", at(1073), 100.5});
  rows.push_back({"two3", at(1074), 0.3});
  return rows;
}

/// The ids of the rows, each once, in their order.
std::vector<std::string> ids_of(const std::vector<Row>& _rows) {
  std::vector<std::string> ids;
  for (const auto& r : _rows) {
    if (std::find(ids.begin(), ids.end(), r.id) == ids.end()) {
      ids.push_back(r.id);
    }
  }
  return ids;
}

/// The source tables in the database of _dialect.
std::string tables_sql(const std::string& _dialect,
                       const std::vector<Row>& _peripheral,
                       const std::vector<std::string>& _ids) {
  const bool pg = _dialect == "postgres";
  const auto [q, ts, dbl, text] =
      scripts::source_types(_dialect, "VARCHAR(20)");
  const auto name = [q = q](const std::string& _n) { return q + _n + q; };
  std::string sql = pg ? "SET client_min_messages TO WARNING;\n" : "";
  sql += "DROP TABLE IF EXISTS " + name("population") + ";\n";
  sql += "DROP TABLE IF EXISTS " + name("peripheral") + ";\n";
  sql += "CREATE TABLE " + name("population") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("y") + " " + dbl + ");\n";
  sql += "CREATE TABLE " + name("peripheral") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("x") + " " + dbl + ");\n";
  for (size_t i = 0; i < _ids.size(); ++i) {
    sql += "INSERT INTO " + name("population") + " VALUES ('" + _ids[i] +
           "', '" + kPopulationTs + "', " + std::to_string(i % 3) + ");\n";
  }
  for (const auto& r : _peripheral) {
    sql += "INSERT INTO " + name("peripheral") + " VALUES ('" + r.id + "', '" +
           r.ts + "', " + kelto::test::sql_number(r.x) + ");\n";
  }
  return sql;
}

class OldRowsScript : public testing::Test {
 protected:
  /// Fits the pipeline on the rows _peripheral (and a population row for
  /// each of _ids) and keeps the transform's features.
  void fit(const std::vector<Row>& _peripheral,
           const std::vector<std::string>& _ids) {
    peripheral_ = _peripheral;
    ids_ = _ids;
    std::string population = "id,ts,y\n";
    for (size_t i = 0; i < _ids.size(); ++i) {
      population +=
          _ids[i] + "," + kPopulationTs + "," + std::to_string(i % 3) + "\n";
    }
    scripts::read_csv(
        engine_, "population", population,
        {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});
    std::string peripheral = "id,ts,x\n";
    for (const auto& r : _peripheral) {
      peripheral +=
          r.id + "," + r.ts + "," + kelto::test::sql_number(r.x) + "\n";
    }
    scripts::read_csv(
        engine_, "peripheral", peripheral,
        {.join_keys = {"id"}, .numerical = {"x"}, .time_stamps = {"ts"}});
    features_ = scripts::fit_pipeline(
        engine_.port(),
        kelto::test::timed_join_pipeline("p1", learner(), "0.0"), "population",
        {"peripheral"});
    ASSERT_EQ(features_.size(), _ids.size());
    ASSERT_FALSE(features_.front().empty());
  }

  /// Runs the script on _server and compares FEATURES with the engine's.
  void check(const std::optional<servers::Server>& _server) {
    if (!_server) {
      GTEST_SKIP() << servers::kNoServer;
    }
    const auto sql =
        kelto::test::sql_script(engine_.port(), "p1", _server->name_);
    scripts::expect_same_features(
        features_,
        scripts::features_on_server(
            *_server, tables_sql(_server->name_, peripheral_, ids_), sql,
            features_.front().size()),
        "EWMA" + scripts::on(*_server), sql);
  }

  /// Runs the script in the sqlite3 shell and compares FEATURES with the
  /// engine's.
  void check_sqlite() {
    const auto sql = kelto::test::sql_script(engine_.port(), "p1", "sqlite3");
    const auto file = scripts::fresh_database_file("old_rows");
    kelto::test::SQLiteTestDatabase(file).execute(
        tables_sql("sqlite3", peripheral_, ids_));
    ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(file, sql)) << sql;
    kelto::test::SQLiteTestDatabase db(file);
    kelto::test::expect_features_table(db, features_);
    std::filesystem::remove(file);
  }

  /// The engine's averages of an id with a single event are its value (or
  /// its age in seconds, which the learner aggregates too), or 0 where its
  /// weight is zero.
  void expect_single_events_keep_their_values() const {
    for (size_t i = 0; i < ids_.size(); ++i) {
      const auto& id = ids_[i];
      if (id.rfind("two", 0) == 0) {
        continue;
      }
      const auto row =
          std::find_if(peripheral_.begin(), peripheral_.end(),
                       [&id](const Row& _r) { return _r.id == id; });
      ASSERT_NE(row, peripheral_.end());
      std::tm tm{};
      ASSERT_NE(strptime(row->ts.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
      const double age = static_cast<double>(kPopulationSeconds - timegm(&tm));
      for (size_t j = 0; j < features_[i].size(); ++j) {
        const double f = features_[i][j];
        EXPECT_TRUE(f == 0.0 || std::abs(f - row->x) <= 1e-12 * row->x ||
                    std::abs(f - age) <= 1e-12 * age)
            << id << ", feature_1_" << j + 1 << ": " << f << " for " << row->x;
      }
    }
  }

  EngineProcess engine_;
  std::vector<Row> peripheral_;
  std::vector<std::string> ids_;
  std::vector<std::vector<double>> features_;
};

TEST_F(OldRowsScript, PostgreSQLGivesTheEnginesAverages) {
  ASSERT_NO_FATAL_FAILURE(fit(kPeripheral, kIds));
  check(servers::postgres());
}

TEST_F(OldRowsScript, MariaDBGivesTheEnginesAverages) {
  ASSERT_NO_FATAL_FAILURE(fit(kPeripheral, kIds));
  check(servers::mariadb());
}

TEST_F(OldRowsScript, SQLiteShellGivesTheEnginesAverages) {
  ASSERT_NO_FATAL_FAILURE(fit(kPeripheral, kIds));
  check_sqlite();
}

// A weighted mean of events whose weights are subnormal is the mean of the
// weights the events have relative to each other: 8,889,420 alone stays
// 8,889,420 however old it is, until its weight is zero.
TEST_F(OldRowsScript, PostgreSQLGivesTheValuesOfSubnormalWeights) {
  const auto rows = subnormal_rows();
  ASSERT_NO_FATAL_FAILURE(fit(rows, ids_of(rows)));
  expect_single_events_keep_their_values();
  check(servers::postgres());
}

TEST_F(OldRowsScript, MariaDBGivesTheValuesOfSubnormalWeights) {
  const auto rows = subnormal_rows();
  ASSERT_NO_FATAL_FAILURE(fit(rows, ids_of(rows)));
  expect_single_events_keep_their_values();
  check(servers::mariadb());
}

TEST_F(OldRowsScript, SQLiteShellGivesTheValuesOfSubnormalWeights) {
  const auto rows = subnormal_rows();
  ASSERT_NO_FATAL_FAILURE(fit(rows, ids_of(rows)));
  expect_single_events_keep_their_values();
  check_sqlite();
}

}  // namespace
