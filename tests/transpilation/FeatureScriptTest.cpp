// Tests of feature script: features of the staged tables and nothing else
// remains.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using schema::enums::Aggregation;
using transpilation::SQLite3Generator;

const std::string kPopulation = "population$KELTO_STAGING_TABLE_NUM1";
const std::string kPeripheral = "peripheral$KELTO_STAGING_TABLE_NUM2";

schema::Schema schema(const std::string& _name,
                      const std::vector<std::string>& _numerical) {
  return schema::Schema({}, {}, {"id"}, _name, _numerical, {}, {}, {"time"}, {},
                        {});
}

/// A column of the staging tables read through an alias.
std::string ref(const SQLite3Generator& _dialect, const std::string& _alias,
                const std::string& _col) {
  return _alias + "." +
         _dialect.quote_identifier(_dialect.make_staging_table_colname(_col));
}

/// The second argument that an aggregation takes: the input time stamp for
/// AVG TIME BETWEEN, FIRST and LAST, the age of the input row for the
/// other time-based aggregations.
std::optional<std::string> additional(const SQLite3Generator& _dialect,
                                      const Aggregation _agg) {
  switch (_agg) {
    case Aggregation::avg_time_between:
    case Aggregation::first:
    case Aggregation::last:
      return ref(_dialect, "t2", "time");
    case Aggregation::ewma_1s:
    case Aggregation::trend:
    case Aggregation::time_since_last_maximum:
      return ref(_dialect, "t1", "time") + " - " + ref(_dialect, "t2", "time");
    default:
      return std::nullopt;
  }
}

/// The statement of one feature, assembled from the dialect's pieces in the
/// outline the learners follow: value x of the peripheral table aggregated
/// per population row over the rows with the same id and no later time.
std::string feature(const SQLite3Generator& _dialect, const Aggregation _agg,
                    const std::string& _number) {
  const auto value = ref(_dialect, "t2", "x");
  return _dialect.drop_table_if_exists("FEATURE_1_" + _number) +
         _dialect.create_table(_agg, "1_", _number) + "SELECT " +
         _dialect.aggregation(_agg, value, additional(_dialect, _agg)) +
         " AS " + _dialect.quote_identifier("feature_1_" + _number) + ",\n" +
         "       t1." + _dialect.rowid() + " AS " + _dialect.rownum() + "\n" +
         _dialect.make_joins(kPopulation, kPeripheral, "id", "id") + "WHERE " +
         _dialect.make_time_stamps("time", "time", "", "t1", "t2", "t1") +
         _dialect.group_by(_agg, value) + ";\n\n\n";
}

// The values are worked out by hand. Population rows 1, 2 and 3 at 10 s;
// row 1 sees x = 2 at 0 s and 4 at 4 s (the row at 20 s is later), row 2
// sees NULL at 1 s and 6 at 3 s, row 3 sees nothing and keeps 0.0.
TEST(FeatureScript, FeaturesOfTheStagedTablesAndNothingElseRemains) {
  kelto::test::SQLiteTestDatabase db;
  db.execute(
      "CREATE TABLE population ( id TEXT, time TEXT );"
      "INSERT INTO population VALUES ( '1', '2021-01-01 00:00:10' ),"
      "  ( '2', '2021-01-01 00:00:10' ), ( '3', '2021-01-01 00:00:10' );"
      "CREATE TABLE peripheral ( id TEXT, time TEXT, x REAL );"
      "INSERT INTO peripheral VALUES ( '1', '2021-01-01 00:00:00', 2 ),"
      "  ( '1', '2021-01-01 00:00:04', 4 ), ( '1', '2021-01-01 00:00:20', 100 "
      "),"
      "  ( '2', '2021-01-01 00:00:01', NULL ),"
      "  ( '2', '2021-01-01 00:00:03', 6 );");

  struct Expected {
    Aggregation aggregation_;
    std::vector<double> values_;
  };
  const std::vector<Expected> expected = {
      {Aggregation::avg, {3.0, 6.0, 0.0}},
      {Aggregation::count, {2.0, 1.0, 0.0}},
      {Aggregation::avg_time_between, {4.0, 2.0, 0.0}},
      // What the test functions supply: NULL values are skipped.
      {Aggregation::median, {3.0, 6.0, 0.0}},
      {Aggregation::first, {2.0, 6.0, 0.0}},
      {Aggregation::last, {4.0, 6.0, 0.0}},
      // Ages 10 and 6: weights 2^-10 and 2^-6.
      {Aggregation::ewma_1s, {66.0 / 17.0, 6.0, 0.0}},
      // The line through (10, 2) and (6, 4) at age 0.
      {Aggregation::trend, {7.0, 6.0, 0.0}},
      {Aggregation::time_since_last_maximum, {6.0, 7.0, 0.0}},
  };

  const SQLite3Generator dialect;
  auto statements = dialect.make_staging_tables(
      false, {false}, schema(kPopulation, {}), {schema(kPeripheral, {"x"})});
  std::vector<std::string> names;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto number = std::to_string(i + 1);
    statements.push_back(feature(dialect, expected[i].aggregation_, number));
    names.push_back("feature_1_" + number);
  }
  const auto script =
      dialect.make_sql(kPopulation, names, statements, {}, {}, {});
  ASSERT_NO_THROW(db.execute(script)) << script;

  for (size_t i = 0; i < expected.size(); ++i) {
    const auto values =
        db.column("SELECT " + dialect.quote_identifier(names[i]) +
                  " FROM \"FEATURES\" ORDER BY rowid");
    ASSERT_EQ(values.size(), 3u);
    for (size_t row = 0; row < 3; ++row) {
      ASSERT_TRUE(values[row].has_value());
      EXPECT_NEAR(*values[row], expected[i].values_[row], 1e-12)
          << names[i] << " row " << row;
    }
  }
  EXPECT_EQ(db.tables(),
            (std::vector<std::string>{"FEATURES", "peripheral", "population"}));
}

}  // namespace
