// The worked examples: the first fixture's trees, scalers and features, the
// scaler and threshold cases, the messages.
#include <gtest/gtest.h>

#include <cmath>

#include "jsonutils/JSON.hpp"
#include "vesko/VeskoSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::vesko_support;
using vesko::ensemble::DecisionTreeEnsemble;

// Converts element by element, because JSON may hold a whole number as an integer where the tests
// want a double.
std::vector<double> doubles(const Poco::JSON::Array::Ptr& _arr) {
  std::vector<double> v;
  for (size_t i = 0; i < _arr->size(); ++i) {
    v.push_back(_arr->getElement<double>(static_cast<unsigned>(i)));
  }
  return v;
}

TEST(VeskoFixtures, FirstFixtureGivesTheWorkedTrees) {
  const FixtureV1 f;
  DecisionTreeEnsemble model(settings(), names_p(), star_placeholder());
  model.fit(fit_params(f.population, {f.peripheral}));
  ASSERT_EQ(model.num_features(), 2u);
  const auto obj = model.to_json_obj(false);
  const auto trees = obj->getArray("trees_");
  const auto t1 = trees->getObject(0);
  const auto t2 = trees->getObject(1);
  EXPECT_EQ(t1->getValue<std::string>("loss_"), "AVG");
  EXPECT_EQ(t2->getValue<std::string>("loss_"), "SUM");
  const auto scaler = t1->getObject("input_scaler_");
  EXPECT_NEAR(doubles(scaler->getArray("means_")).at(0), 4.2, 1e-12);
  EXPECT_NEAR(doubles(scaler->getArray("inverse_stddev_")).at(0),
              1.0 / std::sqrt(4.16), 1e-12);
  // Intercept plus feature is the fitted value: for the first tree 1.5 - 9/7 = 3/14, then -9/14,
  // -15/14 and 21/14. At update rate 1 the loss falls by their sum of squares over twice the four
  // rows: (27/7) / 8 = 27/56.
  EXPECT_NEAR(t1->getValue<double>("intercept_"), 1.5, 1e-9);
  EXPECT_NEAR(t1->getValue<double>("initial_loss_reduction_"), 27.0 / 56.0,
              1e-9);
  EXPECT_NEAR(t1->getValue<double>("update_rate_"), 1.0, 1e-9);
  // The second tree follows the same sum: the fitted values -1/22, 3/22, -19/22 and 17/22 have
  // squares adding up to 15/11, and an eighth of that is 15/88.
  EXPECT_NEAR(t2->getValue<double>("intercept_"), 17.0 / 22.0, 1e-9);
  EXPECT_NEAR(t2->getValue<double>("initial_loss_reduction_"), 15.0 / 88.0,
              1e-9);

  const auto features = values_of(
      model.transform(all_features(model, f.population, {f.peripheral})));
  // The features leave out the intercept, so the last row is 0 in both trees and its fitted value
  // is the intercept alone.
  const std::vector<std::vector<double>> expected = {
      {-9.0 / 7.0, -15.0 / 7.0, -18.0 / 7.0, 0.0},
      {-9.0 / 11.0, -7.0 / 11.0, -18.0 / 11.0, 0.0}};
  for (size_t k = 0; k < 2; ++k) {
    for (size_t r = 0; r < 4; ++r) {
      EXPECT_NEAR(features[k][r], expected[k][r], 1e-9) << k << " " << r;
    }
  }
}

}  // namespace
