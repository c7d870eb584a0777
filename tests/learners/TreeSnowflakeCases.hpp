/*
 * Trains a learner on a small snowflake of tables and checks, for whichever learner the traits
 * type supplies, the order of training, the round trip through JSON and the agreement between
 * thread counts. Each case builds its own data with make_snowflake, fits a model from the shared
 * settings plus what it adds, and judges it by its log lines, its JSON object, its importances or
 * its transformed features. The cases share nothing but the constant settings, so their order does
 * not matter. They run only where a test file instantiates the registered suite.
 */
#ifndef TESTS_LEARNERS_TREESNOWFLAKECASES_HPP_
#define TESTS_LEARNERS_TREESNOWFLAKECASES_HPP_

// The snowflake cases that both boosted tree learners pass, as one typed
// suite. A learner's test file instantiates it with a traits type that
// gives:
//   Learner, name, settings(extra), all_features(learner, population,
//   peripheral), importances_add_up (each feature passes on exactly its
//   importance) and zero_importance_counts (a column credited zero is
//   listed as used).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "support/SnowflakeSupport.hpp"

namespace kelto::test {

// A fragment, not a JSON document: the leading comma and the lack of braces let it be spliced in
// behind other members, and let a case append further members in the same form.
inline const std::string snowflake_settings =
    R"(, "num_features_": 3, "num_subfeatures_": 2, "max_depth_": 2,
       "min_num_samples_": 1)";

/// Whether a stored node tree splits on subfeatures somewhere.
inline bool uses_subfeatures(const Poco::JSON::Object::Ptr& _node) {
  // A node without this child is a leaf and ends the recursion; data_used_ is read only after this
  // check.
  if (!_node->has("child_greater_")) {
    return false;
  }
  // The walk stops at the first hit. A split node must have both children, since both are followed
  // without a further check.
  return _node->getValue<std::string>("data_used_") == "subfeatures" ||
         uses_subfeatures(_node->getObject("child_greater_")) ||
         uses_subfeatures(_node->getObject("child_smaller_"));
}

template <class Traits>
class TreeSnowflake : public ::testing::Test {};

TYPED_TEST_SUITE_P(TreeSnowflake);

TYPED_TEST_P(TreeSnowflake, SubensemblesComeFirstAndFeedTheMainTrees) {
  using Learner = typename TypeParam::Learner;
  const std::string name = TypeParam::name;
  const auto s = make_snowflake(3);
  const auto logger = std::make_shared<const CollectingLogger>();
  Learner model(TypeParam::settings(snowflake_settings), names_pq(),
                snowflake_placeholder());
  model.fit(fit_params(s.population, s.peripheral(), logger));

  const auto lines = logger->lines();
  const auto at = [&](const std::string& _line) {
    // The position of a line in the log; a line that was not logged gives lines.size().
    return std::find(lines.begin(), lines.end(), _line) - lines.begin();
  };
  EXPECT_LT(at(name + ": Training subfeatures..."),
            at(name + ": Training features..."));
  // The comparison above would also pass if the second line were absent, because its position
  // would then be lines.size(). This check rules that out, and so proves both lines present.
  EXPECT_LT(at(name + ": Training features..."),
            static_cast<std::ptrdiff_t>(lines.size()));

  // Fatal checks, because the lines below index the vector and dereference its pointers. The
  // expected two features are num_subfeatures_ from the settings.
  ASSERT_EQ(model.subensembles_avg().size(), 1u);
  ASSERT_TRUE(model.subensembles_avg()[0] && model.subensembles_sum()[0]);
  EXPECT_EQ(model.subensembles_avg()[0]->num_features(), 2u);
  EXPECT_EQ(model.subensembles_sum()[0]->num_features(), 2u);

  // The target counts what lies in q: the main trees need the subfeatures.
  const auto obj = model.to_json_obj(false);
  bool used = false;
  const auto trees = obj->getArray("trees_");
  for (size_t i = 0; i < trees->size(); ++i) {
    // One split on subfeatures in one tree is enough; later trees are not walked once it is found.
    used = used ||
           uses_subfeatures(
               trees->getObject(static_cast<unsigned>(i))->getObject("root_"));
  }
  EXPECT_TRUE(used);
  EXPECT_TRUE(obj->getArray("subfeatures1_")->getObject(0));
  EXPECT_TRUE(obj->getArray("subfeatures2_")->getObject(0));

  // Importances reach the columns of q through the sub-ensembles, which
  // count as peripheral.
  const auto importances =
      model.column_importances({1.0, 1.0, 1.0}, nullptr, false);
  double total = 0.0;
  bool z_seen = false;
  for (const auto& [desc, value] : importances) {
    total += std::abs(value);
    // A learner that lists used columns with zero credit passes by naming z at all; for others z
    // must have received a nonzero importance.
    if (desc.name_ == "z" &&
        (TypeParam::zero_importance_counts || value != 0.0)) {
      z_seen = true;
      EXPECT_EQ(desc.marker_, "[PERIPHERAL]");
    }
  }
  EXPECT_TRUE(z_seen);
  if (TypeParam::importances_add_up) {
    // Three features enter with importance 1.0 each, so a learner that passes on exactly what it
    // gets ends at 3.0.
    EXPECT_NEAR(total, 3.0, 1e-9);
  }
}

