#ifndef ENGINE_PIPELINES_TRANSFORM_HPP_
#define ENGINE_PIPELINES_TRANSFORM_HPP_

// Applies a fitted pipeline to data frames: staging, the fitted preprocessors,
// the selected features and, when asked, predictions and feature statistics.

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/Params.hpp"
#include "engine/pipelines/Pipeline.hpp"

namespace engine {
namespace pipelines {

/// Applies a fitted pipeline to data frames: staging, the fitted
/// preprocessors, the selected features and, when asked, predictions and
/// feature statistics. Works on copies; changes nothing it is given.
class Transform {
 public:
  /// Features, or one prediction per target when the request has "predict_"
  /// or "score_" true (then with feature statistics for "score_").
  static TransformResult transform(const TransformParams& _params,
                                   const Pipeline& _pipeline,
                                   const FittedPipeline& _fitted);

  /// The staged and preprocessed population with its numerical and
  /// categorical features.
  static std::tuple<FloatFeatures, IntFeatures, containers::DataFrame>
  transform_features_only(
      const TransformParams& _params, const Pipeline& _pipeline,
      const FittedPipeline& _fitted,
      const std::shared_ptr<const predictors::PredictorImpl>& _impl,
      const std::vector<Fingerprint>& _dependencies);

  /// Copies of the frames with generated columns added and the merged
  /// tables joined in: the population and one frame per peripheral table of
  /// the placeholder.
  static std::pair<containers::DataFrame, std::vector<containers::DataFrame>>
  stage_data_frames(
      const Pipeline& _pipeline, const containers::DataFrame& _population,
      const std::vector<containers::DataFrame>& _peripheral,
      const std::shared_ptr<const logging::AbstractLogger>& _logger);

  /// Numerical features (autofeatures, then plain numerical columns),
  /// categorical features and the autofeatures; read from a stored frame
  /// with the same build history when there is one.
  static std::tuple<FloatFeatures, IntFeatures, FloatFeatures> make_features(
      const MakeFeaturesParams& _params, const Pipeline& _pipeline,
      const std::vector<
          std::shared_ptr<const featurelearners::AbstractFeatureLearner>>&
          _learners);

  /// The build history of features made for these frames by parts with
  /// these fingerprints, selected as the impl says. The same text must be
  /// set on a frame that stores such features, so that it is found again.
  static Poco::JSON::Object::Ptr make_build_history(
      const std::vector<Fingerprint>& _dependencies,
      const predictors::PredictorImpl& _impl,
      const containers::DataFrame& _population,
      const std::vector<containers::DataFrame>& _peripheral);

  /// The categorical columns that the impl names (none unless the pipeline
  /// includes categorical columns).
  static IntFeatures get_categorical_features(
      const Pipeline& _pipeline, const containers::DataFrame& _population,
      const predictors::PredictorImpl& _impl);

  /// The autofeatures followed by the numerical columns that the impl names
  /// (each checked by check_predictor_input).
  static FloatFeatures get_numerical_features(
      const Pipeline& _pipeline, const FloatFeatures& _autofeatures,
      const containers::DataFrame& _population,
      const predictors::PredictorImpl& _impl);

  /// Fails, naming the column and what to do, when a feature selector or
  /// predictor of the pipeline cannot take the column's values: infinite
  /// values none of them can, NULL (NaN) values all but the XGBoost ones.
  static void check_predictor_input(
      const Pipeline& _pipeline,
      const containers::DataFrame::FloatColumn& _col);

  /// The mean prediction of each target's predictors.
  static FloatFeatures generate_predictions(const FittedPipeline& _fitted,
                                            const IntFeatures& _categorical,
                                            const FloatFeatures& _numerical);

  /// The features of learners at the positions that the impl selects.
  static FloatFeatures select_autofeatures(
      const FloatFeatures& _all,
      const std::vector<
          std::shared_ptr<const featurelearners::AbstractFeatureLearner>>&
          _learners,
      const predictors::PredictorImpl& _impl);
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_TRANSFORM_HPP_
