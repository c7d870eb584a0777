// Whole fits of VAR, STDDEV, SKEW, MIN, MAX, MEDIAN, FIRST, LAST and the
// distinct counts, each kind alone: the worker count does not change the
// learner, the scores add up to the feature's R-squared, a stored learner
// gives the same features, the exported SQL run in sqlite3 gives the
// engine's features, and a target made of a kind under one condition is
// found with that condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <random>

#include "helpers/LearnerFixture.hpp"
#include "util/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/aggregations/Aggregation.hpp"
#include "quillan/QuillanSupport.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "support/StagingTable.hpp"

namespace {

namespace qa = quillan::aggregations;
namespace qs = kelto::test::quillan_support;
using kelto::test::LearnerFixture;
using kelto::test::schema;
using kelto::test::SQLiteTestDatabase;

// Each test below goes through this whole list. A kind added here also needs its own branch in
// kind_of, whose last line treats an unknown name as COUNT MINUS COUNT DISTINCT.
const std::vector<std::string> kKinds = {"VAR",
                                         "STDDEV",
                                         "SKEW",
                                         "MIN",
                                         "MAX",
                                         "MEDIAN",
                                         "FIRST",
                                         "LAST",
                                         "COUNT DISTINCT",
                                         "COUNT MINUS COUNT DISTINCT"};

// std::to_string would keep six decimals only, too few for targets such as a SKEW or STDDEV that
// are written to CSV and read back.
std::string number(const double _x) {
  return util::Parser::to_precise_string(_x);
}

/// The table with the categories whose text is "null" made null (the CSV
/// reader knows no null category).
helpers::DataFrame with_null_categories(const helpers::DataFrame& _df,
                                        const LearnerFixture& _fx) {
  auto params = _df.to_params();
  std::vector<helpers::Column<std::int32_t>> cols;
  for (const auto& col : _df.categoricals) {
    auto codes = std::make_shared<std::vector<std::int32_t>>();
    for (size_t i = 0; i < col.nrows; ++i) {
      // A code of -1 marks a null category. The test for col[i] >= 0 comes first, so that the
      // fixture is never asked for the text of a negative code.
      codes->push_back(col[i] >= 0 && _fx.category(col[i]) == "null" ? -1
                                                                     : col[i]);
    }
    cols.emplace_back(std::shared_ptr<const std::vector<std::int32_t>>(codes),
                      col.name, col.subroles, col.unit);
  }
  params.categoricals = std::move(cols);
  return helpers::DataFrame(params);
}

/// Population (id, ts, z, y) and peripheral (id, ts, c, x, w) with null
/// values, null categories, infinite values when asked for, and peripheral
/// time stamps that never tie (FIRST and LAST of SQL break ties by the
/// order in which rows are fed).
struct Model {
  explicit Model(const unsigned _seed, const int _rows = 60,
                 const int _peripheral_rows = 400, const bool _inf = false,
                 const double _offset = 0.0)
      : schema_population(schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"})),
        schema_peripheral(schema({"c"}, {"id"}, {"x", "w"}, {}, {}, {"ts"})) {
    std::mt19937 rng(_seed);
    // Only the aggregated values lie near _offset.
    const auto num = [&](const int _mod, const double _off = 0.0) {
      // The draw is cast to int before the subtraction, as an unsigned result would wrap around
      // for small draws. num(40) gives -5 to 14.5 in steps of 0.5, num(8) only -1 to 2.5, so w
      // repeats its values often, which gives the distinct counts something to tell apart.
      return number(
          _off +
          static_cast<double>(static_cast<int>(rng() % _mod) - _mod / 4) / 2.0);
    };
    std::string population_csv = "id,ts,z,y\n";
    for (int i = 0; i < _rows; ++i) {
      // Population keys run from k0 to k13 but peripheral keys only to k11, so rows with k12 or
      // k13 find no match. With time stamps from 100 to 299 here and 0 to 299.7 there, a
      // peripheral row can also be later than the population row.
      population_csv += "k" + std::to_string(rng() % 14) + "," +
                        std::to_string(100 + rng() % 200) + "," +
                        (rng() % 9 == 0 ? "" : num(20)) + "," + num(50) + "\n";
    }
    // A shuffled run of 0 to 999 gives each peripheral row its own stamp, which is what keeps the
    // time stamps from tying. stamps.at(i) throws beyond 1000 peripheral rows.
    std::vector<int> stamps(1000);
    std::iota(stamps.begin(), stamps.end(), 0);
    std::shuffle(stamps.begin(), stamps.end(), rng);
    const std::vector<std::string> cats = {"A", "it's", "B", "C", "null"};
    const auto infinite = [&](const std::string& _value) {
      // With _inf off the condition stops before drawing, so the other values of such a model do
      // not depend on this step. 1e400 is beyond the largest double, about 1.8e308.
      if (!_inf || rng() % 6 != 0) {
        return _value;
      }
      return std::string(rng() % 2 == 0 ? "1e400" : "-1e400");
    };
    std::string peripheral_csv = "id,ts,c,x,w\n";
    for (int i = 0; i < _peripheral_rows; ++i) {
      peripheral_csv +=
          "k" + std::to_string(rng() % 12) + "," +
          (rng() % 25 == 0 ? "" : std::to_string(stamps.at(i) * 0.3)) + "," +
          cats[rng() % cats.size()] + "," +
          infinite(rng() % 7 == 0 ? "" : num(40, _offset)) + "," +
          infinite(rng() % 5 == 0 ? "" : num(8, _offset)) + "\n";
    }
    population = std::make_unique<helpers::DataFrame>(
        fx.learner("population", population_csv, schema_population));
    peripheral = std::make_unique<helpers::DataFrame>(with_null_categories(
        fx.learner("p", peripheral_csv, schema_peripheral), fx));
  }

  qs::DecisionTreeEnsemble fit(const std::string& _kind,
                               const std::string& _extra) const {
    auto learner = qs::make(qs::settings("[\"" + _kind + "\"]", _extra), true);
    learner.fit(qs::fit_params(*population, {*peripheral}));
    return learner;
  }

  std::vector<std::vector<double>> features(
      const qs::DecisionTreeEnsemble& _learner) const {
    return qs::features(_learner, *population, {*peripheral});
  }

  LearnerFixture fx;
  schema::Schema schema_population;
  schema::Schema schema_peripheral;
  std::unique_ptr<helpers::DataFrame> population;
  std::unique_ptr<helpers::DataFrame> peripheral;
};

/// The trees' JSON with the scores taken out, and the scores in order.
std::pair<std::string, std::vector<double>> trees(
    const qs::DecisionTreeEnsemble& _learner) {
  auto text = jsonutils::JSON::stringify(
      *jsonutils::JSON::get_array(*_learner.to_json_obj(false), "features_"));
  std::vector<double> scores;
  // Cuts the number after each key and leaves the key: "improvement_":0.25, becomes
  // "improvement_":, and 0.25 goes to the scores. All improvements come first, then all initial
  // values. The search relies on JSON written without a space between name and colon.
  for (const std::string key : {"\"improvement_\":", "\"initial_value_\":"}) {
    size_t pos = 0;
    while ((pos = text.find(key, pos)) != std::string::npos) {
      const auto begin = pos + key.size();
      const auto end = text.find_first_of(",}", begin);
      scores.push_back(std::stod(text.substr(begin, end - begin)));
      text.erase(begin, end - begin);
      pos = begin;
    }
  }
  return {text, scores};
}

void expect_close(const std::vector<std::vector<double>>& _a,
                  const std::vector<std::vector<double>>& _b,
                  const std::string& _what) {
  ASSERT_EQ(_a.size(), _b.size()) << _what;
  for (size_t k = 0; k < _a.size(); ++k) {
    ASSERT_EQ(_a[k].size(), _b[k].size());
    for (size_t r = 0; r < _a[k].size(); ++r) {
      // The tolerance is relative for large values and absolute below 1. A NaN on either side
      // fails, since a comparison with NaN is false, and so do two equal infinities, whose
      // difference is NaN.
      EXPECT_LE(std::abs(_a[k][r] - _b[k][r]),
                1e-9 * std::max(1.0, std::abs(_a[k][r])))
          << _what << ", feature " << k << ", row " << r;
    }
  }
}

// The extra settings are pasted into a JSON object, hence the leading comma and no closing brace.
// Depth 3 and three features allow trees with several conditions, and num_threads_ is left for the
// callers to add.
const std::string deep = R"(, "max_length_": 3, "num_features_": 3,
    "delta_t_": 40.0, "min_num_samples_": 2, "grid_factor_": 2.0)";

TEST(QuillanKindsThreads, OneFourAndSixteenWorkersAgree) {
  const Model model(1);
  for (const auto& kind : kKinds) {
    const auto one = model.fit(kind, deep + R"(, "num_threads_": 1)");
    const auto expected = model.features(one);
    const auto [text, scores] = trees(one);
    for (const int threads : {4, 16}) {
      const auto many = model.fit(
          kind, deep + ", \"num_threads_\": " + std::to_string(threads));
      const auto what = kind + ", " + std::to_string(threads) + " threads";
      const auto [text_many, scores_many] = trees(many);
      // The chosen columns, thresholds and conditions have to match to the letter. Scores are held
      // to 1e-9 only, because sums of doubles depend on the order in which they are added.
      EXPECT_EQ(text, text_many) << what;
      ASSERT_EQ(scores.size(), scores_many.size()) << what;
      for (size_t i = 0; i < scores.size(); ++i) {
        EXPECT_NEAR(scores[i], scores_many[i], 1e-9) << what;
      }
      expect_close(model.features(many), expected, what);
    }
  }
}

/// Sum over the nodes of a tree's improvements.
double improvements(const Poco::JSON::Object::Ptr& _node) {
  // A node without improvement_ adds 0, and sub1_ is taken to mean that sub2_ is there too. A root
  // with 0.2, one child with 0.05 and one with nothing give 0.25.
  double sum = _node->has("improvement_")
                   ? _node->getValue<double>("improvement_")
                   : 0.0;
  if (_node->has("sub1_")) {
    sum += improvements(_node->getObject("sub1_"));
    sum += improvements(_node->getObject("sub2_"));
  }
  return sum;
}

double r_squared(const std::vector<double>& _x,
                 const helpers::Column<double>& _y) {
  // Squared correlation, which is the R-squared of a straight line fitted to the feature. For x =
  // 1, 2, 3 and y = 1, 3, 2: sxy = 1, sxx = 2, syy = 2, so 1 / 4 = 0.25. A constant feature gives
  // 0 instead of 0 / 0; the targets have to vary.
  const auto n = static_cast<double>(_x.size());
  double mx = 0.0, my = 0.0;
  for (size_t i = 0; i < _x.size(); ++i) {
    mx += _x[i] / n;
    my += _y[i] / n;
  }
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (size_t i = 0; i < _x.size(); ++i) {
    sxy += (_x[i] - mx) * (_y[i] - my);
    sxx += (_x[i] - mx) * (_x[i] - mx);
    syy += (_y[i] - my) * (_y[i] - my);
  }
  return sxx == 0.0 ? 0.0 : sxy * sxy / (sxx * syy);
}

// With shrinkage 0 every feature is fitted against the targets, and the
// criterion's committed value is the R-squared of the feature itself; NaN
// and infinite values take no part.
TEST(QuillanKindsRSquared, InitialValuePlusImprovementsIsTheFeaturesScore) {
  // Near 1e8 the squares reach 1e16, where neighbouring doubles are 2 apart, while the values
  // themselves differ by halves. Second and third moments taken from raw sums of powers would be
  // lost here.
  for (const double offset : {0.0, 1e8}) {
    const Model model(21, 80, 600, true, offset);
    for (const auto& kind : kKinds) {
      const auto learner = model.fit(kind, deep + R"(, "num_threads_": 2)");
      const auto values = model.features(learner);
      const auto features = jsonutils::JSON::get_object_array(
          *learner.to_json_obj(false), "features_");
      for (size_t k = 0; k < values.size(); ++k) {
        const auto root = features->getObject(static_cast<unsigned>(k))
                              ->getObject("conditions_");
        const double score =
            root->getValue<double>("initial_value_") + improvements(root);
        // Scored from the transformed values rather than from the stored ones, so this also fails
        // if fit and transform build different features.
        EXPECT_NEAR(r_squared(values[k], model.population->targets[0]), score,
                    1e-9)
            << kind << ", offset " << offset << ", feature " << k;
      }
    }
  }
}

TEST(QuillanKindsStorage, AStoredLearnerGivesTheSameFeatures) {
  const Model model(5);
  for (const auto& kind : kKinds) {
    const auto learner = model.fit(kind, deep + R"(, "num_threads_": 2)");
    const auto obj = learner.to_json_obj(false);
    const auto text = jsonutils::JSON::stringify(*obj);
    const qs::DecisionTreeEnsemble loaded(*kelto::test::parse_object(text));
    EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj(false)), text)
        << kind;
    EXPECT_EQ(loaded.hyperparameters().aggregation_,
              std::vector<std::string>{kind});
    const auto feature = jsonutils::JSON::get_object_array(*obj, "features_")
                             ->getObject(0)
                             ->getValue<std::string>("aggregation_");
    EXPECT_EQ(feature, kind);
    EXPECT_EQ(model.features(loaded), model.features(learner)) << kind;
  }
}

