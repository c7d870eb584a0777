// Dravik on a snowflake model: the sub-ensembles of a joined table with joins
// of its own are fitted first, rated through the average (or sum) over the
// population's matches, and their features are subfeatures that the main
// trees split on; save and load, threads and the exported SQL agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "dravik/DravikSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/TreeSnowflakeCases.hpp"
#include "support/SnowflakeSupport.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using dravik::ensemble::DecisionTreeEnsemble;
using kelto::test::CollectingLogger;
using kelto::test::dravik_settings;
using kelto::test::dravik_transform_params;
using kelto::test::fit_params;
using kelto::test::make_snowflake;
using kelto::test::names_pq;
using kelto::test::snowflake_placeholder;
using kelto::test::snowflake_settings;
using kelto::test::uses_subfeatures;
using kelto::test::values_of;

}  // namespace

/// The shared snowflake cases, for Dravik.
struct DravikLearner {
  using Learner = dravik::ensemble::DecisionTreeEnsemble;
  // The shared suite is instantiated with this struct as its type parameter and reaches Dravik
  // through these static members, so their names and signatures are part of the contract with the
  // suite.
  static constexpr const char* name = "Dravik";
  static constexpr bool importances_add_up = true;
  static constexpr bool zero_importance_counts = true;
  static auto settings(const std::string& _extra) {
    return kelto::test::dravik_settings(_extra);
  }
  static auto all_features(const Learner& _learner,
                           const helpers::DataFrame& _population,
                           const std::vector<helpers::DataFrame>& _peripheral) {
    return kelto::test::dravik_transform_params(_learner, _population,
                                                _peripheral);
  }
};

namespace kelto::test {
// Has to stand in the namespace of the suite, because the macro refers to names that registering
// the suite created there. DravikLearner is at global scope and is found from here.
INSTANTIATE_TYPED_TEST_SUITE_P(DravikSnowflake, TreeSnowflake, DravikLearner);
}  // namespace kelto::test

namespace {

TEST(DravikSnowflake, DamagedSubensemblesAreRefused) {
  const auto s = make_snowflake(7);
  DecisionTreeEnsemble model(dravik_settings(snowflake_settings), names_pq(),
                             snowflake_placeholder());
  model.fit(fit_params(s.population, s.peripheral()));
  // The fitted model is kept as text. Each case parses its own copy, so the model is fitted once
  // and one case's damage does not reach the next.
  const auto text = jsonutils::JSON::stringify(*model.to_json_obj(false));

  struct Case {
    std::string name;
    // The object is handed over as a shared pointer, so edits made inside the function act on the
    // copy that is loaded afterwards.
    std::function<void(Poco::JSON::Object::Ptr)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"AVG without SUM",
       [](Poco::JSON::Object::Ptr _o) {
         // An empty Var becomes a null entry. The AVG list still has its ensemble at index 0 while
         // the SUM list has none there.
         _o->getArray("subfeatures2_")->set(0, Poco::Dynamic::Var());
       },
       "without its SUM"},
      {"lists of another length",
       [](Poco::JSON::Object::Ptr _o) {
         _o->getArray("subfeatures1_")->add(Poco::Dynamic::Var());
       },
       "one AVG and one SUM entry"},
      {"sizes differ",
       [](Poco::JSON::Object::Ptr _o) {
         // Takes one tree from the SUM ensemble only, so the two no longer make the same number of
         // sub-features.
         _o->getArray("subfeatures2_")
             ->getObject(0)
             ->getArray("trees_")
             ->remove(0);
       },
       "different sizes"},
      {"a subfeature beyond the sub-ensembles",
       [](Poco::JSON::Object::Ptr _o) {
         // Column 4 has to lie beyond the sub-features that snowflake_settings asks for. If that
         // number is raised, this index must go up with it, or the split becomes valid.
         auto root = _o->getArray("trees_")->getObject(0)->getObject("root_");
         root->set("data_used_", "subfeatures");
         root->set("column_", 4);
       },
       "subfeature that its sub-ensembles do not make"},
      {"sub-ensembles of a table without joins",
       [](Poco::JSON::Object::Ptr _o) {
         auto ph = _o->getObject("placeholder_")
                       ->getArray("joined_tables_")
                       ->getObject(0);
         // Marks the joined table as propositionalized while its sub-ensembles are still stored,
         // which contradict each other. The array is wrapped in an object only because the helper
         // parses objects.
         ph->set("propositionalization_",
                 kelto::test::parse_object(R"({"a": [true]})")->getArray("a"));
       },
       "no joins of its own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto obj = jsonutils::JSON::parse_object(text);
    c.damage(obj);
    try {
      DecisionTreeEnsemble loaded(*obj);
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
      // The message is checked as well, since a model refused for some other reason would also
      // throw and hide that the intended check is gone.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what();
    }
  }
}

/// The loss reduction of a sub-ensemble's first tree, recomputed by hand:
/// the tree's values per row of p, averaged (or summed) over each
/// population row's matches, plus the intercept, in the second-order
/// expansion of the square loss at the initial prediction.
double reduction_by_hand(const kelto::test::Snowflake& _s,
                         const Poco::JSON::Object::Ptr& _tree, const bool _avg,
                         const double _w0, const double _w1, const double _w2) {
  const auto root = _tree->getObject("root_");
  // There are two aggregations to keep apart. This flag is the tree's own, over the rows of q for
  // each row of p, and _avg is the outer one, over the rows of p for each population row. Each can
  // be an average or a sum.
  const bool tree_avg = _tree->getValue<std::string>("loss_") == "AVG";
  const auto kind = root->getValue<std::string>("data_used_");
  const auto cv = root->getValue<double>("critical_value_");
  // Table p has two keys: the first links it to the population, the second to q.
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
      // Stays NaN unless the split is on a numerical column of q or p. NaN > cv is false, so a
      // null goes to the smaller side with _w2. Only these two kinds are computed, and a setup
      // that yields another needs a branch here.
      double v = std::nan("");
      if (kind == "numerical_input") {
        v = _s.q.numericals[0][k];
      } else if (kind == "numerical_output") {
        v = _s.p.numericals[0][r];
      }
      sum += v > cv ? _w1 : _w2;
      n += 1.0;
    }
    // A row of p without rows in q has sum 0 and keeps it, which avoids 0 / 0 for the average.
    value[r] = tree_avg && n > 0.0 ? sum / n : sum;
  }
  const auto& y = _s.population.targets[0];
  const auto& id = _s.population.join_keys[0];
  // The target's mean is the initial prediction around which the loss is expanded.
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
    // The intercept is added after the aggregation, so a population row without matches still gets
    // _w0.
    const double c = (_avg && n > 0.0 ? sum / n : sum) + _w0;
    // For the square loss the gradient is prediction minus target and the second derivative is 1,
    // which gives g * c + c * c / 2 per row. With targets 0 and 2 the mean is 1, and contributions
    // of -1 and 1 add up to a loss of -1, so the function returns 0.5.
    const double g = mean - y[i];
    loss += g * c + 0.5 * c * c;
  }
  return -loss / static_cast<double>(y.nrows);
}

