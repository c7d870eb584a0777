// The plain-SQL aggregations of the Spark SQL and BigQuery dialects, run in
// an independent database (DuckDB from the npm registry) in a GROUP BY over
// the fixture: one population row at 100 s, peripheral rows at 10, 40, 70
// and 90 s with x 3, 1, 3 and NULL; then whole feature statements, windows
// and outer aggregations included, over staged tables of the fixture.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "columnar/NodeRunner.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/enums/Aggregation.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/SQLDialectParser.hpp"

namespace {

using kelto::test::columnar::run_node;
using schema::enums::Aggregation;

struct Case {
  Aggregation agg_;
  bool needs_time_;
  double expected_;
};

/// What DuckDB (tests/transpilation/duck_sql.mjs) gives for the script
/// _sql: the rows of its last statement as a JSON array of arrays.
std::string run_in_duckdb(const std::string& _sql) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("kelto-duck-" + std::to_string(::getpid()) + ".sql");
  {
    std::ofstream out(file);
    out << _sql;
  }
  const auto output = run_node(
      std::string(KELTO_SOURCE_DIR) + "/tests/transpilation/duck_sql.mjs",
      {file.string()});
  std::filesystem::remove(file);
  return output;
}

const std::vector<Case> kCases = {
    {Aggregation::trend, true, 7.0 / 3.0},
    {Aggregation::ewma_1m, true, 2.3592455179659186},
    {Aggregation::variation_coefficient, false, (8.0 / 9.0) / (7.0 / 3.0)},
    {Aggregation::count_distinct_over_count, false, 2.0 / 3.0},
    {Aggregation::avg_time_between, true, 80.0 / 3.0},
    {Aggregation::stddev, false, std::sqrt(8.0 / 9.0)},
    {Aggregation::var, false, 8.0 / 9.0},
};

void check(const std::string& _dialect) {
  KELTO_REQUIRE_NODE();
  transpilation::TranspilationParams params;
  params.dialect_ = _dialect;
  const auto gen = transpilation::SQLDialectParser::parse(params);

  // DuckDB knows the type under another name.
  std::string sql = "CREATE TYPE FLOAT64 AS DOUBLE\n;\n";
  sql += "CREATE TABLE pop ( id VARCHAR, ts DOUBLE )\n;\n";
  sql += "INSERT INTO pop VALUES ( '1', 100 )\n;\n";
  sql += "CREATE TABLE per ( id VARCHAR, ts DOUBLE, x DOUBLE )\n;\n";
  sql +=
      "INSERT INTO per VALUES ( '1', 10, 3 ), ( '1', 40, 1 ), ( '1', 70, "
      "3 ), ( '1', 90, NULL )\n;\n";
  sql += "SELECT t1.id";
  for (const auto& c : kCases) {
    const std::optional<std::string> extra =
        c.agg_ == Aggregation::avg_time_between
            ? std::optional<std::string>("t2.ts")
        : c.needs_time_ ? std::optional<std::string>("t1.ts - t2.ts")
                        : std::nullopt;
    sql += ",\n  CAST( " + gen->aggregation(c.agg_, "t2.x", extra) +
           " AS DOUBLE )";
  }
  sql +=
      "\nFROM pop t1 INNER JOIN per t2 ON t1.id = t2.id\nWHERE t2.ts <= "
      "t1.ts\nGROUP BY t1.id\n;\n";

  const auto output = run_in_duckdb(sql);
  Poco::JSON::Parser parser;
  const auto rows = parser.parse(output).extract<Poco::JSON::Array::Ptr>();
  ASSERT_EQ(rows->size(), 1u) << output << "\n" << sql;
  const auto row = rows->getArray(0);
  ASSERT_EQ(row->size(), kCases.size() + 1) << output;
  for (size_t i = 0; i < kCases.size(); ++i) {
    const double actual = row->getElement<double>(static_cast<unsigned>(i + 1));
    EXPECT_NEAR(actual, kCases[i].expected_,
                1e-9 * std::max(1.0, std::abs(kCases[i].expected_)))
        << _dialect << " "
        << schema::enums::Parser<Aggregation>::to_str(kCases[i].agg_) << "\n"
        << sql;
  }
}

TEST(SparkBigQueryDuckDB, SparkAggregationsGiveTheEnginesValues) {
  check("spark sql");
}

TEST(SparkBigQueryDuckDB, BigQueryAggregationsGiveTheEnginesValues) {
  check("bigquery");
}

/// The values of id 1 worked out by hand.
struct StatementCase {
  Aggregation agg_;
  double id1_;
};