/// Fills a staging table with the columns of a learner table.
void stage(const SQLiteTestDatabase& _db, const Model& _model,
           const helpers::DataFrame& _df,
           const transpilation::SQLDialectGenerator& _gen) {
  const auto table =
      transpilation::SQLGenerator::make_staging_table_name(_df.name);
  // names and values run in parallel: entry i of values writes the cell of column names[i] for a
  // given row. Push to both, or the columns shift against each other.
  std::vector<std::string> names;
  std::vector<std::function<std::string(size_t)>> values;
  // NaN stands for a null value. SQLite reads 9e999 as infinity, as the literal overflows. The
  // cast makes a number printed as 3 a REAL; as an integer it could lose the fraction in a
  // division.
  const auto value = [](const double _x) {
    if (std::isnan(_x)) {
      return std::string("NULL");
    }
    if (std::isinf(_x)) {
      return std::string(_x > 0.0 ? "9e999" : "-9e999");
    }
    return "CAST( " + number(_x) + " AS REAL )";
  };
  for (const auto& col : _df.join_keys) {
    names.push_back(_gen.make_staging_table_colname(col.name));
    values.push_back(
        [col](size_t i) { return "'" + std::to_string(col[i]) + "'"; });
  }
  for (const auto& col : _df.categoricals) {
    names.push_back(_gen.make_staging_table_colname(col.name));
    values.push_back([col, &_model, &_gen](size_t i) {
      // quote_literal matters for the category it's, whose apostrophe would otherwise end the SQL
      // string.
      return col[i] < 0 ? std::string("NULL")
                        : _gen.quote_literal(_model.fx.category(col[i]));
    });
  }
  for (const auto* cols : {&_df.time_stamps, &_df.numericals, &_df.targets}) {
    for (const auto& col : *cols) {
      names.push_back(_gen.make_staging_table_colname(col.name));
      values.push_back([col, value](size_t i) { return value(col[i]); });
    }
  }
  _db.execute(
      kelto::test::staging_script(_gen, table, names, {}, values, _df.nrows()));
}

