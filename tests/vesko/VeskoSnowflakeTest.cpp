// Vesko on a snowflake model: the sub-ensembles of a joined table with joins
// of its own are fitted first, rated through the average (or sum) over the
// population's matches, and their features are subfeatures that the main
// trees split on; save and load, threads and the exported SQL agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "jsonutils/JSON.hpp"
#include "learners/TreeSnowflakeCases.hpp"
#include "support/SnowflakeSupport.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "vesko/VeskoSupport.hpp"

namespace {

using kelto::test::CollectingLogger;
using kelto::test::fit_params;
using kelto::test::make_snowflake;
using kelto::test::names_pq;
using kelto::test::snowflake_placeholder;
using kelto::test::snowflake_settings;
using kelto::test::uses_subfeatures;
using kelto::test::values_of;
using kelto::test::vesko_support::all_features;
using kelto::test::vesko_support::settings;
using vesko::ensemble::DecisionTreeEnsemble;

}  // namespace

/// The shared snowflake cases, for Vesko.
struct VeskoLearner {
  using Learner = vesko::ensemble::DecisionTreeEnsemble;
  static constexpr const char* name = "Vesko";
  static constexpr bool importances_add_up = false;
  static constexpr bool zero_importance_counts = false;
  static auto settings(const std::string& _extra) {
    return kelto::test::vesko_support::settings(_extra);
  }
  static auto all_features(const Learner& _learner,
                           const helpers::DataFrame& _population,
                           const std::vector<helpers::DataFrame>& _peripheral) {
    return kelto::test::vesko_support::all_features(_learner, _population,
                                                    _peripheral);
  }
};

namespace kelto::test {
INSTANTIATE_TYPED_TEST_SUITE_P(VeskoSnowflake, TreeSnowflake, VeskoLearner);
}  // namespace kelto::test