const std::vector<StatementCase>& statement_cases() {
  static const std::vector<StatementCase> c = {
      {Aggregation::avg, 7.0 / 3.0},
      {Aggregation::avg_time_between, 80.0 / 3.0},
      {Aggregation::count, 3.0},
      {Aggregation::count_above_mean, 2.0},
      {Aggregation::count_below_mean, 1.0},
      {Aggregation::count_distinct, 2.0},
      {Aggregation::count_distinct_over_count, 2.0 / 3.0},
      {Aggregation::count_minus_count_distinct, 1.0},
      {Aggregation::ewma_1m, 2.3592455179659186},
      {Aggregation::first, 3.0},
      {Aggregation::kurtosis, 1.5},
      {Aggregation::last, 3.0},
      {Aggregation::max, 3.0},
      {Aggregation::min, 1.0},
      {Aggregation::mode, 3.0},
      {Aggregation::num_max, 2.0},
      {Aggregation::num_min, 1.0},
      {Aggregation::skew, -1.0 / std::sqrt(2.0)},
      {Aggregation::stddev, std::sqrt(8.0 / 9.0)},
      {Aggregation::sum, 7.0},
      {Aggregation::time_since_first_maximum, 90.0},
      {Aggregation::time_since_first_minimum, 60.0},
      {Aggregation::time_since_last_maximum, 30.0},
      {Aggregation::time_since_last_minimum, 60.0},
      {Aggregation::trend, 7.0 / 3.0},
      {Aggregation::var, 8.0 / 9.0},
  };
  return c;
}

/// Whether DuckDB runs the dialect's form of the aggregation as the dialect's
/// database does. Left out: the percentiles (MEDIAN and the quantiles:
/// Spark's PERCENTILE and BigQuery's PERCENTILE_CONT window are not DuckDB's
/// syntax) and, for Spark, SKEW and KURTOSIS, whose functions in DuckDB are
/// the sample-corrected statistics, in Spark the population ones.
bool runs_in_duckdb(const std::string& _dialect, const Aggregation _agg) {
  return _dialect != "spark sql" ||
         (_agg != Aggregation::skew && _agg != Aggregation::kurtosis);
}

/// One whole feature statement per aggregation (the dialect's head, the
/// join of the staged tables, the time condition and the closing clause)
/// over staged tables of the fixture, run in DuckDB.
void check_statements(const std::string& _dialect) {
  KELTO_REQUIRE_NODE();
  transpilation::TranspilationParams params;
  params.dialect_ = _dialect;
  const auto gen = transpilation::SQLDialectParser::parse(params);

  // DuckDB knows the type under another name and quotes names with double
  // quotes (the test's names hold no quote characters).
  std::string sql = "CREATE TYPE FLOAT64 AS DOUBLE\n;\n";
  sql +=
      "CREATE TABLE \"POP__STAGING_TABLE_1\" ( \"rowid\" INTEGER, \"id\" "
      "VARCHAR, \"ts\" DOUBLE )\n;\n";
  sql +=
      "INSERT INTO \"POP__STAGING_TABLE_1\" VALUES ( 1, '1', 100 ), ( 2, "
      "'2', 100 )\n;\n";
  sql +=
      "CREATE TABLE \"PER__STAGING_TABLE_2\" ( \"rowid\" INTEGER, \"id\" "
      "VARCHAR, \"ts\" DOUBLE, \"x\" DOUBLE )\n;\n";
  sql +=
      "INSERT INTO \"PER__STAGING_TABLE_2\" VALUES ( 1, '1', 10, 3 ), ( 2, "
      "'1', 40, 1 ), ( 3, '1', 70, 3 ), ( 4, '1', 90, NULL )\n;\n";

  const std::string pop = "POP$KELTO_STAGING_TABLE_NUM1";
  const std::string per = "PER$KELTO_STAGING_TABLE_NUM2";
  const auto x = gen->make_staging_table_column("x", "t2");
  const auto t2_ts = gen->make_staging_table_column("ts", "t2");
  const auto diff = gen->make_staging_table_column("ts", "t1") + " - " + t2_ts;

  std::vector<StatementCase> cases;
  std::string select = "SELECT ";
  std::string from;
  for (const auto& c : statement_cases()) {
    if (!runs_in_duckdb(_dialect, c.agg_)) {
      continue;
    }
    cases.push_back(c);
    const auto num = std::to_string(cases.size());
    std::optional<std::string> extra;
    if (c.agg_ == Aggregation::first || c.agg_ == Aggregation::last ||
        c.agg_ == Aggregation::avg_time_between) {
      extra = t2_ts;
    } else if (c.agg_ == Aggregation::trend || c.agg_ == Aggregation::ewma_1m ||
               c.agg_ == Aggregation::time_since_first_maximum ||
               c.agg_ == Aggregation::time_since_first_minimum ||
               c.agg_ == Aggregation::time_since_last_maximum ||
               c.agg_ == Aggregation::time_since_last_minimum) {
      extra = diff;
    }
    std::string statement = gen->create_table(c.agg_, "1_", num);
    statement += "SELECT " + gen->aggregation(c.agg_, x, extra) + " AS " +
                 gen->quote_identifier("feature_1_" + num) + ",\n";
    statement += "       t1." + gen->rowid() + " AS " + gen->rownum() + "\n";
    statement += gen->make_joins(pop, per, "id", "id");
    statement +=
        "WHERE " + gen->make_time_stamps("ts", "ts", "", "t1", "t2", "t1");
    statement += gen->group_by(c.agg_, x);
    sql += statement + "\n;\n";
    // Only id 1 has peripheral rows, so every table holds its row alone.
    select += std::string(cases.size() == 1 ? "" : ", ") + "CAST( f" + num +
              ".\"feature_1_" + num + "\" AS DOUBLE )";
    from += std::string(cases.size() == 1 ? "\nFROM " : ", ") + "\"FEATURE_1_" +
            num + "\" f" + num;
  }
  for (auto& ch : sql) {
    ch = ch == '`' ? '"' : ch;
  }
  // Spark orders MIN_BY and MAX_BY by a STRUCT( time, row number ), which
  // DuckDB writes ROW( ... ).
  sql = schema::StringReplacer::replace_all(sql, "STRUCT( ", "ROW( ");
  sql += select + from + "\n;\n";

  const auto output = run_in_duckdb(sql);
  Poco::JSON::Parser parser;
  const auto rows = parser.parse(output).extract<Poco::JSON::Array::Ptr>();
  ASSERT_EQ(rows->size(), 1u) << output << "\n" << sql;
  const auto row = rows->getArray(0);
  ASSERT_EQ(row->size(), cases.size()) << output;
  for (size_t i = 0; i < cases.size(); ++i) {
    const double actual = row->getElement<double>(static_cast<unsigned>(i));
    EXPECT_NEAR(actual, cases[i].id1_,
                1e-9 * std::max(1.0, std::abs(cases[i].id1_)))
        << _dialect << " "
        << schema::enums::Parser<Aggregation>::to_str(cases[i].agg_) << "\n"
        << sql;
  }
}

