// Quillan aggregating differences: the second minus the first column of a
// same-unit pair (numerical and discrete, with a population column or two
// peripheral columns) and the population's minus the peripheral row's time
// stamp. A target equal to such an aggregate is found, a stored learner
// gives the same features, the worker count changes nothing, the exported
// SQL run in sqlite3 gives the engine's features, and importances reach
// both columns of the difference.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "helpers/LearnerFixture.hpp"
#include "util/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/QuillanSupport.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "support/StagingTable.hpp"

namespace {

namespace qs = kelto::test::quillan_support;
using kelto::test::LearnerFixture;
using kelto::test::SQLiteTestDatabase;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string number(const double _x) {
  if (std::isnan(_x)) {
    return "";
  }
  if (std::isinf(_x)) {
    return _x > 0.0 ? "1e400" : "-1e400";
  }
  return util::Parser::to_precise_string(_x);
}

/// The frame with the units of _units given to its numerical and discrete
/// columns (the CSV reader knows no units).
helpers::DataFrame with_units(
    const helpers::DataFrame& _df,
    const std::map<std::string, std::string>& _units) {
  auto params = _df.to_params();
  const auto relabel = [&](const std::vector<helpers::Column<double>>& _cols) {
    std::vector<helpers::Column<double>> result;
    for (const auto& col : _cols) {
      auto values = std::make_shared<std::vector<double>>();
      for (size_t i = 0; i < col.nrows; ++i) {
        values->push_back(col[i]);
      }
      const auto it = _units.find(col.name);
      result.emplace_back(std::shared_ptr<const std::vector<double>>(values),
                          col.name, col.subroles,
                          it == _units.end() ? col.unit : it->second);
    }
    return result;
  };
  params.numericals = relabel(_df.numericals);
  params.discretes = relabel(_df.discretes);
  return helpers::DataFrame(params);
}

struct PopulationRow {
  int key;
  double ts, z, s, n;
};

struct PeripheralRow {
  int key;
  double ts, x, w, u, m;
};

/// Population (id, ts, z "amount", s "time stamp", n "count" discrete, y)
/// and peripheral (id, ts, x and w "amount", u "time stamp", m "count"
/// discrete) with null and, when asked for, infinite values. Every
/// peripheral row lies before every population row, so a row's matches are
/// the peripheral rows of its key. The target is _target of a row's matches.
struct Model {
  using Target = std::function<double(const PopulationRow&,
                                      const std::vector<PeripheralRow>&)>;

  Model(const unsigned _seed, const Target& _target, const bool _inf = false) {
    std::mt19937 rng(_seed);
    const auto value = [&](const int _mod, const int _null_every) {
      if (rng() % _null_every == 0) {
        return nan;
      }
      if (_inf && rng() % 9 == 0) {
        return rng() % 2 ? HUGE_VAL : -HUGE_VAL;
      }
      return static_cast<double>(static_cast<int>(rng() % _mod) - _mod / 4) /
             2.0;
    };
    for (int i = 0; i < 300; ++i) {
      peripheral_rows.push_back(PeripheralRow{
          static_cast<int>(rng() % 14), static_cast<double>(rng() % 500),
          value(40, 8), value(20, 6), static_cast<double>(rng() % 400),
          std::floor(value(30, 7))});
    }
    std::string population_csv = "id,ts,z,s,n,y\n";
    for (int i = 0; i < 50; ++i) {
      const PopulationRow row{static_cast<int>(rng() % 16),
                              static_cast<double>(1000 + rng() % 300),
                              value(30, 10), static_cast<double>(rng() % 900),
                              std::floor(value(30, 9))};
      std::vector<PeripheralRow> matches;
      for (const auto& p : peripheral_rows) {
        if (p.key == row.key) {
          matches.push_back(p);
        }
      }
      population_rows.push_back(row);
      population_csv += "k" + std::to_string(row.key) + "," + number(row.ts) +
                        "," + number(row.z) + "," + number(row.s) + "," +
                        number(row.n) + "," + number(_target(row, matches)) +
                        "\n";
    }
    std::string peripheral_csv = "id,ts,x,w,u,m\n";
    for (const auto& p : peripheral_rows) {
      peripheral_csv += "k" + std::to_string(p.key) + "," + number(p.ts) + "," +
                        number(p.x) + "," + number(p.w) + "," + number(p.u) +
                        "," + number(p.m) + "\n";
    }
    population = std::make_unique<helpers::DataFrame>(
        with_units(load("population", population_csv, {"z", "s"}, {"n"}, {"y"}),
                   {{"z", "amount"}, {"s", "time stamp"}, {"n", "count"}}));
    peripheral = std::make_unique<helpers::DataFrame>(
        with_units(load("p", peripheral_csv, {"x", "w", "u"}, {"m"}, {}),
                   {{"x", "amount"},
                    {"w", "amount"},
                    {"u", "time stamp"},
                    {"m", "count"}}));
  }

