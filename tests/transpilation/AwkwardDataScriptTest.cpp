// Every feature learner, with every aggregation it knows, fitted on awkward
// data (NULLs, ties in time, unicode and quotes in names and values, rows
// exactly at the population's time stamp, keys without matches, infinite
// values and categories of 160 characters), exported through the engine's
// "Pipeline.to_sql" for sqlite3, postgres and mysql and run on SQLite (the
// sqlite3 shell with the extension only), PostgreSQL and MariaDB: every
// feature equals the engine's transform within 1e-9 relative.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/AggregationNames.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "support/OneJoinPipeline.hpp"
#include "transpilation/ServerClients.hpp"

namespace {

using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::SQLiteTestDatabase;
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
    return R"({"type_": "Quillan", "aggregation_": ["AVG", "COUNT",
      "COUNT DISTINCT", "COUNT MINUS COUNT DISTINCT", "FIRST", "LAST", "MAX",
      "MEDIAN", "MIN", "SKEW", "STDDEV", "SUM", "VAR"],
      "allow_sets_": true, "delta_t_": 86400.0, "grid_factor_": 1.0,
      "loss_function_": "SquareLoss", "max_length_": 3, "min_num_samples_": 1,
      "num_features_": 26, "num_subfeatures_": 2, "num_threads_": 1,
      "regularization_": 0.0, "round_robin_": true, "sampling_factor_": 0.0,
      "seed_": 5543, "share_aggregations_": -1.0, "share_conditions_": 1.0,
      "shrinkage_": 0.3, "silent_": true, "min_df_": 1, "vocab_size_": 0, )" +
           kite_span + "}";
  }
  return R"({"type_": ")" + _type + R"(", "loss_function_": "SquareLoss",
      "num_features_": 6, "num_subfeatures_": 2, "max_depth_": 3,
      "min_num_samples_": 1, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 86400.0, "allow_null_weights_": false,
      "allow_avg_": true, "num_threads_": 1, "seed_": 5843, "shrinkage_": 0.3,
      "silent_": true, "min_df_": 1, "vocab_size_": 0, )" +
         kite_span + "}";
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
  const std::string q = my ? "`" : "\"";
  const auto name = [&](const std::string& _n) { return q + _n + q; };
  const std::string ts = pg ? "TIMESTAMP" : my ? "DATETIME" : "TEXT";
  const std::string dbl = pg ? "DOUBLE PRECISION" : my ? "DOUBLE" : "REAL";
  const std::string text = my ? "VARCHAR(400) CHARACTER SET utf8mb4 COLLATE "
                                "utf8mb4_bin"
                              : "TEXT";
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
    read_csv("population", population,
             {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});
    std::string peripheral = "id,ts,x,c\n";
    for (const auto& r : _peripheral) {
      const auto x = !r.x               ? std::string()
                     : std::isinf(*r.x) ? std::string(*r.x > 0 ? "inf" : "-inf")
                                        : kelto::test::sql_number(*r.x);
      peripheral += csv(r.id) + "," + r.ts + "," + x + "," + csv(r.c) + "\n";
    }
    read_csv("peripheral", peripheral,
             {.categorical = {"c"},
              .join_keys = {"id"},
              .numerical = {"x"},
              .time_stamps = {"ts"}});
  }

  /// A CSV field in double quotes, the quotes inside doubled.
  static std::string csv(const std::string& _s) {
    std::string out = "\"";
    for (const char ch : _s) {
      out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    }
    return out + "\"";
  }

  void read_csv(const std::string& _name, const std::string& _content,
                const kelto::test::arrow::Roles& _roles) {
    const auto fname = engine_.root() + "/" + _name + ".csv";
    std::ofstream(fname, std::ios::binary) << _content;
    auto cmd = make_cmd("DataFrame.read_csv", _name);
    cmd->set("fnames_", kelto::test::arrow::names({fname}));
    cmd->set("num_lines_read_", 0);
    cmd->set("quotechar_", "\"");
    cmd->set("sep_", ",");
    cmd->set("skip_", 0);
    cmd->set("time_formats_", kelto::test::arrow::names({"%Y-%m-%d"}));
    cmd->set("append_", false);
    kelto::test::arrow::set_roles(cmd.get(), _roles);
    ASSERT_EQ(request(engine_.port(), *cmd), "Success!");
  }

  /// Fits the pipeline of _learner and returns the transform's features.
  std::vector<std::vector<double>> fit(const std::string& _learner) {
    EXPECT_EQ(request(engine_.port(), *parse_object(pipeline_json(_learner))),
              "Success!");
    const auto fitted =
        request_all(engine_.port(),
                    *kelto::test::with_frames(make_cmd("Pipeline.fit", "p1"),
                                              "population", {"peripheral"}));
    EXPECT_FALSE(fitted.empty());
    EXPECT_EQ(fitted.empty() ? "" : fitted.back(), "Trained pipeline.");
    return kelto::test::transform_features(engine_.port(), "p1", "population",
                                           {"peripheral"});
  }

  /// The script of _dialect; categories fit into 200 characters.
  std::string script(const std::string& _dialect) {
    auto cmd = parse_object(R"({"type_": "Pipeline.to_sql", "name_": "p1",
      "targets_": true, "subfeatures_": true, "nchar_categorical_": 200,
      "nchar_join_key_": 128, "nchar_text_": 4096, "schema_": ""})");
    cmd->set("dialect_", _dialect);
    const auto replies = request_all(engine_.port(), *cmd);
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies.empty() ? "" : replies.at(0), "Found!");
    return replies.size() == 2 ? replies[1] : std::string();
  }

  EngineProcess engine_;
};

