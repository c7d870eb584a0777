// The SQL that KiteSpan exports, run in sqlite3 on the same data, gives the
// features of the engine's own transform.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <sstream>

#include "helpers/LearnerFixture.hpp"
#include "kitespan/KiteSpanSupport.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "support/StagingTable.hpp"

namespace {

// KiteSpan over the one join population.id = p.id, p.ts <= population.ts.
kitespan::algorithm::KiteSpan one_join_model(
    const std::shared_ptr<const kitespan::Hyperparameters>& _settings) {
  // The joined table "p" must also be in the list of peripheral names, or the constructor throws.
  return kitespan::algorithm::KiteSpan(
      _settings,
      std::make_shared<const std::vector<std::string>>(
          std::vector<std::string>{"p"}),
      kelto::test::placeholder(R"({"name_": "population",
        "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
        "time_stamps_used_": ["ts"], "other_time_stamps_used_": ["ts"],
        "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
        "joined_tables_": [{"name_": "p"}]})"));
}

// Feature "feature_1_<num>" of each population row as the script computed
// it; 0 for rows its table does not hold.
std::vector<double> feature_values(const kelto::test::SQLiteTestDatabase& _db,
                                   const std::string& _num,
                                   const size_t _nrows) {
  std::vector<double> values(_nrows, 0.0);
  // The script numbers rows from 1, so row 1 goes to values[0]. A row number beyond _nrows makes
  // at() throw instead of writing past the end, and a NULL feature counts as 0.
  for (const auto& row : _db.query("SELECT rownum, \"feature_1_" + _num +
                                   "\" FROM \"FEATURE_1_" + _num + "\";")) {
    values.at(std::stoul(*row.at(0)) - 1) =
        row.at(1) ? std::stod(*row.at(1)) : 0.0;
  }
  return values;
}

// The statements that compute several features at once (one join for all
// of them) before the features' own statements.
size_t shared_statements(const std::vector<std::string>& _sql) {
  size_t n = 0;
  for (const auto& statement : _sql) {
    // Only the name in the DROP statement is examined, up to its semicolon. A feature's own
    // statement may mention a shared table further on, and a search of the whole text would count
    // it too.
    const auto drop = statement.find("DROP TABLE IF EXISTS ");
    const auto end = statement.find(";", drop);
    // The test for npos has to come first, because substr throws when its start lies beyond the
    // end of the text.
    if (drop != std::string::npos &&
        statement.substr(drop, end - drop).find("_SHARED\"") !=
            std::string::npos) {
      ++n;
    }
  }
  return n;
}

using kelto::test::fit_params;
using kelto::test::LearnerFixture;
using kelto::test::placeholder;
using kelto::test::settings;
using kelto::test::SQLiteTestDatabase;
using kelto::test::transform_params;
using kelto::test::values_of;
using kitespan::algorithm::KiteSpan;
using kitespan::enums::DataUsed;
using schema::enums::Aggregation;

/// "AVG TIME BETWEEN" of a feature for population row _r, recomputed from
/// the tables: the peripheral rows of the same key that are not later than
/// the population row and satisfy the feature's conditions, whatever their
/// value; the spread of their time stamps over their number less one.
double brute_avg_time_between(const kitespan::containers::AbstractFeature& _f,
                              const helpers::DataFrame& _population,
                              const helpers::DataFrame& _peripheral,
                              const size_t _r) {
  // Index 0 is enough, as the model has one join with one key and one time stamp.
  const double t1 = _population.time_stamps.at(0)[_r];
  const auto key = _population.join_keys.at(0)[_r];
  std::vector<double> stamps;
  for (size_t i = 0; i < _peripheral.nrows(); ++i) {
    const double t2 = _peripheral.time_stamps.at(0)[i];
    // Written as a negated <= so that a NaN time stamp on either side also drops the row.
    if (_peripheral.join_keys.at(0)[i] != key || !(t2 <= t1)) {
      continue;
    }
    bool taken = true;
    for (const auto& c : _f.conditions_) {
      if (c.data_used_ == DataUsed::lag) {
        // The population time must lie in [t2 + lower, t2 + upper). With bounds 50 and 100 and t1
        // = 200, rows with 100 < t2 <= 150 are taken. The half-open range keeps a row on the
        // border out of two neighbouring windows.
        taken = taken && t2 + c.bound_lower_ <= t1 && t2 + c.bound_upper_ > t1;
      } else if (c.data_used_ == DataUsed::categorical) {
        // Compares integer category codes, not texts; input_col_ is the position among the
        // categorical columns.
        taken = taken && _peripheral.categoricals.at(c.input_col_)[i] ==
                             c.category_used_;
      } else {
        // A condition this function cannot evaluate fails the test instead of being ignored.
        // ADD_FAILURE is used because the fatal macros need a function that returns void.
        ADD_FAILURE() << "unexpected condition kind";
      }
    }
    if (taken) {
      stamps.push_back(t2);
    }
  }
  // A single row has no interval, and returning here also keeps the divisor below from being zero.
  if (stamps.size() < 2) {
    return 0.0;
  }
  // The gaps between sorted stamps add up to last minus first, so no sorting is needed: 10, 20 and
  // 40 have gaps 10 and 20, and (40 - 10) / 2 = 15 is their mean.
  const auto [lo, hi] = std::minmax_element(stamps.begin(), stamps.end());
  return (*hi - *lo) / static_cast<double>(stamps.size() - 1);
}

/// Fills a staging table with the columns of a learner table: join keys as
/// their engine codes in text, categories as their texts, numbers as REAL.
void stage(const SQLiteTestDatabase& _db, const helpers::DataFrame& _df,
           const engine::containers::Encoding& _categories,
           const transpilation::SQLDialectGenerator& _gen) {
  const auto table =
      transpilation::SQLGenerator::make_staging_table_name(_df.name);
  std::vector<std::string> names;
  std::vector<std::function<std::string(size_t)>> values;
  // Adds a column unless its staging name is already there, since a table cannot have the same
  // column twice. The first one wins, so join keys go before time stamps, numbers and categories.
  // names and values grow together and must stay the same length.
  const auto add = [&](const std::string& _name, const auto& _value) {
    const auto colname = _gen.make_staging_table_colname(_name);
    for (const auto& n : names) {
      if (n == colname) {
        return;
      }
    }
    names.push_back(colname);
    values.push_back(_value);
  };
  const auto number = [](const double _x) {
    // SQLite has no literal for infinity, but 1e999 is beyond the range of a double and is read as
    // infinity.
    if (std::isinf(_x)) {
      return std::string(_x > 0 ? "1e999" : "-1e999");
    }
    // The staging tables hold every number as REAL.
    return kelto::test::sql_real(_x);
  };
  for (const auto& col : _df.join_keys) {
    // The codes are written as quoted text in both tables, so the SQL join compares equal strings
    // where the engine compares equal codes.
    add(col.name,
        [col](size_t i) { return "'" + std::to_string(col[i]) + "'"; });
  }
  for (const auto& col : _df.time_stamps) {
    add(col.name, [col, number](size_t i) { return number(col[i]); });
  }
  for (const auto& col : _df.numericals) {
    add(col.name, [col, number](size_t i) { return number(col[i]); });
  }
  for (const auto& col : _df.categoricals) {
    add(col.name, [col, &_categories, &_gen](size_t i) {
      // A negative code stands for a missing category and is not a valid index into the encoding,
      // so it must be caught before the lookup.
      if (col[i] < 0) {
        return std::string("NULL");
      }
      // Quoting goes through the generator because a category may contain an apostrophe, such as
      // "it's" in the test data.
      return _gen.quote_literal(_categories[col[i]].str());
    });
  }
  _db.execute(
      kelto::test::staging_script(_gen, table, names, {}, values, _df.nrows()));
}

// Random tables go through fit and transform first. The time-between features are then checked
// against the brute-force function, and at last every feature is checked against the result of its
// SQL.
TEST(KiteSpanSQL, ExportedSQLAgreesWithTheTransform) {
  // The seed is constant, so a failure can be repeated with the same build.
  std::mt19937 rng(7);
  const auto pick = [&](const std::vector<std::string>& _options) {
    return _options[rng() % _options.size()];
  };

  std::string population_csv = "id,ts,z,y\n";
  for (int i = 0; i < 40; ++i) {
    // Key "e" occurs only here and "f" only in the peripheral table, so unmatched rows on both
    // sides are covered.
    population_csv += pick({"a", "b", "c", "d", "e"}) + "," +
                      std::to_string(100 + rng() % 400) + "," +
                      std::to_string(rng() % 20) + "," +
                      std::to_string(rng() % 7) + "\n";
  }
  // Distinct peripheral time stamps: SQL gives the rows of a group no order,
  // so FIRST and LAST agree with the engine only where time stamps differ.
  std::vector<int> stamps(500);
  std::iota(stamps.begin(), stamps.end(), 0);
  // Shuffling 0 to 499 and using the first 300 gives distinct stamps in random order. Drawing them
  // one by one could repeat a value.
  std::shuffle(stamps.begin(), stamps.end(), rng);
  std::string peripheral_csv = "id,ts,x,c\n";
  for (int i = 0; i < 300; ++i) {
    // The infinities test the aggregations and the 1e999 literals, and "it's" tests the quoting of
    // categories in both the staging script and the exported conditions.
    peripheral_csv +=
        pick({"a", "b", "c", "d", "f"}) + "," + std::to_string(stamps[i]) +
        "," + pick({"1", "2.5", "-3", "7", "", "4", "10", "inf", "-inf"}) +
        "," + pick({"red", "blue", "green", "it's", ""}) + "\n";
  }

  LearnerFixture fx;
  const auto population_df =
      fx.load("population", population_csv,
              kelto::test::schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"}));
  const auto peripheral_df =
      fx.load("p", peripheral_csv,
              kelto::test::schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"}));
  const auto population = engine::learnerframes::to_immutable(
      population_df, kelto::test::schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"}),
      true);
  const auto peripheral = engine::learnerframes::to_immutable(
      peripheral_df, kelto::test::schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"}),
      true);

  // delta_t_ and max_lag_ default to 0 and are set here to bring lag windows into the model. The
  // high feature limit leaves room for many combinations of aggregation, column and condition.
  KiteSpan model = one_join_model(settings(
      R"(["AVG", "AVG TIME BETWEEN", "COUNT", "COUNT DISTINCT", "COUNT MINUS COUNT DISTINCT",
                   "MAX", "MIN", "SUM", "STDDEV", "VAR", "MEDIAN", "MODE",
                   "FIRST", "LAST", "TREND", "EWMA_1M", "EWMA_1H",
                   "TIME SINCE FIRST MAXIMUM", "TIME SINCE LAST MINIMUM",
                   "Q25", "NUM MAX", "COUNT ABOVE MEAN", "SKEW", "KURTOSIS",
                   "VARIATION COEFFICIENT", "COUNT DISTINCT OVER COUNT"])",
      100000, 2, 2, R"(, "delta_t_": 50, "max_lag_": 2)"));

  model.fit(fit_params(population, {peripheral}), false);
  // Stops the test early if the fit makes only a few features, as the comparisons below would then
  // prove little.
  ASSERT_GT(model.num_features(), 100u);

  const auto engine = values_of(model.transform(
      transform_params(model, population, {peripheral}), nullptr, false));

  // "AVG TIME BETWEEN" measures the time between the matched rows for every
  // kind of data: of columns and categories as of the bare rows, under lag
  // windows and categorical conditions alike.
  std::set<DataUsed> kinds;
  // This flag and the set of kinds record what the loop has seen. Without them the test would also
  // pass if the model had no such feature or none with a condition.
  bool with_conditions = false;
  for (size_t k = 0; k < model.num_features(); ++k) {
    const auto& f = model.abstract_features().at(k);
    if (f.aggregation_ != Aggregation::avg_time_between) {
      continue;
    }
    kinds.insert(f.data_used_);
    with_conditions = with_conditions || !f.conditions_.empty();
    for (size_t r = 0; r < population.nrows(); ++r) {
      const double expected =
          brute_avg_time_between(f, population, peripheral, r);
      // The tolerance is relative for values above 1 and absolute below: 1e-9 for 0.5, but 2e-7
      // for 200. expected cannot be negative, so no abs is needed.
      EXPECT_NEAR(engine[k][r], expected, 1e-9 * std::max(1.0, expected))
          << "feature " << k + 1 << ", row " << r;
    }
  }
  for (const auto kind :
       {DataUsed::categorical, DataUsed::na, DataUsed::numerical}) {
    EXPECT_TRUE(kinds.count(kind)) << static_cast<int>(kind);
  }
  EXPECT_TRUE(with_conditions);

  // The population has no categorical column, yet its encoding is also used to write out column c
  // of the peripheral table. That works only because both tables were loaded through the same
  // fixture and share one encoding.
  const auto& categories = *population_df.categories();
  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  // The prefix "1_" becomes part of the table and column names, which is why feature_values looks
  // for FEATURE_1_ followed by the number.
  const auto sql = kelto::test::script_of(model, categories, gen, "1_");
  // Features of one join and condition share a statement; each feature
  // still has its own statement, last and in its order.
  const auto shared = shared_statements(sql);
  EXPECT_GT(shared, 0u);
  // Must be fatal: the loops below index sql with shared + k and would run past the end if the
  // script were shorter.
  ASSERT_EQ(sql.size(), shared + model.num_features());

  SQLiteTestDatabase db;
  // Both staging tables must be filled before any feature statement runs, because the statements
  // read from them.
  stage(db, population, categories, *gen);
  stage(db, peripheral, categories, *gen);

  // The shared statements run first, since the features' own statements take their values from the
  // tables these create.
  for (size_t k = 0; k < shared; ++k) {
    ASSERT_NO_THROW(db.execute(sql[k])) << sql[k];
  }
  for (size_t k = 0; k < model.num_features(); ++k) {
    ASSERT_NO_THROW(db.execute(sql[shared + k])) << sql[shared + k];
    // Features are numbered from 1 in the SQL and from 0 in the engine's result, so engine[0]
    // belongs to feature_1_1.
    const auto num = std::to_string(k + 1);
    const auto values = feature_values(db, num, population.nrows());
    for (size_t r = 0; r < values.size(); ++r) {
      const double a = engine[k][r];
      const double b = values[r];
      // A NaN on either side makes this comparison false, so it is reported as a difference too.
      EXPECT_LE(std::abs(a - b), 1e-9 * std::max(1.0, std::abs(a)))
          << "feature " << num << ", row " << r << "\n"
          << sql[shared + k];
    }
  }
}

// A statement computes at most 500 features: more of one join go into a
// second shared statement, and the script still gives the transform's values.
TEST(KiteSpanSQL, MoreThanFiveHundredFeaturesOfOneJoinShareTwoStatements) {
  // 130 columns times 4 aggregations make 520 combinations, just above the limit of 500 for one
  // statement.
  constexpr int kColumns = 130;
  std::mt19937 rng(11);
  std::string population_csv = "id,ts,y\n";
  for (int i = 0; i < 12; ++i) {
    // Population keys run from 0 to 3 and peripheral keys from 0 to 4, so each population row has
    // 8 candidate rows and the rows of key 4 match nothing.
    population_csv += std::to_string(i % 4) + "," +
                      std::to_string(50 + rng() % 50) + "," +
                      std::to_string(rng() % 5) + "\n";
  }
  std::vector<std::string> columns;
  std::string peripheral_csv = "id,ts";
  for (int c = 0; c < kColumns; ++c) {
    columns.push_back("x" + std::to_string(c));
    peripheral_csv += "," + columns.back();
  }
  peripheral_csv += "\n";
  for (int i = 0; i < 40; ++i) {
    peripheral_csv += std::to_string(i % 5) + "," + std::to_string(rng() % 100);
    for (int c = 0; c < kColumns; ++c) {
      // Gives values from -50 to 49. The cast must come before the subtraction, because the
      // generator's result is unsigned and would wrap around below zero.
      peripheral_csv +=
          "," + std::to_string(static_cast<int>(rng() % 100) - 50);
    }
    peripheral_csv += "\n";
  }

  LearnerFixture fx;
  const auto population_schema =
      kelto::test::schema({}, {"id"}, {}, {"y"}, {}, {"ts"});
  // The schema uses the same list of names as the CSV header, so the two cannot drift apart when
  // kColumns changes.
  const auto peripheral_schema =
      kelto::test::schema({}, {"id"}, columns, {}, {}, {"ts"});
  const auto population_df =
      fx.load("population", population_csv, population_schema);
  const auto peripheral_df = fx.load("p", peripheral_csv, peripheral_schema);
  const auto population = engine::learnerframes::to_immutable(
      population_df, population_schema, true);
  const auto peripheral = engine::learnerframes::to_immutable(
      peripheral_df, peripheral_schema, true);

  KiteSpan model =
      one_join_model(settings(R"(["AVG", "MAX", "MIN", "SUM"])", 100000));
  model.fit(fit_params(population, {peripheral}), false);
  // Also makes index 500, used in the last loop, a valid one.
  ASSERT_GT(model.num_features(), 500u);
  const auto engine = values_of(model.transform(
      transform_params(model, population, {peripheral}), nullptr, false));

  const auto& categories = *population_df.categories();
  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  const auto sql = kelto::test::script_of(model, categories, gen, "1_");
  const auto shared = shared_statements(sql);
  // Two statements of at most 500 hold up to 1000 features. Raising kColumns or adding
  // aggregations beyond that would need a third and change this number.
  ASSERT_EQ(shared, 2u);
  ASSERT_EQ(sql.size(), shared + model.num_features());

  SQLiteTestDatabase db;
  stage(db, population, categories, *gen);
  stage(db, peripheral, categories, *gen);
  for (const auto& statement : sql) {
    // A statement for hundreds of features is very long, so a failure prints only its first 300
    // characters.
    ASSERT_NO_THROW(db.execute(statement)) << statement.substr(0, 300);
  }
  // Checks the places where a split could go wrong: the first feature, the 500th and 501st on
  // either side of the limit, and the last.
  for (const size_t k :
       {size_t{0}, size_t{499}, size_t{500}, model.num_features() - 1}) {
    const auto num = std::to_string(k + 1);
    const auto values = feature_values(db, num, population.nrows());
    for (size_t r = 0; r < values.size(); ++r) {
      const double a = engine[k][r];
      EXPECT_LE(std::abs(a - values[r]), 1e-9 * std::max(1.0, std::abs(a)))
          << "feature " << num << ", row " << r;
    }
  }
}

}  // namespace