  /// The CSV reader loads discrete columns as numerical ones.
  helpers::DataFrame load(const std::string& _name, const std::string& _csv,
                          const std::vector<std::string>& _numerical,
                          const std::vector<std::string>& _discrete,
                          const std::vector<std::string>& _targets) {
    auto all = _numerical;
    all.insert(all.end(), _discrete.begin(), _discrete.end());
    return engine::learnerframes::to_immutable(
        fx.load(_name, _csv,
                schema::Schema({}, {}, {"id"}, "", all, _targets, {}, {"ts"},
                               {}, {})),
        schema::Schema({}, _discrete, {"id"}, "", _numerical, _targets, {},
                       {"ts"}, {}, {}),
        true);
  }

  qs::DecisionTreeEnsemble fit(const std::string& _aggregations,
                               const std::string& _extra) const {
    auto learner = qs::make(qs::settings(_aggregations, _extra), true);
    learner.fit(qs::fit_params(*population, {*peripheral}));
    return learner;
  }

  std::vector<std::vector<double>> features(
      const qs::DecisionTreeEnsemble& _learner) const {
    return qs::features(_learner, *population, {*peripheral});
  }

  LearnerFixture fx;
  std::vector<PopulationRow> population_rows;
  std::vector<PeripheralRow> peripheral_rows;
  std::unique_ptr<helpers::DataFrame> population;
  std::unique_ptr<helpers::DataFrame> peripheral;
};

/// AVG of the finite values of _f over the matches; 0 without any.
Model::Target avg_of(const std::function<double(const PopulationRow&,
                                                const PeripheralRow&)>& _f) {
  return [_f](const PopulationRow& _row,
              const std::vector<PeripheralRow>& _matches) {
    double sum = 0.0;
    double n = 0.0;
    for (const auto& p : _matches) {
      const double v = _f(_row, p);
      if (std::isfinite(v)) {
        sum += v;
        n += 1.0;
      }
    }
    return n > 0.0 ? sum / n : 0.0;
  };
}

/// The aggregated column of the first feature: its kind's JSON code and its
/// number.
std::pair<int, int> first_column(const qs::DecisionTreeEnsemble& _learner) {
  const auto col = jsonutils::JSON::get_object_array(
                       *_learner.to_json_obj(false), "features_")
                       ->getObject(0)
                       ->getObject("column_");
  return {col->getValue<int>("data_"), col->getValue<int>("column_")};
}

std::vector<double> targets(const Model& _model) {
  const auto& y = _model.population->targets.at(0);
  std::vector<double> result;
  for (size_t i = 0; i < y.nrows; ++i) {
    result.push_back(y[i]);
  }
  return result;
}

void expect_close(const std::vector<double>& _a, const std::vector<double>& _b,
                  const std::string& _what) {
  ASSERT_EQ(_a.size(), _b.size()) << _what;
  for (size_t r = 0; r < _a.size(); ++r) {
    EXPECT_LE(std::abs(_a[r] - _b[r]), 1e-9 * std::max(1.0, std::abs(_a[r])))
        << _what << ", row " << r;
  }
}

// The numerical pairs are (x, z), (w, z), (w, x), (u, s); the discrete pair
// is (m, n). Each target is AVG of one difference; without conditions the
// fit picks that difference and the feature is the target.
TEST(QuillanValueSources, ATargetThatIsAnAverageDifferenceIsFound) {
  struct Case {
    std::string what;
    std::function<double(const PopulationRow&, const PeripheralRow&)> diff;
    int data;
    int column;
  };
  const std::vector<Case> cases = {
      {"z - x", [](auto& _r, auto& _p) { return _r.z - _p.x; }, 3, 0},
      {"z - w", [](auto& _r, auto& _p) { return _r.z - _p.w; }, 3, 1},
      {"x - w", [](auto&, auto& _p) { return _p.x - _p.w; }, 3, 2},
      {"s - u", [](auto& _r, auto& _p) { return _r.s - _p.u; }, 14, 3},
      {"n - m", [](auto& _r, auto& _p) { return _r.n - _p.m; }, 2, 0}};
  for (const auto& c : cases) {
    const Model model(7, avg_of(c.diff), c.what == "z - x");
    const auto learner = model.fit(R"(["AVG"])", R"(, "max_length_": 0)");
    EXPECT_EQ(first_column(learner), std::make_pair(c.data, c.column))
        << c.what;
    expect_close(model.features(learner)[0], targets(model), c.what);
  }
}

/// Fills a staging table with the columns of a learner table.
void stage(const SQLiteTestDatabase& _db, const helpers::DataFrame& _df,
           const transpilation::SQLDialectGenerator& _gen) {
  const auto table =
      transpilation::SQLGenerator::make_staging_table_name(_df.name);
  std::vector<std::string> names;
  std::vector<std::function<std::string(size_t)>> values;
  const auto value = [](const double _x) {
    if (std::isnan(_x)) {
      return std::string("NULL");
    }
    if (std::isinf(_x)) {
      return std::string(_x > 0.0 ? "9e999" : "-9e999");
    }
    return "CAST( " + util::Parser::to_precise_string(_x) + " AS REAL )";
  };
  for (const auto& col : _df.join_keys) {
    names.push_back(_gen.make_staging_table_colname(col.name));
    values.push_back(
        [col](size_t i) { return "'" + std::to_string(col[i]) + "'"; });
  }
  for (const auto* cols :
       {&_df.time_stamps, &_df.numericals, &_df.discretes, &_df.targets}) {
    for (const auto& col : *cols) {
      names.push_back(_gen.make_staging_table_colname(col.name));
      values.push_back([col, value](size_t i) { return value(col[i]); });
    }
  }
  _db.execute(
      kelto::test::staging_script(_gen, table, names, {}, values, _df.nrows()));
}

/// The features that the learner's SQL computes in a database holding the
/// model's tables.
std::vector<std::vector<double>> sql_features(
    const Model& _model, const qs::DecisionTreeEnsemble& _learner) {
  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  SQLiteTestDatabase db;
  stage(db, *_model.population, *gen);
  stage(db, *_model.peripheral, *gen);
  const auto sql = qs::one_per_feature(_learner.to_sql(gen, "1_"));
  std::vector<std::vector<double>> result;
  for (size_t k = 0; k < sql.size(); ++k) {
    EXPECT_NO_THROW(db.execute(sql[k])) << sql[k];
    const auto num = std::to_string(k + 1);
    const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                               "\" FROM \"FEATURE_1_" + num + "\";");
    std::vector<double> values(_model.population->nrows(), 0.0);
    for (const auto& row : rows) {
      values.at(std::stoul(*row.at(0)) - 1) =
          row.at(1) ? std::stod(*row.at(1)) : 0.0;
    }
    result.push_back(values);
  }
  return result;
}

