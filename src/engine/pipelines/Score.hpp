#ifndef ENGINE_PIPELINES_SCORE_HPP_
#define ENGINE_PIPELINES_SCORE_HPP_

// The numbers a client reads back about a fitted pipeline: metrics of its
// predictions, statistics of its features, feature and column importances.

#include <Poco/JSON/Object.h>

#include <memory>
#include <utility>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/Params.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "fct/Ref.hpp"
#include "metrics/Scores.hpp"

namespace engine {
namespace pipelines {

/// The numbers a client reads back about a fitted pipeline: metrics of its
/// predictions, statistics of its features, feature and column importances.
class Score {
 public:
  /// The pipeline's new scores after scoring _predictions against the
  /// population's targets, and the metric values alone.
  static std::pair<fct::Ref<const metrics::Scores>, Poco::JSON::Object> score(
      const Pipeline& _pipeline, const FittedPipeline& _fitted,
      const containers::DataFrame& _population, const std::string& _name,
      const FloatFeatures& _predictions);

  /// Refuses, before any work, to score a population (the frame _name)
  /// that holds fewer targets than the pipeline was fitted on, naming the
  /// missing ones and what to do.
  static void check_targets(const FittedPipeline& _fitted,
                            const containers::DataFrame& _population,
                            const std::string& _name);

  /// New scores with the correlations and plots of the features against the
  /// population's targets and the feature names; null without features.
  static std::shared_ptr<const metrics::Scores> calculate_feature_stats(
      const Pipeline& _pipeline, const FittedPipeline& _fitted,
      const FloatFeatures& _features, const containers::DataFrame& _population);

  /// Per target, the mean importance of each feature position over the
  /// target's predictors.
  static std::vector<std::vector<double>> feature_importances(
      const Predictors& _predictors);

  /// {"feature_importances_": per feature, per target}; empty without
  /// targets.
  static Poco::JSON::Object feature_importances_as_obj(
      const FittedPipeline& _fitted);

  /// {"feature_names_": ...}.
  static Poco::JSON::Object feature_names_as_obj(const FittedPipeline& _fitted);

  /// {"column_descriptions_": ..., "column_importances_": per column, per
  /// target}; empty without targets.
  static Poco::JSON::Object column_importances_as_obj(
      const Pipeline& _pipeline, const FittedPipeline& _fitted);

  /// The number of histogram bins for a number of rows.
  static std::size_t num_bins(std::size_t _nrows);
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_SCORE_HPP_
