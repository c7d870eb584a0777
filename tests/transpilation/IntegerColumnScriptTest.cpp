// Source tables whose numbers are INTEGER, BIGINT, SMALLINT and NUMERIC
// columns (with NULLs), made by each database's own CREATE TABLE: the
// scripts of a pipeline whose preprocessors read those numbers (the
// imputation and its dummies, the mapping of an INTEGER target, the seasonal
// pieces of the time stamps) run on SQLite, PostgreSQL and MariaDB, and the
// "spark sql" and "bigquery" scripts in DuckDB, and give the engine's
// features within 1e-9 relative; on MariaDB also with categories staged as
// texts longer than MariaDB's VARCHAR columns of an index take. A category
// held as INTEGER goes through the text preprocessors (a substring, an
// e-mail domain) too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "transpilation/ScriptHarness.hpp"
#include "transpilation/ServerClients.hpp"
// After the harness: its Arrow support names the columnar library, which
// the node runner's namespace would hide.
#include "columnar/NodeRunner.hpp"
#include "transpilation/DuckDBScripts.hpp"

namespace {

using kelto::test::EngineProcess;
namespace scripts = kelto::test::scripts;
namespace servers = kelto::test::servers;

const std::vector<std::string> kShops = {"north", "south", "east", "west"};

/// One row of the source tables: its fields as the CSV file writes them,
/// an empty field for a missing value.
using Row = std::vector<std::string>;

/// The population: keys that repeat, one without peripheral rows, time
/// stamps with minutes, an INTEGER target.
const std::vector<Row> kPopulation = {
    {"1", "2021-12-31 23:59:00", "10"},  {"2", "2021-10-15 12:30:00", "0"},
    {"3", "2021-07-01 08:15:00", "-20"}, {"1", "2021-04-20 17:45:00", "3"},
    {"4", "2021-12-01 00:01:00", "7"},   {"5", "2021-11-11 11:11:00", "1"},
    {"6", "2021-12-31 10:00:00", "4"},   {"7", "2021-06-30 18:00:00", "2"},
    {"3", "2022-01-02 03:04:00", "15"}};

/// The peripheral table: 48 rows over the keys 1 to 6 in two years, an
/// INTEGER, a BIGINT past 32 bits (one past 2^53), a SMALLINT and a
/// NUMERIC of three decimals, each missing now and then, a shop, and a
/// category held as INTEGER (a product code).
std::vector<Row> peripheral_rows() {
  std::vector<Row> rows;
  for (int k = 0; k < 48; ++k) {
    char ts[32];
    std::snprintf(ts, sizeof(ts), "%d-%02d-%02d %02d:%02d:00", 2020 + k % 2,
                  1 + (k * 5) % 12, 1 + (k * 13) % 28, (k * 7) % 24,
                  (k * 15) % 60);
    char n[32];
    std::snprintf(n, sizeof(n), "%.3f", ((k * 7919) % 100000) / 1000.0 - 40.0);
    const auto big = k == 17 ? std::string("9007199254740993")
                             : std::to_string(3000000000LL + k * 7919LL);
    rows.push_back({std::to_string(1 + (k * 5) % 6), ts,
                    k % 7 == 3 ? "" : std::to_string((k * 37) % 200 - 50),
                    k % 9 == 4 ? "" : big,
                    k % 5 == 1 ? "" : std::to_string((k * 13) % 61 - 30),
                    k % 6 == 2 ? "" : n,
                    kShops[static_cast<size_t>((k * 3) % 4)],
                    std::to_string(1000 + (k * 37) % 300)});
  }
  return rows;
}

std::string csv(const std::string& _header, const std::vector<Row>& _rows) {
  std::string text = _header + "\n";
  for (const auto& row : _rows) {
    for (size_t j = 0; j < row.size(); ++j) {
      text += (j == 0 ? "" : ",") + row[j];
    }
    text += "\n";
  }
  return text;
}

/// KiteSpan over aggregations that read every number, keeping the 40
/// features that best fit the target.
const std::string kKiteSpan = R"({"type_": "KiteSpan", "aggregation_": [
    "AVG", "COUNT", "COUNT DISTINCT", "MAX", "MIN", "SUM", "FIRST", "LAST"],
    "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 3,
    "num_features_": 40, "num_threads_": 1, "silent_": true,
    "vocab_size_": 20})";