namespace {

TEST(VeskoSnowflake, DamagedSubensemblesAreRefused) {
  const auto s = make_snowflake(7);
  DecisionTreeEnsemble model(settings(snowflake_settings), names_pq(),
                             snowflake_placeholder());
  model.fit(fit_params(s.population, s.peripheral()));
  const auto text = jsonutils::JSON::stringify(*model.to_json_obj(false));

  struct Case {
    std::string name;
    std::function<void(Poco::JSON::Object::Ptr)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"AVG without SUM",
       [](Poco::JSON::Object::Ptr _o) {
         _o->getArray("subfeatures2_")->set(0, Poco::Dynamic::Var());
       },
       "without its SUM"},
      {"sizes differ",
       [](Poco::JSON::Object::Ptr _o) {
         _o->getArray("subfeatures2_")
             ->getObject(0)
             ->getArray("trees_")
             ->remove(0);
       },
       "different sizes"},
      {"a subfeature beyond the sub-ensembles",
       [](Poco::JSON::Object::Ptr _o) {
         auto root = _o->getArray("trees_")->getObject(0)->getObject("root_");
         auto node = root;
         while (node->has("child_greater_")) {
           node->set("data_used_", "subfeatures");
           node->set("column_", 4);
           node = node->getObject("child_greater_");
         }
       },
       "names a column its table does not have"},
      {"fewer subfeatures than the leaf models read",
       [](Poco::JSON::Object::Ptr _o) {
         for (const auto* list : {"subfeatures1_", "subfeatures2_"}) {
           _o->getArray(list)->getObject(0)->getArray("trees_")->remove(0);
         }
       },
       "subfeatures, but its table has"},
      {"an input scaler without its subfeatures",
       [](Poco::JSON::Object::Ptr _o) {
         auto scaler =
             _o->getArray("trees_")->getObject(0)->getObject("input_scaler_");
         scaler->getArray("means_")->remove(3);
         scaler->getArray("inverse_stddev_")->remove(3);
       },
       "do not fit its schemas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto obj = jsonutils::JSON::parse_object(text);
    c.damage(obj);
    try {
      DecisionTreeEnsemble loaded(*obj);
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what();
    }
  }
}

/// The loss reduction of a sub-ensemble's first tree (a linear model over
/// p's x and q's z, no split), recomputed by hand: the model's predictions
/// per match, aggregated per row of p, averaged (or summed) over each
/// population row's matches, plus the intercept, in the second-order
/// expansion of the square loss at the initial prediction.
double reduction_by_hand(const kelto::test::Snowflake& _s,
                         const Poco::JSON::Object::Ptr& _tree, const bool _avg,
                         const std::vector<double>& _w, const double _w0) {
  const bool tree_avg = _tree->getValue<std::string>("loss_") == "AVG";
  const auto scaled = [&](const std::string& _key, const double _v) {
    const auto sc = _tree->getObject(_key);
    const double m = sc->getArray("means_")->getElement<double>(0);
    const double i = sc->getArray("inverse_stddev_")->getElement<double>(0);
    return std::isfinite(_v) ? (_v - m) * i : 0.0;
  };
  const auto& pid = _s.p.join_keys[0];
  const auto& poid = _s.p.join_keys[1];
  const auto& qoid = _s.q.join_keys[0];
  std::vector<double> value(_s.p.nrows(), 0.0);
  for (size_t r = 0; r < _s.p.nrows(); ++r) {
    double sum = 0.0, n = 0.0;
    for (size_t k = 0; k < _s.q.nrows(); ++k) {
      if (qoid[k] != poid[r]) {
        continue;
      }
      sum += _w[0] + _w[1] * scaled("output_scaler_", _s.p.numericals[0][r]) +
             _w[2] * scaled("input_scaler_", _s.q.numericals[0][k]);
      n += 1.0;
    }
    value[r] = tree_avg && n > 0.0 ? sum / n : sum;
  }
  const auto& y = _s.population.targets[0];
  const auto& id = _s.population.join_keys[0];
  double mean = 0.0;
  for (size_t i = 0; i < y.nrows; ++i) {
    mean += y[i] / static_cast<double>(y.nrows);
  }
  double loss = 0.0;
  for (size_t i = 0; i < y.nrows; ++i) {
    double sum = 0.0, n = 0.0;
    for (size_t r = 0; r < _s.p.nrows(); ++r) {
      if (pid[r] == id[i]) {
        sum += value[r];
        n += 1.0;
      }
    }
    const double c = (_avg && n > 0.0 ? sum / n : sum) + _w0;
    loss += (mean - y[i]) * c + 0.5 * c * c;
  }
  return -loss / static_cast<double>(y.nrows);
}

TEST(VeskoSnowflake, SubensembleModelsAreRatedOnThePopulation) {
  const auto s = make_snowflake(13);
  DecisionTreeEnsemble model(
      settings(R"(, "num_features_": 1, "num_subfeatures_": 1,
          "max_depth_": 0, "min_num_samples_": 1)"),
      names_pq(), snowflake_placeholder());
  model.fit(fit_params(s.population, s.peripheral()));
  const auto obj = model.to_json_obj(false);
  for (const std::string list : {"subfeatures1_", "subfeatures2_"}) {
    SCOPED_TRACE(list);
    const auto tree =
        obj->getArray(list)->getObject(0)->getArray("trees_")->getObject(0);
    std::vector<double> w;
    const auto weights = tree->getArray("initial_weights_");
    for (size_t i = 0; i < weights->size(); ++i) {
      w.push_back(weights->getElement<double>(static_cast<unsigned>(i)));
    }
    ASSERT_EQ(w.size(), 3u);
    const double w0 = tree->getValue<double>("intercept_");
    const bool avg = list == "subfeatures1_";
    const double best = reduction_by_hand(s, tree, avg, w, w0);
    EXPECT_NEAR(tree->getValue<double>("initial_loss_reduction_"), best,
                1e-9 * std::max(1.0, std::abs(best)));
    // The weights are the optimum of the mapped loss (up to the minimum-norm
    // choice among equal ones): no step improves it.
    for (size_t j = 0; j <= w.size(); ++j) {
      for (const double d : {1e-3, -1e-3}) {
        auto v = w;
        double v0 = w0;
        if (j < w.size()) {
          v[j] += d;
        } else {
          v0 += d;
        }
        EXPECT_LE(reduction_by_hand(s, tree, avg, v, v0), best + 1e-12);
      }
    }
  }
}

/// _s with every third row of p joined to no row of q: those rows' subfeature
/// inputs are missing (0 in the engine, no row of the subfeature table in
/// the SQL).
kelto::test::Snowflake with_orphans(const kelto::test::Snowflake& _s) {
  using kelto::test::index_of;
  using kelto::test::shared;
  std::vector<std::int32_t> pid, poid;
  std::vector<double> x;
  for (size_t r = 0; r < _s.p.nrows(); ++r) {
    pid.push_back(_s.p.join_keys[0][r]);
    poid.push_back(r % 3 == 0 ? 1000 + static_cast<std::int32_t>(r)
                              : _s.p.join_keys[1][r]);
    x.push_back(_s.p.numericals[0][r]);
  }
  return kelto::test::Snowflake{
      .population = _s.population,
      .p = helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(pid), index_of(poid)},
          .join_keys = {helpers::Column<std::int32_t>(shared(pid), "id"),
                        helpers::Column<std::int32_t>(shared(poid), "oid")},
          .name = "p",
          .numericals = {helpers::Column<double>(shared(x), "x")}}),
      .q = _s.q};
}