/// A target that mixes differences, so that deeper trees split on them too.
const Model::Target kMixed = [](const PopulationRow& _row,
                                const std::vector<PeripheralRow>& _matches) {
  double y = 0.0;
  for (const auto& p : _matches) {
    if (std::isfinite(_row.z - p.x) && _row.z - p.x > 2.0) {
      y += _row.s - p.u;
    }
    if (std::isfinite(p.x - p.w)) {
      y += 0.5 * (p.x - p.w);
    }
    if (std::isfinite(_row.n - p.m) && _row.n - p.m < 0.0) {
      y += 2.0;
    }
  }
  return y;
};

const std::string kDeep = R"(, "max_length_": 2, "num_features_": 4,
    "min_num_samples_": 2, "grid_factor_": 2.0, "delta_t_": 50.0)";

const std::string kAggregations =
    R"(["AVG", "SUM", "MAX", "MEDIAN", "VAR", "LAST"])";

TEST(QuillanValueSources, ExportedSQLAgreesWithTheTransform) {
  for (const unsigned seed : {11u, 12u}) {
    const Model model(seed, kMixed, seed == 12u);
    for (const auto& agg :
         {std::string(kAggregations), std::string(R"(["AVG"])"),
          std::string(R"(["MEDIAN"])")}) {
      const auto learner = model.fit(agg, kDeep);
      const auto engine = model.features(learner);
      const auto sql = sql_features(model, learner);
      ASSERT_EQ(sql.size(), engine.size());
      for (size_t k = 0; k < sql.size(); ++k) {
        expect_close(sql[k], engine[k],
                     agg + ", seed " + std::to_string(seed) + ", feature " +
                         std::to_string(k));
      }
    }
  }
}

