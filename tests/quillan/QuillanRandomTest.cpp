// Random data models: the worker count does not change the learner, the
// scores add up to the feature's R-squared, and the exported SQL run in
// sqlite3 gives the engine's own features.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"
#include "fibers/ThreadDriver.hpp"
#include "quillan/QuillanSupport.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "support/StagingTable.hpp"

namespace {

using kelto::test::LearnerFixture;
using kelto::test::schema;
using kelto::test::SQLiteTestDatabase;
namespace qs = kelto::test::quillan_support;

/// Population rows on keys k0 .. k(_keys - 1) and beyond (without
/// peripheral rows), peripheral rows with nulls (empty fields) and, when
/// asked for, infinite values, time stamps in both tables.
struct RandomModel {
  explicit RandomModel(const unsigned _seed, const int _rows = 60,
                       const int _peripheral_rows = 400,
                       const bool _infinities = false)
      : schema_population(schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"})),
        schema_peripheral(schema({}, {"id"}, {"x", "w"}, {}, {}, {"ts"})) {
    std::mt19937 rng(_seed);
    // Gives whole numbers on both sides of zero: num(40) lies between -10 and 29, num(20) between
    // -5 and 14.
    const auto num = [&](const int _mod) {
      return std::to_string(static_cast<int>(rng() % _mod) - _mod / 4);
    };
    std::string population_csv = "id,ts,z,y\n";
    for (int i = 0; i < _rows; ++i) {
      // Population keys run from k0 to k13 but peripheral keys only to k11, so rows of k12 and k13
      // find no partner. Time stamps start at 100 here and at 0 in the peripheral table, both
      // ending at 299 at most, so a peripheral row can be later than the population row with its
      // key.
      population_csv += "k" + std::to_string(rng() % 14) + "," +
                        std::to_string(100 + rng() % 200) + "," +
                        (rng() % 9 == 0 ? "" : num(20)) + "," + num(50) + "\n";
    }
    std::string peripheral_csv = "id,ts,x,w\n";
    // Too large to be represented: the loader reads them as infinite.
    const auto infinite = [&](const std::string& _value) {
      // With _infinities off, the condition ends at its first test and uses no draw. With it on,
      // the extra draws also change the rest of the data for that seed, and about one value in six
      // is replaced, empty ones included.
      if (!_infinities || rng() % 6 != 0) {
        return _value;
      }
      return std::string(rng() % 2 == 0 ? "1e400" : "-1e400");
    };
    for (int i = 0; i < _peripheral_rows; ++i) {
      peripheral_csv += "k" + std::to_string(rng() % 12) + "," +
                        std::to_string(rng() % 300) + "," +
                        infinite(rng() % 7 == 0 ? "" : num(40)) + "," +
                        infinite(rng() % 5 == 0 ? "" : num(8) + ".5") + "\n";
    }
    population_df = std::make_unique<engine::containers::DataFrame>(
        fx.load("population", population_csv, schema_population));
    peripheral_df = std::make_unique<engine::containers::DataFrame>(
        fx.load("p", peripheral_csv, schema_peripheral));
    population = std::make_unique<helpers::DataFrame>(
        engine::learnerframes::to_immutable(*population_df, schema_population,
                                            true));
    peripheral = std::make_unique<helpers::DataFrame>(
        engine::learnerframes::to_immutable(*peripheral_df, schema_peripheral,
                                            true));
  }

  // Each call makes a new learner on the same frames, so one model can be fitted repeatedly with
  // different settings. _extra is spliced into the settings JSON after other fields and so starts
  // with a comma.
  qs::DecisionTreeEnsemble fit(const std::string& _extra) const {
    auto learner =
        qs::make(qs::settings(R"(["AVG", "COUNT", "SUM"])", _extra), true);
    learner.fit(qs::fit_params(*population, {*peripheral}));
    return learner;
  }

  LearnerFixture fx;
  schema::Schema schema_population;
  schema::Schema schema_peripheral;
  std::unique_ptr<engine::containers::DataFrame> population_df;
  std::unique_ptr<engine::containers::DataFrame> peripheral_df;
  std::unique_ptr<helpers::DataFrame> population;
  std::unique_ptr<helpers::DataFrame> peripheral;
};

/// The trees' JSON with the scores taken out, and the scores in order.
std::pair<std::string, std::vector<double>> trees(
    const qs::DecisionTreeEnsemble& _learner) {
  // Only the features_ array is taken, so settings stored elsewhere in the JSON, such as a thread
  // count, cannot make two learners look different.
  auto text = jsonutils::JSON::stringify(
      *jsonutils::JSON::get_array(*_learner.to_json_obj(false), "features_"));
  std::vector<double> scores;
  for (const std::string key : {"\"improvement_\":", "\"initial_value_\":"}) {
    size_t pos = 0;
    while ((pos = text.find(key, pos)) != std::string::npos) {
      const auto begin = pos + key.size();
      const auto end = text.find_first_of(",}", begin);
      scores.push_back(std::stod(text.substr(begin, end - begin)));
      // Only the number goes; the key stays, so a score present in one learner and absent in the
      // other still shows in the text. {"improvement_":0.25,"n":1} becomes {"improvement_":,"n":1}
      // with 0.25 in scores, and pos then stands on the comma.
      text.erase(begin, end - begin);
      pos = begin;
    }
  }
  return {text, scores};
}

/// Equal trees; scores within 1e-9 (sums over workers differ in rounding).
void expect_same_trees(const qs::DecisionTreeEnsemble& _a,
                       const qs::DecisionTreeEnsemble& _b) {
  const auto [text_a, scores_a] = trees(_a);
  const auto [text_b, scores_b] = trees(_b);
  EXPECT_EQ(text_a, text_b);
  // A fatal failure returns from this helper only, not from the calling test. It keeps the loop
  // from reading past the end of the shorter vector.
  ASSERT_EQ(scores_a.size(), scores_b.size());
  for (size_t i = 0; i < scores_a.size(); ++i) {
    EXPECT_NEAR(scores_a[i], scores_b[i], 1e-9);
  }
}

void expect_close(const std::vector<std::vector<double>>& _a,
                  const std::vector<std::vector<double>>& _b) {
  ASSERT_EQ(_a.size(), _b.size());
  for (size_t k = 0; k < _a.size(); ++k) {
    ASSERT_EQ(_a[k].size(), _b[k].size());
    for (size_t r = 0; r < _a[k].size(); ++r) {
      EXPECT_LE(std::abs(_a[k][r] - _b[k][r]),
                1e-9 * std::max(1.0, std::abs(_a[k][r])))
          << "feature " << k << ", row " << r;
    }
  }
}

/// Sum over the nodes of a tree's improvements.
double improvements(const Poco::JSON::Object::Ptr& _node) {
  double sum = _node->has("improvement_")
                   ? _node->getValue<double>("improvement_")
                   : 0.0;
  // The two children come as a pair, so testing for one is enough. A root with 0.2, one child with
  // 0.1 and one without the field add up to 0.3.
  if (_node->has("sub1_")) {
    sum += improvements(_node->getObject("sub1_"));
    sum += improvements(_node->getObject("sub2_"));
  }
  return sum;
}

// The squared correlation of feature and target, which equals the R-squared of a linear fit with
// an intercept. A constant feature would give 0/0 and is scored 0; _y has to vary, because syy is
// a divisor too.
double r_squared(const std::vector<double>& _x,
                 const helpers::Column<double>& _y) {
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

const std::string deep = R"(, "max_length_": 3, "num_features_": 6,
    "delta_t_": 40.0, "min_num_samples_": 2, "grid_factor_": 2.0)";

TEST(QuillanThreads, OneThreeAndSixteenWorkersAgree) {
  for (const unsigned seed : {1u, 2u}) {
    const RandomModel model(seed);
    const auto one = model.fit(deep + R"(, "num_threads_": 1)");
    ASSERT_EQ(one.num_features(), 6u);
    const auto expected =
        qs::features(one, *model.population, {*model.peripheral});
    // The population has at most 14 different keys, so 16 workers are more than there are keys to
    // hand out.
    for (const int threads : {3, 16}) {
      const auto many =
          model.fit(deep + ", \"num_threads_\": " + std::to_string(threads));
      SCOPED_TRACE(std::to_string(seed) + " " + std::to_string(threads));
      expect_same_trees(one, many);
      expect_close(qs::features(many, *model.population, {*model.peripheral}),
                   expected);
    }
  }
}

TEST(QuillanThreads, RandomDrawsAgreeAndRepeat) {
  const RandomModel model(11);
  const std::string extra =
      deep + R"(, "share_conditions_": 0.5, "share_aggregations_": 0.4)";
  const auto one = model.fit(extra + R"(, "num_threads_": 1)");
  // A repeat with one worker has to match exactly, scores included. With four workers the random
  // choices must be the same, but the scores are compared with a tolerance for rounding.
  EXPECT_EQ(trees(one), trees(model.fit(extra + R"(, "num_threads_": 1)")));
  expect_same_trees(one, model.fit(extra + R"(, "num_threads_": 4)"));
}

TEST(QuillanThreads, AFailingWorkerEndsTheFitWithItsErrorAndLeavesNothing) {
  const RandomModel model(5);
  class Failing : public logging::AbstractLogger {
   public:
    void log(const std::string& _msg) const override {
      if (_msg.find("FEATURE_2") != std::string::npos) {
        throw std::runtime_error("The client has gone.");
      }
    }
  };
  for (const int threads : {1, 4}) {
    auto learner = qs::make(
        qs::settings(R"(["AVG", "SUM"])",
                     deep + ", \"num_threads_\": " + std::to_string(threads)),
        true);
    std::string message;
    try {
      learner.fit(qs::fit_params(*model.population, {*model.peripheral},
                                 std::make_shared<Failing>()));
    } catch (const std::exception& e) {
      message = e.what();
    }
    // The caller sees this text and not the logger's own; message would still be empty if fit had
    // not thrown. Neither features nor the population schema may remain, whether one worker or
    // four were asked for.
    EXPECT_EQ(message, "Interrupted.");
    EXPECT_EQ(learner.num_features(), 0u);
    EXPECT_FALSE(learner.population_schema());
  }
}

// With shrinkage 0 every feature is fitted against the targets, and the
// criterion's committed value is the R-squared of the feature itself.
TEST(QuillanRSquared, InitialValuePlusImprovementsIsTheFeaturesScore) {
  for (const unsigned seed : {21u, 22u}) {
    const RandomModel model(seed, 80, 600);
    const auto learner = model.fit(deep + R"(, "num_threads_": 2)");
    const auto values =
        qs::features(learner, *model.population, {*model.peripheral});
    const auto obj = learner.to_json_obj(false);
    const auto features = jsonutils::JSON::get_object_array(*obj, "features_");
    for (size_t k = 0; k < values.size(); ++k) {
      const auto root = features->getObject(static_cast<unsigned>(k))
                            ->getObject("conditions_");
      // The root holds the starting score and the nodes hold what was gained on top of it. An
      // initial value of 0.1 with improvements of 0.2 and 0.05 must meet an R-squared of 0.35.
      const double score =
          root->getValue<double>("initial_value_") + improvements(root);
      EXPECT_NEAR(r_squared(values[k], model.population->targets[0]), score,
                  1e-9)
          << "seed " << seed << ", feature " << k;
    }
  }
}

/// Fills a staging table with the columns of a learner table.
void stage(const SQLiteTestDatabase& _db, const helpers::DataFrame& _df,
           const transpilation::SQLDialectGenerator& _gen) {
  const auto table =
      transpilation::SQLGenerator::make_staging_table_name(_df.name);
  std::vector<std::string> names;
  std::vector<std::function<std::string(size_t)>> values;
  const auto number = [](const double _x) {
    if (std::isnan(_x)) {
      return std::string("NULL");
    }
    if (std::isinf(_x)) {
      // Read by sqlite3 as an infinite value.
      return std::string(_x > 0.0 ? "9e999" : "-9e999");
    }
    // Seventeen significant digits bring back the exact double. The cast keeps a whole number such
    // as 3 from being an integer in sqlite3, where 3 / 2 is 1.
    std::ostringstream s;
    s.precision(17);
    s << _x;
    return "CAST( " + s.str() + " AS REAL )";
  };
  for (const auto& col : _df.join_keys) {
    names.push_back(_gen.make_staging_table_colname(col.name));
    values.push_back(
        [col](size_t i) { return "'" + std::to_string(col[i]) + "'"; });
  }
  // Pointers spare a copy of the three column groups. Each lambda still copies its column and the
  // number function, as it is called by staging_script after the loop has ended.
  for (const auto* cols : {&_df.time_stamps, &_df.numericals, &_df.targets}) {
    for (const auto& col : *cols) {
      names.push_back(_gen.make_staging_table_colname(col.name));
      values.push_back([col, number](size_t i) { return number(col[i]); });
    }
  }
  _db.execute(
      kelto::test::staging_script(_gen, table, names, {}, values, _df.nrows()));
}

TEST(QuillanSQL, ExportedSQLAgreesWithTheTransform) {
  // Nulls, keys without peripheral rows, population columns and windows.
  bool windows = false;
  bool population_columns = false;
  // Infinite values count as nulls on both paths.
  bool infinities = false;
  for (const unsigned seed : {31u, 32u, 33u}) {
    const RandomModel model(seed, 60, 400, seed == 33u);
    // Looks at the loaded frame and not at the CSV text, so the flag is set only if a value such
    // as 1e400 really arrived as infinity. Seed 33 is the one model that asks for such values.
    for (const auto& col : model.peripheral->numericals) {
      for (size_t i = 0; i < col.nrows; ++i) {
        infinities = infinities || std::isinf(col[i]);
      }
    }
    const auto learner = model.fit(deep + R"(, "num_threads_": 1)");
    const auto engine =
        qs::features(learner, *model.population, {*model.peripheral});
    const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
    const auto sql = qs::one_per_feature(learner.to_sql(gen, "1_"));
    ASSERT_EQ(sql.size(), learner.num_features());

    SQLiteTestDatabase db;
    stage(db, *model.population, *gen);
    stage(db, *model.peripheral, *gen);
    for (size_t k = 0; k < sql.size(); ++k) {
      // The SQL text shows which conditions the trees chose: a subtraction of a t2 column for a
      // window, t1."z" for a population column.
      windows = windows || sql[k].find(" - t2.") != std::string::npos;
      population_columns =
          population_columns || sql[k].find("( t1.\"z\"") != std::string::npos;
      ASSERT_NO_THROW(db.execute(sql[k])) << sql[k];
      const auto num = std::to_string(k + 1);
      const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                                 "\" FROM \"FEATURE_1_" + num + "\";");
      // Population rows missing from the feature table, or null in it, count as 0.0, and the
      // transform has to give 0 for them too.
      std::vector<double> values(model.population->nrows(), 0.0);
      for (const auto& row : rows) {
        const auto r = std::stoul(*row.at(0)) - 1;
        values.at(r) = row.at(1) ? std::stod(*row.at(1)) : 0.0;
      }
      for (size_t r = 0; r < values.size(); ++r) {
        EXPECT_LE(std::abs(engine[k][r] - values[r]),
                  1e-9 * std::max(1.0, std::abs(engine[k][r])))
            << "feature " << num << ", row " << r << "\n"
            << sql[k];
      }
    }
  }
  // Without these checks the comparisons could pass on models that never used a window, a
  // population column or an infinite value. One hit over the three seeds is enough for each.
  EXPECT_TRUE(windows);
  EXPECT_TRUE(population_columns);
  EXPECT_TRUE(infinities);
}

}  // namespace