TEST(VeskoSnowflake, ExportedSQLAgreesWithTheTransform) {
  struct Case {
    std::string name;
    kelto::test::Snowflake data;
    std::string settings;
  };
  const Case cases[] = {
      {"splits, null inputs", make_snowflake(23, true),
       snowflake_settings + R"(, "num_threads_": 3)"},
      // Without splits, every reference to the subfeature table is one of
      // the leaf equations' inputs.
      {"leaf models only, missing subfeatures",
       with_orphans(make_snowflake(29, true)),
       snowflake_settings + R"(, "max_depth_": 0, "num_threads_": 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& s = c.data;
    DecisionTreeEnsemble model(settings(c.settings), names_pq(),
                               snowflake_placeholder());
    model.fit(fit_params(s.population, s.peripheral()));
    const auto engine = values_of(
        model.transform(all_features(model, s.population, s.peripheral())));

    const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
    const schema::StringIterator categories(
        [](size_t) { return strings::String("c"); }, 0);
    const helpers::VocabularyTree vocabulary({}, {{}, {}}, model.placeholder(),
                                             model.peripheral(),
                                             *model.peripheral_schema());
    const auto sql = model.to_sql(categories, vocabulary, gen, "1_", 0, true);
    ASSERT_EQ(sql.size(), 4u + 1u + model.num_features());
    EXPECT_NE(sql[4].find("\"FEATURES_1_1\""), std::string::npos);
    for (size_t k = 0; k < model.num_features(); ++k) {
      EXPECT_NE(sql[5 + k].find("COALESCE( f_1_1.\"feature_1_1_"),
                std::string::npos)
          << sql[5 + k];
    }

    kelto::test::SQLiteTestDatabase db;
    kelto::test::stage_table(db, s.population, *gen);
    kelto::test::stage_table(db, s.p, *gen);
    kelto::test::stage_table(db, s.q, *gen);
    for (const auto& statement : sql) {
      ASSERT_NO_THROW(db.execute(statement)) << statement;
    }
    for (size_t k = 0; k < model.num_features(); ++k) {
      const auto num = std::to_string(k + 1);
      const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                                 "\" FROM \"FEATURE_1_" + num + "\";");
      std::vector<double> values(s.population.nrows(), 0.0);
      for (const auto& row : rows) {
        values.at(std::stoul(*row.at(0)) - 1) =
            row.at(1) ? std::stod(*row.at(1)) : 0.0;
      }
      for (size_t r = 0; r < values.size(); ++r) {
        ASSERT_LE(std::abs(engine[k][r] - values[r]),
                  1e-9 * std::max(1.0, std::abs(engine[k][r])))
            << "feature " << num << ", row " << r << "\n"
            << sql[5 + k];
      }
    }
  }
}

