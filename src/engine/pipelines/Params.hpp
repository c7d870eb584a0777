#ifndef ENGINE_PIPELINES_PARAMS_HPP_
#define ENGINE_PIPELINES_PARAMS_HPP_

// The parameters of a pipeline's fit, transform and SQL export.

#include <Poco/JSON/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/dependency/DataFrameTracker.hpp"
#include "engine/dependency/Tracker.hpp"
#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "engine/preprocessors/Preprocessor.hpp"
#include "fct/Ref.hpp"
#include "helpers/Feature.hpp"
#include "logging/AbstractLogger.hpp"
#include "predictors/Predictor.hpp"

namespace engine {
namespace pipelines {

using FloatFeatures = std::vector<helpers::Feature<double, true>>;
using IntFeatures = std::vector<helpers::Feature<int, true>>;

using FeatureLearnerTracker =
    dependency::Tracker<featurelearners::AbstractFeatureLearner>;
using PredictorTracker = dependency::Tracker<predictors::Predictor>;
using PreprocessorTracker = dependency::Tracker<preprocessors::Preprocessor>;

/// What a fit needs. The logger receives every progress line ("Staging...",
/// "Progress: n%." and the learners' and predictors' own lines); it may be
/// null.
struct FitParams {
  fct::Ref<containers::Encoding> categories_;
  dependency::DataFrameTracker data_frame_tracker_;
  fct::Ref<FeatureLearnerTracker> fe_tracker_;
  std::vector<Fingerprint> build_dependencies_;
  std::shared_ptr<const logging::AbstractLogger> logger_;
  std::vector<containers::DataFrame> peripheral_dfs_;
  containers::DataFrame population_df_;
  /// The name of the population's view, which the in-sample scores record.
  std::string population_name_;
  fct::Ref<PredictorTracker> pred_tracker_;
  fct::Ref<PreprocessorTracker> preprocessor_tracker_;
  std::optional<containers::DataFrame> validation_df_;
};

/// What a transform needs: the frames to transform and what is asked for.
struct TransformParams {
  fct::Ref<containers::Encoding> categories_;
  dependency::DataFrameTracker data_frame_tracker_;
  std::shared_ptr<const logging::AbstractLogger> logger_;
  std::vector<containers::DataFrame> peripheral_dfs_;
  containers::DataFrame population_df_;
  /// The predictions rather than the features.
  bool predict_ = false;
  /// The predictions and the feature statistics of the scores.
  bool score_ = false;
};

/// What making the features of a staged population needs. The raw frames
/// are those the client passed (used to find stored features of the same
/// data); autofeatures_, when set, holds features already made for the same
/// data.
struct MakeFeaturesParams {
  dependency::DataFrameTracker data_frame_tracker_;
  std::vector<Fingerprint> dependencies_;
  std::shared_ptr<const logging::AbstractLogger> logger_;
  std::vector<containers::DataFrame> raw_peripheral_dfs_;
  std::optional<containers::DataFrame> raw_population_df_;
  std::vector<containers::DataFrame> peripheral_dfs_;
  containers::DataFrame population_df_;
  std::shared_ptr<const predictors::PredictorImpl> predictor_impl_;
  FloatFeatures* autofeatures_ = nullptr;
};

/// The result of a transform: features (or one prediction per target), the
/// categorical features (empty with predictions) and, when scores were
/// asked for, the feature statistics.
struct TransformResult {
  FloatFeatures numerical_;
  IntFeatures categorical_;
  std::shared_ptr<const metrics::Scores> scores_;
};

/// Writes one line when there is a logger.
inline void log(const std::shared_ptr<const logging::AbstractLogger>& _logger,
                const std::string& _msg) {
  if (_logger) {
    _logger->log(_msg);
  }
}

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_PARAMS_HPP_