namespace {

TEST(QuillanThreads, CommunicatorReducesAndBroadcastsOverThreeWorkers) {
  std::atomic<bool> failed = false;
  fibers::Communicator comm(3, failed);
  std::vector<std::vector<double>> sums(3), maxima(3), minima(3), shared(3);
  // Each worker writes only the vectors at its own index, so the test needs no lock around them,
  // and all three make the same calls in the same order. The results are read after run returns.
  fibers::ThreadDriver::run(
      3,
      [&](const size_t _k, const std::atomic<bool>&) {
        // The scales are 1, 10 and 100, so the first sum is 111 and each worker has a digit of its
        // own: one left out or counted twice would show.
        const double scale = std::pow(10.0, static_cast<double>(_k));
        sums[_k] = {scale, 2.0 * scale};
        comm.all_reduce_sum(&sums[_k]);
        maxima[_k] = {_k == 1 ? 1.0 : 0.0};
        comm.all_reduce_max(&maxima[_k]);
        // The first inputs are -1, 0 and 1, giving -1. The second entry is NaN in all workers and
        // has to stay NaN instead of turning into a number.
        minima[_k] = {static_cast<double>(_k) - 1.0,
                      std::numeric_limits<double>::quiet_NaN()};
        comm.all_reduce_min(&minima[_k]);
        // The workers start with 7, 8 and 9; afterwards all of them hold the 7 of worker 0.
        shared[_k] = {static_cast<double>(_k) + 7.0};
        comm.broadcast(_k, &shared[_k]);
      },
      &failed);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(sums[k], (std::vector<double>{111.0, 222.0}));
    EXPECT_EQ(maxima[k], std::vector<double>{1.0});
    EXPECT_EQ(minima[k][0], -1.0);
    EXPECT_TRUE(std::isnan(minima[k][1]));
    EXPECT_EQ(shared[k], std::vector<double>{7.0});
  }
}

TEST(QuillanThreads, RowsOfAKeyGoToOneWorkerInOrderOfFirstAppearance) {
  helpers::DataFrameParams params;
  params.join_keys = std::vector<helpers::Column<std::int32_t>>(
      1, helpers::Column<std::int32_t>(
             std::make_shared<const std::vector<std::int32_t>>(
                 std::vector<std::int32_t>{7, 3, 7, 9, 3}),
             "id"));
  const helpers::DataFrame df(params);
  const auto [threads, distinct] =
      qs::DecisionTreeEnsemble::thread_numbers(df, 2);
  // Keys are numbered as they first appear: 7 is 0, 3 is 1, 9 is 2. Dealt out over two workers, 9
  // wraps round to worker 0, so the rows 7, 3, 7, 9, 3 give 0, 1, 0, 0, 1.
  EXPECT_EQ(threads, (std::vector<size_t>{0, 1, 0, 0, 1}));
  EXPECT_EQ(distinct, 3u);
  EXPECT_EQ(kelto::test::error_of([] {
              qs::DecisionTreeEnsemble::thread_numbers(
                  helpers::DataFrame(helpers::DataFrameParams{}), 2);
            }),
            "You must provide at least one join key!");
}

}  // namespace
