// Tests of importance: ranking keeps position order for ties.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/Score.hpp"
#include "engine/pipelines/PipelineFixture.hpp"

namespace {

/// A stand-in predictor that only knows its importances.
class FixedImportances : public predictors::Predictor {
 public:
  // The values are taken in the order of the feature positions, which is the order the ranking has
  // to fall back on for ties.
  explicit FixedImportances(std::vector<double> _importances)
      : importances_(std::move(_importances)) {}

  bool accepts_null() const override { return true; }
  std::shared_ptr<predictors::Predictor> clone() const override {
    return std::make_shared<FixedImportances>(importances_);
  }
  // This returns the first _n values, so _n must not exceed the number given to the constructor.
  // selectors() takes the width from its first target, and the lists of further targets must be at
  // least as long.
  std::vector<double> feature_importances(size_t _n) const override {
    return std::vector<double>(importances_.begin(), importances_.begin() + _n);
  }
  Poco::JSON::Object::Ptr fingerprint() const override {
    return new Poco::JSON::Object();
  }
  std::string fit(const std::shared_ptr<const logging::AbstractLogger>&,
                  const std::vector<predictors::IntFeature>&,
                  const std::vector<predictors::FloatFeature>&,
                  const predictors::FloatFeature&,
                  const std::optional<std::vector<predictors::IntFeature>>&,
                  const std::optional<std::vector<predictors::FloatFeature>>&,
                  const std::optional<predictors::FloatFeature>&) override {
    return "";
  }
  bool is_classification() const override { return false; }
  // The importances are there from construction, so the object counts as fitted although fit()
  // does nothing.
  bool is_fitted() const override { return true; }
  void load(const std::string&) override {}
  predictors::FloatFeature predict(
      const std::vector<predictors::IntFeature>&,
      const std::vector<predictors::FloatFeature>&) const override {
    return predictors::FloatFeature();
  }
  void save(const std::string&) const override {}
  bool silent() const override { return true; }
  std::string type() const override { return "FixedImportances"; }

 private:
  std::vector<double> importances_;
};

// The outer list has one entry per target and the inner one an importance per feature. An empty
// outer list makes at(0) throw.
engine::pipelines::Predictors selectors(
    const std::vector<std::vector<double>>& _per_target) {
  engine::pipelines::Predictors result;
  // The features are declared as coming from a single learner, with no categorical or numerical
  // columns beside them, so positions in the ranking are plain indices into the inner list.
  result.impl_ = std::make_shared<const predictors::PredictorImpl>(
      std::vector<size_t>{_per_target.at(0).size()}, std::vector<std::string>{},
      std::vector<std::string>{});
  for (const auto& imps : _per_target) {
    // The braces make a list of one predictor for each target.
    result.predictors_.push_back({std::make_shared<FixedImportances>(imps)});
  }
  return result;
}

// Larger first; equal importances keep their position order.
TEST(Importances, RankingKeepsPositionOrderForTies) {
  using engine::pipelines::Fit;
  // The result holds original positions, not values: 0.3 is found at 1 and 3, 0.2 at 4 and 0.1 at
  // 0 and 2.
  EXPECT_EQ(
      Fit::calculate_importance_index(selectors({{0.1, 0.3, 0.1, 0.3, 0.2}})),
      (std::vector<size_t>{1, 3, 4, 0, 2}));
  // Two targets are summed: 0.5, 0.6, 0.5.
  EXPECT_EQ(Fit::calculate_importance_index(
                selectors({{0.5, 0.1, 0.4}, {0.0, 0.5, 0.1}})),
            (std::vector<size_t>{1, 0, 2}));
  // Unlike the ranking, this neither sorts nor sums: one row per target, in position order.
  const auto imps =
      engine::pipelines::Score::feature_importances(selectors({{0.6, 0.4}}));
  EXPECT_EQ(imps, (std::vector<std::vector<double>>{{0.6, 0.4}}));
}

}  // namespace
