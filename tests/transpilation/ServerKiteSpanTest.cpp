// The SQL that a fitted KiteSpan exports in the PostgreSQL and MySQL
// dialects, run on the servers over the learner's own tables, gives the
// features of the engine's transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/LearnerFixture.hpp"
#include "kitespan/KiteSpanSupport.hpp"
#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/PostgreSQLGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ServerClients.hpp"
#include "support/StagingTable.hpp"

namespace {

using kelto::test::fit_params;
using kelto::test::LearnerFixture;
using kelto::test::placeholder;
using kelto::test::settings;
using kelto::test::transform_params;
using kelto::test::values_of;
using kitespan::algorithm::KiteSpan;
using namespace kelto::test::servers;  // NOLINT

std::shared_ptr<const transpilation::SQLDialectGenerator> make_generator(
    const std::string& _dialect) {
  transpilation::TranspilationParams params;
  params.dialect_ = _dialect;
  params.nchar_categorical_ = 64;
  params.nchar_join_key_ = 64;
  params.nchar_text_ = 512;
  if (_dialect == "postgres") {
    return std::make_shared<const transpilation::PostgreSQLGenerator>(params);
  }
  return std::make_shared<const transpilation::MySQLGenerator>(params);
}

/// The staging table of a learner table, as the staging statements make it:
/// the row number, join keys as their engine codes in text, categories as
/// their texts, numbers and time stamps as doubles.
std::string stage(const helpers::DataFrame& _df,
                  const engine::containers::Encoding& _categories,
                  const transpilation::SQLDialectGenerator& _gen) {
  const auto table =
      transpilation::SQLGenerator::make_staging_table_name(_df.name);
  const bool pg = _gen.quotechar1() == "\"";
  const std::string dbl = pg ? "DOUBLE PRECISION" : "DOUBLE";
  std::vector<std::string> names = {"rowid"};
  std::vector<std::string> types = {"INTEGER"};
  std::vector<std::function<std::string(size_t)>> values = {
      [](size_t i) { return std::to_string(i + 1); }};
  const auto add = [&](const std::string& _name, const std::string& _type,
                       const auto& _value) {
    const auto colname = _gen.make_staging_table_colname(_name);
    if (std::find(names.begin(), names.end(), colname) != names.end()) {
      return;
    }
    names.push_back(colname);
    types.push_back(_type);
    values.push_back(_value);
  };
  const auto number = &kelto::test::sql_number;
  for (const auto& col : _df.join_keys) {
    add(col.name, "VARCHAR(64)",
        [col](size_t i) { return "'" + std::to_string(col[i]) + "'"; });
  }
  for (const auto& col : _df.time_stamps) {
    add(col.name, dbl, [col, number](size_t i) { return number(col[i]); });
  }
  for (const auto& col : _df.numericals) {
    add(col.name, dbl, [col, number](size_t i) { return number(col[i]); });
  }
  for (const auto& col : _df.categoricals) {
    add(col.name, "VARCHAR(64)", [col, &_categories, &_gen](size_t i) {
      if (col[i] < 0) {
        return std::string("NULL");
      }
      return _gen.quote_literal(_categories[col[i]].str());
    });
  }
  // One transaction for the rows: a commit per row made the large tables
  // slow to load.
  auto script = kelto::test::staging_script(_gen, table, names, types, values,
                                            _df.nrows());
  const auto created = script.find(");\n") + 3;
  script.insert(created, "START TRANSACTION;\n");
  return _gen.drop_table_if_exists(table) + script + "COMMIT;\n";
}

/// Random tables: NULLs among the values, a category with an apostrophe
/// and a backslash, lags through the learner's time windows.
std::pair<std::string, std::string> random_tables() {
  std::mt19937 rng(11);
  const auto pick = [&](const std::vector<std::string>& _options) {
    return _options[rng() % _options.size()];
  };

  std::string population_csv = "id,ts,z,y\n";
  for (int i = 0; i < 40; ++i) {
    population_csv += pick({"a", "b", "c", "d", "e"}) + "," +
                      std::to_string(100 + rng() % 400) + "," +
                      std::to_string(rng() % 20) + "," +
                      std::to_string(rng() % 7) + "\n";
  }
  // Distinct peripheral time stamps: FIRST and LAST are defined only where
  // the time stamps of a group differ.
  std::vector<int> stamps(500);
  std::iota(stamps.begin(), stamps.end(), 0);
  std::shuffle(stamps.begin(), stamps.end(), rng);
  std::string peripheral_csv = "id,ts,x,c\n";
  for (int i = 0; i < 300; ++i) {
    peripheral_csv +=
        pick({"a", "b", "c", "d", "f"}) + "," + std::to_string(stamps[i]) +
        "," + pick({"1", "2.5", "-3", "7", "", "4", "10"}) + "," +
        pick({"red", "blue", "green", "it's", "back\\slash", ""}) + "\n";
  }
  return {population_csv, peripheral_csv};
}

/// Every aggregation that has an exact SQL form in these dialects.
const char* const kAggregations =
    R"(["AVG", "AVG TIME BETWEEN", "COUNT", "COUNT ABOVE MEAN",
        "COUNT BELOW MEAN", "COUNT DISTINCT", "COUNT DISTINCT OVER COUNT",
        "COUNT MINUS COUNT DISTINCT", "EWMA_1S", "EWMA_1M", "EWMA_1H",
        "FIRST", "KURTOSIS", "LAST", "MAX", "MEDIAN", "MIN", "MODE",
        "NUM MAX", "NUM MIN", "Q5", "Q25", "Q75", "Q95", "SKEW", "STDDEV",
        "SUM", "TIME SINCE FIRST MAXIMUM", "TIME SINCE FIRST MINIMUM",
        "TIME SINCE LAST MAXIMUM", "TIME SINCE LAST MINIMUM", "TREND",
        "VAR", "VARIATION COEFFICIENT"])";

