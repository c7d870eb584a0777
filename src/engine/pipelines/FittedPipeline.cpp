// A fitted pipeline: its fitted parts, and the predictors of each stage per
// target.

#include "engine/pipelines/FittedPipeline.hpp"

#include <stdexcept>

#include "schema/Macros.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"

namespace engine {
namespace pipelines {

// Derives feature names from a stage's column state and decides whether a fitted pipeline
// classifies or regresses. The name methods build on one another: feature_names yields three
// lists, all_feature_names joins them, and num_features counts the joined list, so count and names
// cannot disagree.
std::vector<std::string> Predictors::autofeature_names() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < impl_->autofeatures_.size(); ++i) {
    // The number comes from the stored index k, not from its place in the list: {0, 4} for the
    // second learner gives "feature_2_1" and "feature_2_5".
    for (const auto k : impl_->autofeatures_[i]) {
      names.push_back("feature_" + std::to_string(i + 1) + "_" +
                      std::to_string(k + 1));
    }
  }
  return names;
}

std::tuple<std::vector<std::string>, std::vector<std::string>,
           std::vector<std::string>>
Predictors::feature_names() const {
  const transpilation::HumanReadableSQLGenerator generator;
  const auto readable = [&generator](const std::string& _name) {
    return generator.make_staging_table_colname(_name);
  };
  return {
      autofeature_names(),
      schema::Macros::modify_colnames(impl_->numerical_colnames_, readable),
      schema::Macros::modify_colnames(impl_->categorical_colnames_, readable)};
}

std::vector<std::string> Predictors::all_feature_names() const {
  auto [autofeatures, numerical, categorical] = feature_names();
  // The order autofeatures, numerical, categorical fixes the feature positions; swapping the
  // inserts would attach names to the wrong features.
  autofeatures.insert(autofeatures.end(), numerical.begin(), numerical.end());
  autofeatures.insert(autofeatures.end(), categorical.begin(),
                      categorical.end());
  return autofeatures;
}

std::size_t Predictors::num_features() const {
  // Builds all the names on each call, so keep the result rather than calling this in a loop.
  return all_feature_names().size();
}

bool FittedPipeline::is_classification() const {
  // Each note clears exactly one flag. Both stay true only if nothing was noted, and both end
  // false only if the kinds are mixed.
  bool all = true;
  bool none = true;
  const auto note = [&all, &none](const bool _is_classification) {
    all = all && _is_classification;
    none = none && !_is_classification;
  };
  for (const auto& fl : feature_learners_) {
    note(fl->is_classification());
  }
  // Pointers let one loop cover both stages without copying the Predictors.
  for (const auto* stage : {&feature_selectors_, &predictors_}) {
    for (const auto& set : stage->predictors_) {
      for (const auto& p : set) {
        note(p->is_classification());
      }
    }
  }
  if (all && none) {
    throw std::runtime_error(
        "The pipelines needs at least one feature learner, feature selector "
        "or predictor.");
  }
  if (!all && !none) {
    throw std::runtime_error(
        "You are mixing classification and regression algorithms. Please "
        "make sure that all of your feature learners, feature selectors and "
        "predictors are either all regression algorithms or all "
        "classifications algorithms.");
  }
  // Exactly one flag is still true here, so false means that all parts are regressions.
  return all;
}

}  // namespace pipelines
}  // namespace engine