constexpr size_t kFeatures = 40;

const std::string kPreprocessors =
    R"({"type_": "Imputation", "add_dummies_": true}, {"type_": "Seasonal"},
       {"type_": "Mapping", "aggregation_": ["AVG", "COUNT"], "min_freq_": 0,
        "multithreading_": false},
       {"type_": "Substring", "begin_": 0, "length_": 2, "unit_": ""},
       {"type_": "EmailDomain"})";

/// Where the tables are made: their statements end as _end says.
enum class Target { sqlite, postgres, mariadb, duckdb };

class IntegerColumnScript : public testing::Test {
 protected:
  void SetUp() override {
    scripts::read_csv(
        engine_, "population", csv("id,ts,y", kPopulation),
        {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});
    scripts::read_csv(engine_, "peripheral",
                      csv("id,ts,i,b,s,n,shop,code", peripheral_rows()),
                      {.categorical = {"shop", "code"},
                       .join_keys = {"id"},
                       .numerical = {"i", "b", "s", "n"},
                       .time_stamps = {"ts"}});
    scripts::set_subroles(engine_.port(), "peripheral", "code", "categorical",
                          {"include substring", "include email"});
    features_ =
        scripts::fit_pipeline(engine_.port(),
                              kelto::test::timed_join_pipeline(
                                  "p1", kKiteSpan, "0.0", kPreprocessors),
                              "population", {"peripheral"});
    ASSERT_EQ(features_.size(), kPopulation.size());
    // The transform adds the population's own numbers (the seasonal pieces
    // of its time stamp) after the features.
    ASSERT_GT(features_.front().size(), kFeatures);
    features_ = scripts::first_features(features_, kFeatures);
  }

  /// The statements that make the source tables in _target, each ended by
  /// _end.
  static std::string tables(const Target _target, const std::string& _end) {
    const char* dialect = _target == Target::postgres  ? "postgres"
                          : _target == Target::mariadb ? "mysql"
                                                       : "sqlite3";
    auto [q, ts, dbl, text] = scripts::source_types(dialect);
    if (_target == Target::duckdb) {
      q = "\"";
      ts = "TIMESTAMP";
      text = "VARCHAR";
    }
    const auto name = [q = q](const std::string& _n) { return q + _n + q; };
    const auto value = [](const std::string& _field, const bool _text) {
      return _field.empty() ? std::string("NULL")
             : _text        ? "'" + _field + "'"
                            : _field;
    };
    std::string sql;
    if (_target != Target::duckdb) {
      for (const auto& t :
           {"population", "peripheral", "FEATURES_PART_2", "FEATURES_PART_3"}) {
        sql += "DROP TABLE IF EXISTS " + name(t) + _end;
      }
    }
    sql += "CREATE TABLE " + name("population") + " (" + name("id") + " " +
           text + ", " + name("ts") + " " + ts + ", " + name("y") +
           " INTEGER)" + _end;
    for (const auto& r : kPopulation) {
      sql += "INSERT INTO " + name("population") + " VALUES (" +
             value(r[0], true) + ", " + value(r[1], true) + ", " +
             value(r[2], false) + ")" + _end;
    }
    sql += "CREATE TABLE " + name("peripheral") + " (" + name("id") + " " +
           text + ", " + name("ts") + " " + ts + ", " + name("i") +
           " INTEGER, " + name("b") + " BIGINT, " + name("s") + " SMALLINT, " +
           name("n") + " NUMERIC(12,3), " + name("shop") + " " + text + ", " +
           name("code") + " INTEGER)" + _end;
    for (const auto& r : peripheral_rows()) {
      sql += "INSERT INTO " + name("peripheral") + " VALUES (" +
             value(r[0], true) + ", " + value(r[1], true);
      for (size_t j = 2; j < 6; ++j) {
        sql += ", " + value(r[j], false);
      }
      sql += ", " + value(r[6], true) + ", " + value(r[7], false) + ")" + _end;
    }
    return sql;
  }