namespace {

// Population -> orders -> items: the SQL of the nested model comes first and
// the top model reads its feature table.
TEST(KiteSpanSQL, SubfeaturesRunBeforeTheFeaturesThatReadThem) {
  LearnerFixture fx;
  // Customer "c" has no orders, and order "o4" of customer "d" has no items, so missing matches
  // occur at both levels of the join.
  const auto population =
      fx.learner("population", "cid,y\na,1\nb,2\nc,6\nd,3\n",
                 kelto::test::schema({}, {"cid"}, {}, {"y"}, {}, {}));
  const auto orders =
      fx.learner("orders", "cid,oid,n\na,o1,2\na,o2,1\nb,o3,5\nd,o4,2\n",
                 kelto::test::schema({}, {"cid", "oid"}, {"n"}, {}, {}, {}));
  // Prices add up per order first: o1 gives 10 + 30 = 40 and o2 gives 5, so a sum of sums for
  // customer "a" is 45. The loaded frame is kept as well, because its categories are needed for
  // the SQL.
  const auto items_df =
      fx.load("items", "oid,price\no1,10\no1,30\no2,5\no3,7\no3,1\n",
              kelto::test::schema({}, {"oid"}, {"price"}, {}, {}, {}));
  const auto items = engine::learnerframes::to_immutable(
      items_df, kelto::test::schema({}, {"oid"}, {"price"}, {}, {}, {}), true);

  // The names "orders" and "items" stand in the same order as the tables passed to fit and
  // transform. The two lists are matched by position, so they must be changed together.
  KiteSpan model(settings(R"(["SUM", "MAX", "AVG", "COUNT"])", 1000),
                 std::make_shared<const std::vector<std::string>>(
                     std::vector<std::string>{"orders", "items"}),
                 placeholder(R"({"name_": "population",
        "join_keys_used_": ["cid"], "other_join_keys_used_": ["cid"],
        "time_stamps_used_": [""], "other_time_stamps_used_": [""],
        "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
        "joined_tables_": [{"name_": "orders",
          "join_keys_used_": ["oid"], "other_join_keys_used_": ["oid"],
          "time_stamps_used_": [""], "other_time_stamps_used_": [""],
          "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
          "joined_tables_": [{"name_": "items"}]}]})"));
  model.fit(fit_params(population, {orders, items}), false);

  const auto engine = values_of(model.transform(
      transform_params(model, population, {orders, items}), nullptr, false));

  const auto& categories = *items_df.categories();
  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  // Gives access to the categories by position. The lambda holds a reference, so items_df must
  // outlive the iterator.
  const schema::StringIterator iterator(
      [&categories](size_t i) {
        return categories[static_cast<std::int32_t>(i)];
      },
      categories.size());
  // The vocabularies are empty, with one entry for each of the two peripheral tables.
  const helpers::VocabularyTree vocabulary({}, {{}, {}}, model.placeholder(),
                                           model.peripheral(),
                                           *model.peripheral_schema());
  const auto sql = model.to_sql(iterator, vocabulary, gen, "1_", 0, true);
  // The model nested under the only joined table, orders, sits at index 0; its features are
  // computed per order from the items.
  const auto nested = model.subfeatures()->at(0)->num_features();
  // The shared statements are counted over the whole script, so those of the nested model and of
  // the top model are both included.
  ASSERT_EQ(sql.size(), nested + shared_statements(sql) + model.num_features());
  // The subfeatures' statements (their own or one they share) come first.
  EXPECT_NE(sql.front().find("\"FEATURE_1_1_1"), std::string::npos);

  SQLiteTestDatabase db;
  stage(db, population, categories, *gen);
  stage(db, orders, categories, *gen);
  stage(db, items, categories, *gen);
  // Runs the script strictly in its order. A top-level statement placed before the subfeature
  // table it reads would fail here on a missing table.
  for (const auto& statement : sql) {
    ASSERT_NO_THROW(db.execute(statement)) << statement;
  }

  for (size_t k = 0; k < model.num_features(); ++k) {
    const auto num = std::to_string(k + 1);
    const auto values = feature_values(db, num, population.nrows());
    for (size_t r = 0; r < values.size(); ++r) {
      // A fixed tolerance is enough, as the values built from these small tables stay small.
      EXPECT_NEAR(engine[k][r], values[r], 1e-9)
          << "feature " << num << ", row " << r << "\n"
          << sql[nested + k];
    }
  }
}

}  // namespace