/// population (id, u) -> p (id, oid, x), one row per population row -> q
/// (oid, z): y is linear in the mean of z over a p row's q rows, which only
/// a subfeature of p carries.
kelto::test::Snowflake linear_in_a_subfeature() {
  using kelto::test::index_of;
  using kelto::test::shared;
  std::mt19937 rng(31);
  const size_t n = 40;
  std::vector<std::int32_t> id, pid, poid, qoid;
  std::vector<double> u, y, x, z;
  for (size_t i = 0; i < n; ++i) {
    const auto key = static_cast<std::int32_t>(i);
    id.push_back(key);
    pid.push_back(key);
    poid.push_back(key);
    u.push_back(static_cast<double>(rng() % 50));
    x.push_back(static_cast<double>(rng() % 70) / 3.0);
    double sum = 0.0;
    const size_t m = 1 + rng() % 4;
    for (size_t k = 0; k < m; ++k) {
      qoid.push_back(key);
      z.push_back(static_cast<double>(rng() % 40));
      sum += z.back();
    }
    y.push_back(3.0 * sum / static_cast<double>(m) - 7.0);
  }
  return kelto::test::Snowflake{
      .population = helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(id)},
          .join_keys = {helpers::Column<std::int32_t>(shared(id), "id")},
          .name = "population",
          .numericals = {helpers::Column<double>(shared(u), "u")},
          .targets = {helpers::Column<double>(shared(y), "y")}}),
      .p = helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(pid), index_of(poid)},
          .join_keys = {helpers::Column<std::int32_t>(shared(pid), "id"),
                        helpers::Column<std::int32_t>(shared(poid), "oid")},
          .name = "p",
          .numericals = {helpers::Column<double>(shared(x), "x")}}),
      .q = helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(qoid)},
          .join_keys = {helpers::Column<std::int32_t>(shared(qoid), "oid")},
          .name = "q",
          .numericals = {helpers::Column<double>(shared(z), "z")}})};
}

TEST(VeskoSnowflake, LeafModelsReadTheSubfeatures) {
  const auto s = linear_in_a_subfeature();
  DecisionTreeEnsemble model(
      settings(R"(, "num_features_": 1, "num_subfeatures_": 1,
          "max_depth_": 0, "min_num_samples_": 0)"),
      names_pq(), snowflake_placeholder());
  model.fit(fit_params(s.population, s.peripheral()));
  const auto obj = model.to_json_obj(false);
  const auto tree = obj->getArray("trees_")->getObject(0);

  // 1 + u + x + the AVG and the SUM subfeature.
  const auto weights = tree->getArray("initial_weights_");
  ASSERT_EQ(weights->size(), 5u);
  EXPECT_EQ(tree->getObject("input_scaler_")->getArray("means_")->size(), 3u);
  EXPECT_EQ(
      tree->getObject("input_scaler_")->getArray("inverse_stddev_")->size(),
      3u);
  EXPECT_NE(weights->getElement<double>(3) + weights->getElement<double>(4),
            0.0);

  // The feature reproduces the target: no loss is left.
  const auto feature = values_of(
      model.transform(all_features(model, s.population, s.peripheral())))[0];
  const double step = tree->getValue<double>("update_rate_") *
                      model.hyperparameters().shrinkage_;
  const auto& y = s.population.targets[0];
  for (size_t i = 0; i < y.nrows; ++i) {
    const double yhat =
        model.initial_prediction() +
        step * (feature[i] + tree->getValue<double>("intercept_"));
    EXPECT_NEAR(yhat, y[i], 1e-7 * std::max(1.0, std::abs(y[i])))
        << "row " << i;
  }

  // z is reached only through the subfeatures: the leaf weights of those
  // are credited to the sub-ensembles' columns.
  const auto importances = model.column_importances({1.0}, nullptr, false);
  double total = 0.0;
  double z = 0.0;
  for (const auto& [desc, value] : importances) {
    total += value;
    if (desc.name_ == "z") {
      z += value;
    }
  }
  EXPECT_GT(z, 0.1);
  EXPECT_NEAR(total, 1.0, 1e-9);
}

}  // namespace
