// The plain-SQL aggregations of the Spark SQL and BigQuery dialects, run in
// an independent database (DuckDB from the npm registry) in a GROUP BY over
// the fixture: one population row at 100 s, peripheral rows at 10, 40, 70
// and 90 s with x 3, 1, 3 and NULL.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "columnar/NodeRunner.hpp"
#include "helpers/enums/Aggregation.hpp"
#include "helpers/enums/Parser.hpp"
#include "transpilation/SQLDialectParser.hpp"

namespace {

using helpers::enums::Aggregation;
using kelto::test::columnar::run_node;

struct Case {
  Aggregation agg_;
  bool needs_time_;
  double expected_;
};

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

  const auto file = std::filesystem::temp_directory_path() /
                    ("kelto-duck-" + std::to_string(::getpid()) + ".sql");
  {
    std::ofstream out(file);
    out << sql;
  }
  const auto output = run_node(
      std::string(KELTO_SOURCE_DIR) + "/tests/transpilation/duck_sql.mjs",
      {file.string()});
  std::filesystem::remove(file);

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
        << helpers::enums::Parser<Aggregation>::to_str(kCases[i].agg_) << "\n"
        << sql;
  }
}

TEST(SparkBigQueryDuckDB, SparkAggregationsGiveTheEnginesValues) {
  check("spark sql");
}

TEST(SparkBigQueryDuckDB, BigQueryAggregationsGiveTheEnginesValues) {
  check("bigquery");
}

}  // namespace