namespace {

// A join without time stamps leaves "AVG TIME BETWEEN" nothing to measure:
// the fit makes no such feature, so transform and SQL export succeed.
TEST(KiteSpanSQL, NoAvgTimeBetweenWithoutTimeStamps) {
  LearnerFixture fx;
  const auto pop_schema = kelto::test::schema({}, {"id"}, {}, {"y"}, {}, {});
  // The peripheral table does have a time stamp column; it is the join that does not use it. The
  // column alone must not lead to a time-between feature.
  const auto per_schema =
      kelto::test::schema({}, {"id"}, {"x"}, {}, {}, {"ts"});
  const auto population_df =
      fx.load("population", "id,y\n1,1\n2,0\n3,1\n", pop_schema);
  // Key 1 has the stamps 10, 20 and 40, which would give 15 if the time between rows were measured
  // after all.
  const auto peripheral_df =
      fx.load("p", "id,ts,x\n1,10,1\n1,20,2\n1,40,3\n2,3,1\n2,5,2\n3,7,1\n",
              per_schema);
  const auto population =
      engine::learnerframes::to_immutable(population_df, pop_schema, true);
  const auto peripheral =
      engine::learnerframes::to_immutable(peripheral_df, per_schema, true);

  // SUM stays in the list so that the fit still has a feature to make once the other aggregation
  // drops out.
  KiteSpan model(settings(R"(["AVG TIME BETWEEN", "SUM"])", 1000),
                 std::make_shared<const std::vector<std::string>>(
                     std::vector<std::string>{"p"}),
                 placeholder(R"({"name_": "population",
        "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
        "time_stamps_used_": [""], "other_time_stamps_used_": [""],
        "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
        "joined_tables_": [{"name_": "p"}]})"));
  model.fit(fit_params(population, {peripheral}), false);
  // Without this check the loop below would pass on an empty list of features.
  ASSERT_GE(model.num_features(), 1u);
  for (const auto& f : model.abstract_features()) {
    EXPECT_EQ(f.aggregation_, Aggregation::sum);
  }

  const auto engine = values_of(model.transform(
      transform_params(model, population, {peripheral}), nullptr, false));
  EXPECT_EQ(engine.size(), model.num_features());

  const auto sql = kelto::test::script_of(
      model, *population_df.categories(),
      std::make_shared<const transpilation::SQLite3Generator>(), "1_");
  // Each remaining feature still has its own statement, and the skipped aggregation leaves none
  // behind.
  EXPECT_EQ(sql.size(), shared_statements(sql) + model.num_features());
}

}  // namespace