TEST(SparkBigQueryDuckDB, SparkFeatureStatementsGiveTheHandValues) {
  check_statements("spark sql");
}

TEST(SparkBigQueryDuckDB, BigQueryFeatureStatementsGiveTheHandValues) {
  check_statements("bigquery");
}

/// EWMA_1S over rows 1,040 to 1,074 seconds old, whose weights are
/// subnormal doubles of few bits: a single value is its mean, and two
/// values 10 s apart weigh 1,024 to 1.
void check_old_rows(const std::string& _dialect) {
  KELTO_REQUIRE_NODE();
  transpilation::TranspilationParams params;
  params.dialect_ = _dialect;
  const auto gen = transpilation::SQLDialectParser::parse(params);
  std::string sql = "CREATE TYPE FLOAT64 AS DOUBLE\n;\n";
  sql += "CREATE TABLE pop ( id VARCHAR, ts DOUBLE )\n;\n";
  sql += "CREATE TABLE per ( id VARCHAR, ts DOUBLE, x DOUBLE )\n;\n";
  struct OldRow {
    std::string id_;
    double age_;
    double x_;
  };
  const std::vector<OldRow> rows = {
      {"a1040", 1040, 8889420.0}, {"a1060", 1060, 8889420.0},
      {"a1074", 1074, -3.5},      {"b", 1050, 8889420.0},
      {"b", 1060, 12.75},         {"c", 1063, 1234.5},
      {"c", 1073, 0.25}};
  const std::vector<std::pair<std::string, double>> expected = {
      {"a1040", 8889420.0},
      {"a1060", 8889420.0},
      {"a1074", -3.5},
      {"b", (8889420.0 * 1024.0 + 12.75) / 1025.0},
      {"c", (1234.5 * 1024.0 + 0.25) / 1025.0}};
  for (const auto& [id, value] : expected) {
    sql += "INSERT INTO pop VALUES ( '" + id + "', 2000 )\n;\n";
  }
  for (const auto& r : rows) {
    sql += "INSERT INTO per VALUES ( '" + r.id_ + "', " +
           std::to_string(2000.0 - r.age_) + ", " + std::to_string(r.x_) +
           " )\n;\n";
  }
  sql += "SELECT CAST( " +
         gen->aggregation(Aggregation::ewma_1s, "t2.x",
                          std::optional<std::string>("t1.ts - t2.ts")) +
         " AS DOUBLE )\nFROM pop t1 INNER JOIN per t2 ON t1.id = t2.id\n"
         "WHERE t2.ts <= t1.ts\nGROUP BY t1.id\nORDER BY t1.id\n;\n";

  const auto output = run_in_duckdb(sql);
  Poco::JSON::Parser parser;
  const auto result = parser.parse(output).extract<Poco::JSON::Array::Ptr>();
  ASSERT_EQ(result->size(), expected.size()) << output << "\n" << sql;
  for (size_t i = 0; i < expected.size(); ++i) {
    const double actual =
        result->getArray(static_cast<unsigned>(i))->getElement<double>(0);
    EXPECT_NEAR(actual, expected[i].second, 1e-9 * std::abs(expected[i].second))
        << _dialect << " " << expected[i].first << "\n"
        << sql;
  }
}