/// The statistics whose statements read many joined rows per population
/// row.
const char* const kStatistics =
    R"(["COUNT ABOVE MEAN", "COUNT BELOW MEAN", "KURTOSIS", "SKEW", "STDDEV",
        "VAR"])";

/// No statement of a script may run longer than this (in seconds): a form
/// whose work grows with the square of the joined rows fails the test
/// instead of holding it for hours.
constexpr int kStatementSeconds = 60;

/// _tag names the tables and _prefix the features, so that cases running
/// side by side on one server (these and the other server cases) never
/// touch each other's tables.
void check_against_transform(const std::optional<Server>& _server,
                             const std::string& _tag,
                             const std::string& _prefix,
                             const std::string& _population_csv,
                             const std::string& _peripheral_csv,
                             const std::string& _extra, const size_t _min,
                             const char* const _aggregations = kAggregations) {
  if (!_server) {
    GTEST_SKIP() << kNoServer;
  }
  const auto& population_csv = _population_csv;
  const auto& peripheral_csv = _peripheral_csv;

  LearnerFixture fx;
  const auto pop_schema =
      kelto::test::schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"});
  const auto per_schema =
      kelto::test::schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"});
  const auto population_name = "population_" + _tag;
  const auto peripheral_name = "p_" + _tag;
  const auto population_df =
      fx.load(population_name, population_csv, pop_schema);
  const auto peripheral_df =
      fx.load(peripheral_name, peripheral_csv, per_schema);
  const auto population =
      engine::learnerframes::to_immutable(population_df, pop_schema, true);
  const auto peripheral =
      engine::learnerframes::to_immutable(peripheral_df, per_schema, true);

  KiteSpan model(settings(_aggregations, 100000, 2, 2, _extra),
                 std::make_shared<const std::vector<std::string>>(
                     std::vector<std::string>{peripheral_name}),
                 placeholder(R"({"name_": ")" + population_name + R"(",
        "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
        "time_stamps_used_": ["ts"], "other_time_stamps_used_": ["ts"],
        "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
        "joined_tables_": [{"name_": ")" +
                             peripheral_name + R"("}]})"));
  model.fit(fit_params(population, {peripheral}), false);
  ASSERT_GT(model.num_features(), _min);

  const auto engine = values_of(model.transform(
      transform_params(model, population, {peripheral}), nullptr, false));

  const auto& categories = *population_df.categories();
  const auto gen = make_generator(_server->name_);
  const auto sql = kelto::test::script_of(model, categories, gen, _prefix);
  // Features of one join and condition share a statement, before the
  // features' own statements (last, in their order).
  size_t shared = 0;
  for (const auto& statement : sql) {
    const auto head = statement.substr(0, statement.find(';'));
    shared += head.find("_SHARED") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(shared, 0u);
  ASSERT_EQ(sql.size(), shared + model.num_features());
  // The statistics are computed by groupings alone: MariaDB sorts the
  // temporary table of the joined rows, on disk once the joins are large,
  // for every window order (a script of these six over 500,000 joined rows
  // took five times a hand-written GROUP BY), and PostgreSQL's windows took
  // half as long again as the groupings.
  if (_aggregations == kStatistics) {
    for (const auto& statement : sql) {
      EXPECT_EQ(statement.find(" OVER"), std::string::npos) << statement;
    }
  }
  const auto n = model.num_features();

  const auto limit = std::to_string(kStatementSeconds);
  std::string script =
      _server->name_ == "postgres"
          ? "SET client_min_messages TO WARNING;\nSET statement_timeout = '" +
                limit + "s';\n"
          : "SET SESSION max_statement_time = " + limit + ";\n";
  script += stage(population, categories, *gen);
  script += stage(peripheral, categories, *gen);
  for (const auto& statement : sql) {
    script += statement;
  }
  // One line per value: feature number, row number, value.
  for (size_t k = 0; k < n; ++k) {
    const auto num = std::to_string(k + 1);
    script += "SELECT " + num + ", " + gen->rowid() + ", " +
              gen->quote_identifier("feature_" + _prefix + num) + " FROM " +
              gen->quote_identifier("FEATURE_" + _prefix + num) + ";\n";
  }

  const auto table =
      rows(run(*_server, script), _server->name_ == "postgres" ? '|' : '\t');
  std::vector<std::vector<double>> values(
      n, std::vector<double>(population.nrows(), 0.0));
  for (const auto& row : table) {
    ASSERT_EQ(row.size(), 3u);
    const auto k = std::stoul(row[0]) - 1;
    const auto r = std::stoul(row[1]) - 1;
    const bool null = row[2].empty() || row[2] == "NULL";
    values.at(k).at(r) = null ? 0.0 : std::stod(row[2]);
  }
  for (size_t k = 0; k < n; ++k) {
    for (size_t r = 0; r < population.nrows(); ++r) {
      const double a = engine[k][r];
      const double b = values[k][r];
      EXPECT_LE(std::abs(a - b), 1e-9 * std::max(1.0, std::abs(a)))
          << "feature " << k + 1 << ", row " << r << " on " << _server->name_
          << "\n"
          << sql[shared + k];
    }
  }
}

// Population ids 1 and 2 at 100 s; peripheral rows of id 1 at 10, 40, 70
// and 90 s with x 3, 1, 3 and NULL.
const std::pair<std::string, std::string> kFixture = {
    "id,ts,z,y\n1,100,5,1\n2,100,5,0\n",
    "id,ts,x,c\n1,10,3,a\n1,40,1,b\n1,70,3,a\n1,90,,b\n"};

/// Six keys of 10,000 peripheral rows each, two population rows a key (the
/// later one joins every row of its key): values with NULLs and ties, one
/// key whose values are all equal, one of large values and small spread.
std::pair<std::string, std::string> many_rows_a_key() {
  std::mt19937 rng(17);
  std::string population_csv = "id,ts,z,y\n";
  for (int k = 0; k < 6; ++k) {
    population_csv += "k" + std::to_string(k) + ",50000,1,0\n";
    population_csv += "k" + std::to_string(k) + ",100000,2,1\n";
  }
  std::string peripheral_csv = "id,ts,x,c\n";
  for (int i = 0; i < 60000; ++i) {
    const int k = i % 6;
    std::string x;
    if (k == 0) {
      x = "2.5";
    } else if (i % 11 == 0) {
      x = "";
    } else if (k == 1) {
      x = std::to_string(1000000 + rng() % 7) + ".25";
    } else {
      x = std::to_string(static_cast<int>(rng() % 2001) - 1000) + "." +
          std::to_string(rng() % 10);
    }
    peripheral_csv += "k" + std::to_string(k) + "," + std::to_string(i + 1) +
                      "," + x + ",a\n";
  }
  return {population_csv, peripheral_csv};
}

// The counts above and below the mean, the moments and the spread over
// 10,000 joined rows a population row: every statement within its time
// limit (MariaDB's MIN and MAX windows took minutes there).
TEST(ServerKiteSpan, PostgreSQLStatisticsOfManyRowsAKey) {
  const auto [population, peripheral] = many_rows_a_key();
  check_against_transform(postgres(), "many", "13_", population, peripheral, "",
                          5, kStatistics);
}

TEST(ServerKiteSpan, MariaDBStatisticsOfManyRowsAKey) {
  const auto [population, peripheral] = many_rows_a_key();
  check_against_transform(mariadb(), "many", "13_", population, peripheral, "",
                          5, kStatistics);
}

TEST(ServerKiteSpan, PostgreSQLAgreesWithTheTransform) {
  const auto [population, peripheral] = random_tables();
  check_against_transform(postgres(), "random", "11_", population, peripheral,
                          R"(, "delta_t_": 50, "max_lag_": 2)", 100);
}

TEST(ServerKiteSpan, MariaDBAgreesWithTheTransform) {
  const auto [population, peripheral] = random_tables();
  check_against_transform(mariadb(), "random", "11_", population, peripheral,
                          R"(, "delta_t_": 50, "max_lag_": 2)", 100);
}

TEST(ServerKiteSpan, PostgreSQLAgreesOnTheFixture) {
  check_against_transform(postgres(), "fixture", "12_", kFixture.first,
                          kFixture.second, "", 10);
}

TEST(ServerKiteSpan, MariaDBAgreesOnTheFixture) {
  check_against_transform(mariadb(), "fixture", "12_", kFixture.first,
                          kFixture.second, "", 10);
}

}  // namespace