  /// The script of the pipeline in _dialect, its categories staged as
  /// texts of _nchar_categorical characters.
  std::string script(const std::string& _dialect,
                     const std::uint64_t _nchar_categorical) const {
    auto cmd = kelto::test::parse_object(R"({
        "type_": "Pipeline.to_sql", "name_": "p1", "targets_": true,
        "subfeatures_": true, "nchar_join_key_": 128, "nchar_text_": 4096,
        "schema_": ""})");
    cmd->set("dialect_", _dialect);
    cmd->set("nchar_categorical_", _nchar_categorical);
    const auto replies = kelto::test::request_all(engine_.port(), *cmd);
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies.at(0), "Found!");
    return replies.size() == 2 ? replies[1] : std::string();
  }

  void check_server(const std::optional<servers::Server>& _server,
                    const std::uint64_t _nchar_categorical = 128) {
    if (!_server) {
      GTEST_SKIP() << servers::kNoServer;
    }
    const bool pg = _server->name_ == "postgres";
    const auto sql = script(pg ? "postgres" : "mysql", _nchar_categorical);
    scripts::expect_same_features(
        features_,
        scripts::features_on_server(
            *_server,
            (pg ? "SET client_min_messages TO WARNING;\n" : "") +
                tables(pg ? Target::postgres : Target::mariadb, ";\n"),
            sql, kFeatures),
        scripts::on(*_server), sql);
  }

  EngineProcess engine_;
  std::vector<std::vector<double>> features_;
};

TEST_F(IntegerColumnScript, SQLiteScriptGivesTheEnginesFeatures) {
  const auto sql = kelto::test::sql_script(engine_.port(), "p1", "sqlite3");
  scripts::expect_same_features(
      features_,
      scripts::features_in_sqlite(
          "integer_columns", tables(Target::sqlite, ";\n"), sql, kFeatures),
      " on SQLite", sql);
}

TEST_F(IntegerColumnScript, PostgreSQLScriptGivesTheEnginesFeatures) {
  check_server(servers::postgres());
}

TEST_F(IntegerColumnScript, MariaDBScriptGivesTheEnginesFeatures) {
  check_server(servers::mariadb());
}

// MariaDB holds a category staged as more than 512 characters as TEXT: the
// peripheral table's index, which carries the staged columns, leaves it
// out, and the script runs.
TEST_F(IntegerColumnScript,
       MariaDBScriptOfCategoriesHeldAsTextsGivesTheEnginesFeatures) {
  for (const std::uint64_t nchar : {512, 513, 700}) {
    SCOPED_TRACE(nchar);
    check_server(servers::mariadb(), nchar);
  }
}

TEST_F(IntegerColumnScript, SparkAndBigQueryScriptsGiveTheEnginesFeatures) {
  KELTO_REQUIRE_NODE();
  for (const std::string dialect : {"spark sql", "bigquery"}) {
    SCOPED_TRACE(dialect);
    const auto script = kelto::test::sql_script(engine_.port(), "p1", dialect);
    const auto sql =
        kelto::test::duckdb::duckdb_form(tables(Target::duckdb, "\n;\n") +
                                         script) +
        "\n;\nSELECT COLUMNS('^feature_') FROM \"FEATURES\" ORDER BY "
        "\"rowid\"\n;\n";
    std::vector<std::vector<std::string>> rows;
    ASSERT_NO_THROW(
        rows = kelto::test::duckdb::rows(kelto::test::duckdb::run(sql)))
        << sql;
    scripts::expect_same_features(features_, rows, " in DuckDB", sql);
  }
}

}  // namespace