TEST(SparkBigQueryDuckDB, SparkWeighsRowsAThousandHalfLivesOld) {
  check_old_rows("spark sql");
}

TEST(SparkBigQueryDuckDB, BigQueryWeighsRowsAThousandHalfLivesOld) {
  check_old_rows("bigquery");
}

/// FIRST and LAST over rows tied in time take the row of the lowest and
/// the highest peripheral row number among them, as the engine does: rows
/// (row number, time, x) (1, 10, 3), (2, 10, 1), (3, 20, 5), (4, 20, 2)
/// give FIRST 3 and LAST 2.
void check_ties(const std::string& _dialect) {
  KELTO_REQUIRE_NODE();
  transpilation::TranspilationParams params;
  params.dialect_ = _dialect;
  const auto gen = transpilation::SQLDialectParser::parse(params);
  std::string sql = "CREATE TYPE FLOAT64 AS DOUBLE\n;\n";
  sql +=
      "CREATE TABLE \"POP__STAGING_TABLE_1\" ( \"rowid\" INTEGER, \"id\" "
      "VARCHAR, \"ts\" DOUBLE )\n;\n";
  sql += "INSERT INTO \"POP__STAGING_TABLE_1\" VALUES ( 1, '1', 100 )\n;\n";
  sql +=
      "CREATE TABLE \"PER__STAGING_TABLE_2\" ( \"rowid\" INTEGER, \"id\" "
      "VARCHAR, \"ts\" DOUBLE, \"x\" DOUBLE )\n;\n";
  // Inserted against the order of the row numbers, so that the database
  // does not meet the rows in the engine's order by chance.
  sql +=
      "INSERT INTO \"PER__STAGING_TABLE_2\" VALUES ( 4, '1', 20, 2 ), ( 3, "
      "'1', 20, 5 ), ( 2, '1', 10, 1 ), ( 1, '1', 10, 3 )\n;\n";
  const auto x = gen->make_staging_table_column("x", "t2");
  const auto ts = gen->make_staging_table_column("ts", "t2");
  std::string select = "SELECT ";
  std::string from = "\nFROM ";
  const std::vector<std::pair<Aggregation, double>> cases = {
      {Aggregation::first, 3.0}, {Aggregation::last, 2.0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto num = std::to_string(i + 1);
    std::string statement = gen->create_table(cases[i].first, "1_", num);
    statement += "SELECT " + gen->aggregation(cases[i].first, x, ts) + " AS " +
                 gen->quote_identifier("feature_1_" + num) + ",\n";
    statement += "       t1." + gen->rowid() + " AS " + gen->rownum() + "\n";
    statement += gen->make_joins("POP$KELTO_STAGING_TABLE_NUM1",
                                 "PER$KELTO_STAGING_TABLE_NUM2", "id", "id");
    statement +=
        "WHERE " + gen->make_time_stamps("ts", "ts", "", "t1", "t2", "t1");
    statement += gen->group_by(cases[i].first, x);
    sql += statement + "\n;\n";
    select += std::string(i == 0 ? "" : ", ") + "CAST( f" + num +
              ".\"feature_1_" + num + "\" AS DOUBLE )";
    from +=
        std::string(i == 0 ? "" : ", ") + "\"FEATURE_1_" + num + "\" f" + num;
  }
  for (auto& ch : sql) {
    ch = ch == '`' ? '"' : ch;
  }
  sql = schema::StringReplacer::replace_all(sql, "STRUCT( ", "ROW( ");
  sql += select + from + "\n;\n";

  const auto output = run_in_duckdb(sql);
  Poco::JSON::Parser parser;
  const auto rows = parser.parse(output).extract<Poco::JSON::Array::Ptr>();
  ASSERT_EQ(rows->size(), 1u) << output << "\n" << sql;
  const auto row = rows->getArray(0);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(row->getElement<double>(static_cast<unsigned>(i)),
              cases[i].second)
        << _dialect << " "
        << schema::enums::Parser<Aggregation>::to_str(cases[i].first) << "\n"
        << sql;
  }
}

TEST(SparkBigQueryDuckDB, SparkFirstAndLastBreakTiesByTheRowNumber) {
  check_ties("spark sql");
}

TEST(SparkBigQueryDuckDB, BigQueryFirstAndLastBreakTiesByTheRowNumber) {
  check_ties("bigquery");
}

}  // namespace