TEST(QuillanKindsSQL, ExportedSQLAgreesWithTheTransform) {
  std::map<std::string, bool> categories_counted;
  for (const unsigned seed : {31u, 32u}) {
    const Model model(seed, 60, 400, seed == 32u);
    const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
    SQLiteTestDatabase db;
    stage(db, model, *model.population, *gen);
    stage(db, model, *model.peripheral, *gen);
    for (const auto& kind : kKinds) {
      const auto learner = model.fit(kind, deep + R"(, "num_threads_": 1)");
      const auto engine = model.features(learner);
      const auto sql = qs::one_per_feature(learner.to_sql(
          gen, "1_",
          [&](const std::int32_t _c) { return model.fx.category(_c); }));
      ASSERT_EQ(sql.size(), learner.num_features());
      for (size_t k = 0; k < sql.size(); ++k) {
        // Looks for the category column c just before a closing bracket, as the argument of an
        // aggregation. The result is kept over both seeds and all features, as a single tree may
        // aggregate x or w instead.
        categories_counted[kind] =
            categories_counted[kind] ||
            sql[k].find("t2.\"c\" )") != std::string::npos;
        ASSERT_NO_THROW(db.execute(sql[k])) << sql[k];
        const auto num = std::to_string(k + 1);
        const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                                   "\" FROM \"FEATURE_1_" + num + "\";");
        // A row missing from the result, or one with NULL, counts as 0, the engine's value for an
        // aggregation without rows. rownum starts at 1, so row 1 goes to index 0.
        std::vector<double> values(model.population->nrows(), 0.0);
        for (const auto& row : rows) {
          const auto r = std::stoul(*row.at(0)) - 1;
          values.at(r) = row.at(1) ? std::stod(*row.at(1)) : 0.0;
        }
        for (size_t r = 0; r < values.size(); ++r) {
          EXPECT_LE(std::abs(engine[k][r] - values[r]),
                    1e-9 * std::max(1.0, std::abs(engine[k][r])))
              << kind << ", feature " << num << ", row " << r << "\n"
              << sql[k];
        }
      }
    }
  }
  // The distinct counts were also fitted over the categories.
  EXPECT_TRUE(categories_counted["COUNT DISTINCT"] ||
              categories_counted["COUNT MINUS COUNT DISTINCT"]);
}

}  // namespace