TEST(DravikSnowflake, SubensembleSplitsAreRatedOnThePopulation) {
  const auto s = make_snowflake(13);
  // One tree with a single split keeps the recomputation by hand possible: an intercept and two
  // weights describe it completely.
  DecisionTreeEnsemble model(
      dravik_settings(R"(, "num_features_": 1, "num_subfeatures_": 1,
          "max_depth_": 1, "min_num_samples_": 1)"),
      names_pq(), snowflake_placeholder());
  model.fit(fit_params(s.population, s.peripheral()));
  const auto obj = model.to_json_obj(false);
  for (const std::string list : {"subfeatures1_", "subfeatures2_"}) {
    SCOPED_TRACE(list);
    const auto tree =
        obj->getArray(list)->getObject(0)->getArray("trees_")->getObject(0);
    const auto root = tree->getObject("root_");
    // A root that was not split has no children, and reading their weights below would fail.
    ASSERT_TRUE(root->has("child_greater_"));
    const double w0 = tree->getValue<double>("intercept_");
    const double w1 =
        root->getObject("child_greater_")->getValue<double>("weight_");
    const double w2 =
        root->getObject("child_smaller_")->getValue<double>("weight_");
    // The first list holds the ensembles rated through the average, the second those rated through
    // the sum.
    const bool avg = list == "subfeatures1_";
    const double best = reduction_by_hand(s, tree, avg, w0, w1, w2);
    EXPECT_NEAR(root->getValue<double>("loss_reduction_"), best,
                1e-9 * std::max(1.0, std::abs(best)));
    // The weights are the optimum of the mapped loss: no step improves it.
    for (const double d : {1e-3, -1e-3}) {
      EXPECT_LE(reduction_by_hand(s, tree, avg, w0 + d, w1, w2), best + 1e-12);
      EXPECT_LE(reduction_by_hand(s, tree, avg, w0, w1 + d, w2), best + 1e-12);
      EXPECT_LE(reduction_by_hand(s, tree, avg, w0, w1, w2 + d), best + 1e-12);
    }
  }
}

TEST(DravikSnowflake, NoSubfeaturesWithZeroOrAPropositionalizedSubtable) {
  const auto s = make_snowflake(17);
  {
    const auto logger = std::make_shared<const CollectingLogger>();
    DecisionTreeEnsemble model(
        dravik_settings(R"(, "num_features_": 2, "num_subfeatures_": 0)"),
        names_pq(), snowflake_placeholder());
    model.fit(fit_params(s.population, s.peripheral(), logger));
    const auto lines = logger->lines();
    // The message is logged even when the number of sub-features is zero: the training step is
    // still entered and yields an empty ensemble.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Dravik: Training subfeatures..."),
              lines.end());
    // The pointer is checked first because the next line dereferences it. Zero sub-features give
    // an ensemble with no features, not a null entry, and the two main features are still made.
    ASSERT_TRUE(model.subensembles_avg().at(0));
    EXPECT_EQ(model.subensembles_avg()[0]->num_features(), 0u);
    EXPECT_EQ(model
                  .transform(dravik_transform_params(model, s.population,
                                                     s.peripheral()))
                  .size(),
              2u);
  }
  {
    DecisionTreeEnsemble model(
        dravik_settings(R"(, "num_features_": 2, "num_subfeatures_": 2)"),
        names_pq(), snowflake_placeholder(true));
    model.fit(fit_params(s.population, s.peripheral()));
    // With a propositionalized subtable the list keeps its one entry per joined table, but the
    // entry is null, and it is stored as null in the JSON too. Code that walks the list must allow
    // for this.
    ASSERT_EQ(model.subensembles_avg().size(), 1u);
    EXPECT_FALSE(model.subensembles_avg()[0]);
    EXPECT_TRUE(model.to_json_obj(false)->getArray("subfeatures1_")->isNull(0));
  }
}

TEST(DravikSnowflake, NegativeNumbersOfSubfeaturesAreRefused) {
  // The refusal comes while the settings are built, before any model exists or data is needed.
  EXPECT_THROW(dravik_settings(R"(, "num_subfeatures_": -1)"),
               std::runtime_error);
}

}  // namespace