TEST(QuillanValueSources, OneAndSixteenThreadsAgreeAndStorageKeepsAll) {
  const Model model(13, kMixed, true);
  const auto one = model.fit(kAggregations, kDeep + R"(, "num_threads_": 1)");
  const auto many = model.fit(kAggregations, kDeep + R"(, "num_threads_": 16)");
  const auto text = jsonutils::JSON::stringify(*one.to_json_obj(false));
  // Pair differences were aggregated.
  bool pairs = false;
  for (const auto code : {"\"data_\":3", "\"data_\":14"}) {
    pairs = pairs || text.find(code) != std::string::npos;
  }
  EXPECT_TRUE(pairs) << text;
  const auto expected = model.features(one);
  const auto others = model.features(many);
  ASSERT_EQ(expected.size(), others.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    expect_close(others[k], expected[k],
                 "16 threads, feature " + std::to_string(k));
  }
  const qs::DecisionTreeEnsemble loaded(*kelto::test::parse_object(text));
  EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj(false)), text);
  EXPECT_EQ(model.features(loaded), expected);
}

// No candidate aggregates the time-stamp difference, but a stored tree may:
// it transforms, exports and reports its importance like the others.
TEST(QuillanValueSources, AStoredTimeStampDifferenceIsAggregated) {
  const auto diff = [](const PopulationRow& _r, const PeripheralRow& _p) {
    return _r.ts - _p.ts;
  };
  const Model model(17, avg_of(diff));
  const auto learner = model.fit(R"(["AVG"])", R"(, "max_length_": 0)");
  auto obj = learner.to_json_obj(false);
  auto col = jsonutils::JSON::get_object_array(*obj, "features_")
                 ->getObject(0)
                 ->getObject("column_");
  col->set("data_", 11);
  col->set("column_", 0);
  const auto text = jsonutils::JSON::stringify(*obj);
  const qs::DecisionTreeEnsemble loaded(*kelto::test::parse_object(text));
  EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj(false)), text);
  const auto engine = model.features(loaded);
  expect_close(engine[0], targets(model), "engine");
  expect_close(sql_features(model, loaded)[0], engine[0], "SQL");
  std::map<std::string, double> importances;
  for (const auto& [desc, x] : loaded.column_importances({1.0})) {
    importances[desc.name_] += x;
  }
  EXPECT_EQ(importances.size(), 1u);
  EXPECT_NEAR(importances["ts"], 1.0, 1e-12);

  // A table without time stamps cannot hold such a tree.
  auto schema = jsonutils::JSON::get_object_array(*obj, "features_")
                    ->getObject(0)
                    ->getObject("input_");
  schema->set("time_stamps_", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
  EXPECT_ANY_THROW(qs::DecisionTreeEnsemble(
      *kelto::test::parse_object(jsonutils::JSON::stringify(*obj))));
}

TEST(QuillanValueSources, APairsImportanceIsSharedByItsColumns) {
  const Model model(7, avg_of([](auto& _r, auto& _p) { return _r.z - _p.x; }));
  const auto learner = model.fit(R"(["AVG"])", R"(, "max_length_": 0)");
  std::map<std::string, double> importances;
  for (const auto& [desc, x] : learner.column_importances({1.0})) {
    importances[desc.name_] += x;
  }
  EXPECT_EQ(importances.size(), 2u);
  EXPECT_NEAR(importances["z"], 0.5, 1e-12);
  EXPECT_NEAR(importances["x"], 0.5, 1e-12);
}

}  // namespace