namespace {

/// The kind over the values (with their times; no ties) computed directly.
double kind_of(const std::string& _kind,
               std::vector<std::pair<double, double>> _tv) {
  // 0 for no rows is the value expected of the engine for a key without matches. Returning here
  // also means that front(), back() and the division by n below have at least one value to work
  // on.
  if (_tv.empty()) {
    return 0.0;
  }
  // Pairs sort by time first, so the front is the earliest row. FIRST and LAST have to be answered
  // before the values are sorted on their own and lose their times.
  std::sort(_tv.begin(), _tv.end());
  if (_kind == "FIRST") {
    return _tv.front().second;
  }
  if (_kind == "LAST") {
    return _tv.back().second;
  }
  std::vector<double> x;
  for (const auto& [t, v] : _tv) {
    x.push_back(v);
  }
  std::sort(x.begin(), x.end());
  const auto n = static_cast<double>(x.size());
  // Counts the changes in the sorted values plus one: 3, 3, 5 gives d = 2 and n - d = 1.
  double d = 1.0;
  for (size_t i = 1; i < x.size(); ++i) {
    d += x[i] != x[i - 1] ? 1.0 : 0.0;
  }
  double mean = 0.0;
  for (const auto v : x) {
    mean += v / n;
  }
  double m2 = 0.0, m3 = 0.0;
  for (const auto v : x) {
    m2 += (v - mean) * (v - mean) / n;
    m3 += (v - mean) * (v - mean) * (v - mean) / n;
  }
  // For equal values the mean may be off by a rounding error and leave a tiny m2. With m2 set to
  // 0, VAR and STDDEV are exactly 0 and SKEW takes its zero branch rather than dividing one
  // rounding error by another.
  if (x.front() == x.back()) {
    m2 = 0.0;
  }
  if (_kind == "VAR") return m2;
  if (_kind == "STDDEV") return std::sqrt(m2);
  // The moments divide by n, not n - 1. For 1, 1, 4 the mean is 2, m2 = 2 and m3 = 2, so the skew
  // is 2 / (2 * 1.4142) = 0.7071.
  if (_kind == "SKEW") return m2 > 0.0 ? m3 / (m2 * std::sqrt(m2)) : 0.0;
  if (_kind == "MIN") return x.front();
  if (_kind == "MAX") return x.back();
  if (_kind == "MEDIAN") {
    const auto k = x.size();
    return k % 2 ? x[k / 2] : 0.5 * x[k / 2 - 1] + 0.5 * x[k / 2];
  }
  return _kind == "COUNT DISTINCT" ? d : n - d;
}

// Keys with one to five peripheral rows (category, x, age); the target is
// the kind over the rows of category 'A', over the rows with x > 5 or over
// the rows of the last day, and the one condition of each tree is of that
// kind and gives the target.
TEST(QuillanKindsTargets, ATargetUnderOneConditionIsFound) {
  struct Row {
    int key;
    std::string c;
    double x;
    double age;
  };
  std::mt19937 rng(77);
  std::vector<Row> rows;
  const int keys = 150;
  for (int k = 0; k < keys; ++k) {
    // Ages of one key differ, so that FIRST and LAST are defined.
    std::vector<int> ages(40);
    std::iota(ages.begin(), ages.end(), 1);
    std::shuffle(ages.begin(), ages.end(), rng);
    const auto n = 1 + rng() % 5;
    for (size_t i = 0; i < n; ++i) {
      rows.push_back(Row{k, std::string(1, static_cast<char>('A' + rng() % 3)),
                         static_cast<double>(rng() % 11),
                         0.25 * static_cast<double>(ages[i])});
    }
  }
  // Its key, 150, has no row in the population, so this row enters no target and only fixes the
  // age range. It is also why kept has keys + 1 entries.
  rows.push_back(Row{keys, "B", 3.0, 10.0});  // the oldest age is 10 days
  std::string peripheral_csv = "id,ts,c,x\n";
  for (const auto& r : rows) {
    peripheral_csv += "k" + std::to_string(r.key) + "," +
                      number(100.0 - r.age) + "," + r.c + "," + number(r.x) +
                      "\n";
  }
  using Condition = std::function<bool(const Row&)>;
  const std::vector<std::tuple<std::string, Condition, int>> conditions = {
      {"category A", [](const Row& _r) { return _r.c == "A"; }, 4},
      {"x > 5", [](const Row& _r) { return _r.x > 5.0; }, 5},
      {"last day", [](const Row& _r) { return _r.age <= 1.0; }, 12}};
  for (const auto& kind : kKinds) {
    for (const auto& [what, keep, data_used] : conditions) {
      std::vector<std::vector<std::pair<double, double>>> kept(keys + 1);
      for (const auto& r : rows) {
        if (keep(r)) {
          kept[static_cast<size_t>(r.key)].emplace_back(100.0 - r.age, r.x);
        }
      }
      std::string population_csv = "id,ts,y\n";
      std::vector<double> target;
      for (int k = 0; k < keys; ++k) {
        target.push_back(kind_of(kind, kept[static_cast<size_t>(k)]));
        population_csv +=
            "k" + std::to_string(k) + ",100," + number(target.back()) + "\n";
      }
      // A constant target has no variance to explain, so no split could improve the score and the
      // check on imp_ below would not make sense.
      if (*std::min_element(target.begin(), target.end()) ==
          *std::max_element(target.begin(), target.end())) {
        continue;  // nothing to find
      }
      LearnerFixture fx;
      const auto population =
          fx.learner("population", population_csv,
                     schema({}, {"id"}, {}, {"y"}, {}, {"ts"}));
      const auto peripheral = fx.learner(
          "p", peripheral_csv, schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"}));
      // One level of conditions is allowed, so the target has to be met by a single split.
      // delta_t_ of 1.0 matches the age bound of the last-day case, and without sets category A
      // has to be found as a single category.
      auto learner =
          qs::make(qs::settings("[\"" + kind + "\"]",
                                R"(, "max_length_": 1, "delta_t_": 1.0,
                          "allow_sets_": false)"),
                   true);
      learner.fit(qs::fit_params(population, {peripheral}));
      const auto root = jsonutils::JSON::get_object_array(
                            *learner.to_json_obj(false), "features_")
                            ->getObject(0)
                            ->getObject("conditions_");
      const auto at = kind + " over " + what;
      ASSERT_TRUE(root->getValue<bool>("imp_")) << at;
      // The last day is a window or, equally, a bound on the difference of
      // the two tables' time stamps (a same-unit pair).
      const auto used = root->getValue<int>("data_used_");
      EXPECT_TRUE(used == data_used || (data_used == 12 && used == 14))
          << at << ": " << used;
      const auto values = qs::features(learner, population, {peripheral});
      // Besides the choice of condition, its side matters: the tree has to keep the same rows as
      // the predicate. Keys where no row is kept are compared too, with 0 expected from the
      // engine.
      for (size_t r = 0; r < target.size(); ++r) {
        EXPECT_NEAR(values.at(0).at(r), target[r],
                    1e-9 * std::max(1.0, std::abs(target[r])))
            << at << ", row " << r;
      }
    }
  }
}

}  // namespace