TYPED_TEST_P(TreeSnowflake, SavedAndLoadedLearnerIsTheSame) {
  using Learner = typename TypeParam::Learner;
  const auto s = make_snowflake(5, true);
  Learner model(TypeParam::settings(snowflake_settings), names_pq(),
                snowflake_placeholder());
  model.fit(fit_params(s.population, s.peripheral()));
  const auto text = jsonutils::JSON::stringify(*model.to_json_obj(false));
  const Learner loaded(*jsonutils::JSON::parse_object(text));
  // Writing the loaded learner again must give the same text, so a member lost in loading shows up
  // even if the features do not depend on it.
  EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj(false)), text);
  EXPECT_EQ(values_of(model.transform(
                TypeParam::all_features(model, s.population, s.peripheral()))),
            values_of(loaded.transform(TypeParam::all_features(
                loaded, s.population, s.peripheral()))));
}

TYPED_TEST_P(TreeSnowflake, OneFourAndSixteenWorkersAgree) {
  using Learner = typename TypeParam::Learner;
  for (const std::string loss : {"SquareLoss", "CrossEntropyLoss"}) {
    SCOPED_TRACE(loss);
    const auto s = make_snowflake(11, true, loss == "CrossEntropyLoss");
    std::vector<std::vector<std::vector<double>>> features;
    for (const int threads : {1, 4, 16}) {
      // For the square loss and four threads this appends , "loss_function_": "SquareLoss",
      // "num_threads_": 4 to the shared fragment.
      Learner model(TypeParam::settings(
                        snowflake_settings + R"(, "loss_function_": ")" + loss +
                        R"(", "num_threads_": )" + std::to_string(threads)),
                    names_pq(), snowflake_placeholder());
      model.fit(fit_params(s.population, s.peripheral()));
      features.push_back(values_of(model.transform(
          TypeParam::all_features(model, s.population, s.peripheral()))));
    }
    // Run 0, with one thread, is the reference for the runs with 4 and 16.
    for (size_t t = 1; t < features.size(); ++t) {
      ASSERT_EQ(features[t].size(), features[0].size());
      for (size_t k = 0; k < features[0].size(); ++k) {
        for (size_t r = 0; r < features[0][k].size(); ++r) {
          // The tolerance is relative for large values and absolute below 1: a feature of 2000 may
          // differ by 2e-6, one of 0.5 by 1e-9.
          ASSERT_NEAR(features[t][k][r], features[0][k][r],
                      1e-9 * std::max(1.0, std::abs(features[0][k][r])))
              << "run " << t << ", feature " << k << ", row " << r;
        }
      }
    }
  }
}

// Each case has to be listed here by name; googletest reports a TYPED_TEST_P that is left out.
REGISTER_TYPED_TEST_SUITE_P(TreeSnowflake,
                            SubensemblesComeFirstAndFeedTheMainTrees,
                            SavedAndLoadedLearnerIsTheSame,
                            OneFourAndSixteenWorkersAgree);

}  // namespace kelto::test

#endif  // TESTS_LEARNERS_TREESNOWFLAKECASES_HPP_