/// Row by row, feature by feature within 1e-9 relative; the database's
/// rows are (feature_1, ..., feature_n) in population order, NULL as 0.
void expect_equal(const std::vector<std::vector<double>>& _engine,
                  const std::vector<std::vector<std::string>>& _sql,
                  const std::string& _what) {
  ASSERT_EQ(_sql.size(), _engine.size()) << _what;
  size_t wrong = 0;
  for (size_t i = 0; i < _engine.size(); ++i) {
    ASSERT_EQ(_sql[i].size(), _engine[i].size()) << _what << ", row " << i;
    for (size_t j = 0; j < _engine[i].size(); ++j) {
      const double a = _engine[i][j];
      const auto& text = _sql[i][j];
      const double b = text.empty() || text == "NULL" ? 0.0 : std::stod(text);
      if (!(std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a)))) {
        if (++wrong <= 20) {
          ADD_FAILURE() << _what << ": feature_1_" << j + 1 << ", row " << i
                        << ": engine " << a << ", SQL " << text;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << _what;
}

/// The feature columns of FEATURES in population order, as one query.
std::string select_features(const std::string& _quote, const size_t _n) {
  std::string sql = "SELECT ";
  for (size_t j = 0; j < _n; ++j) {
    sql += std::string(j == 0 ? "" : ", ") + _quote + "feature_1_" +
           std::to_string(j + 1) + _quote;
  }
  return sql;
}

// One case per learner and database.

TEST_P(AwkwardDataScript, SQLiteShellWithTheExtensionOnlyGivesEveryFeature) {
  load(kPeripheral);
  const auto features = fit(GetParam());
  ASSERT_EQ(features.size(), kPopulation.size());
  const auto sql = script("sqlite3");
  const auto file = std::filesystem::temp_directory_path() /
                    ("kelto_awkward_" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(file);
  {
    SQLiteTestDatabase db(file.string());
    db.execute(tables_sql("sqlite3", kPeripheral));
  }
  ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(file.string(), sql)) << sql;
  SQLiteTestDatabase db(file.string());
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
  const auto sql = script("postgres");
  ASSERT_NO_THROW(servers::run(*server, tables_sql("postgres", kPeripheral)));
  ASSERT_NO_THROW(servers::run(*server, sql)) << sql;
  std::string out;
  ASSERT_NO_THROW(out = servers::run(
                      *server, select_features("\"", features[0].size()) +
                                   " FROM \"FEATURES\" ORDER BY \"rowid\";\n"));
  expect_equal(features, servers::rows(out, '|'),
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
  const auto sql = script("mysql");
  ASSERT_NO_THROW(servers::run(*server, tables_sql("mysql", peripheral)));
  ASSERT_NO_THROW(servers::run(*server, sql)) << sql;
  std::string out;
  ASSERT_NO_THROW(
      out = servers::run(*server, select_features("`", features[0].size()) +
                                      " FROM `FEATURES` ORDER BY `rowid`;\n"));
  expect_equal(features, servers::rows(out, '\t'), GetParam() + " on MariaDB");
}

INSTANTIATE_TEST_SUITE_P(EveryLearner, AwkwardDataScript,
                         testing::Values("KiteSpan", "Quillan", "Dravik",
                                         "Vesko"),
                         [](const testing::TestParamInfo<std::string>& _info) {
                           return _info.param;
                         });

}  // namespace
