#ifndef ENGINE_PIPELINES_FIT_HPP_
#define ENGINE_PIPELINES_FIT_HPP_

// Fits a pipeline: staging, preprocessors, feature learners, feature selectors,
// predictors, then importances and in-sample scores.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/featurelearners/FeatureLearnerParams.hpp"
#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/Params.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "fct/Ref.hpp"
#include "metrics/Scores.hpp"
#include "records/Records.hpp"

namespace engine {
namespace pipelines {

/// Fits a pipeline: staging, preprocessors, feature learners, feature
/// selectors, predictors, then importances and in-sample scores. Every part
/// whose fingerprint a tracker already holds is copied from the tracker
/// instead of being fitted again; every part fitted is added at once.
class Fit {
 public:
  using Learners = std::vector<
      std::shared_ptr<const featurelearners::AbstractFeatureLearner>>;

  /// The fitted pipeline and its new scores. Nothing outside the trackers
  /// is changed.
  static std::pair<std::shared_ptr<const FittedPipeline>,
                   fct::Ref<const metrics::Scores>>
  fit(const Pipeline& _pipeline, const FitParams& _params);

  /// The data model, then the population's and the peripheral frames'
  /// fingerprints.
  static std::vector<Fingerprint> extract_df_fingerprints(
      const Pipeline& _pipeline, const containers::DataFrame& _population,
      const std::vector<containers::DataFrame>& _peripheral);

  /// The unfitted preprocessors in running order ("Mapping" last), each
  /// depending on the data frames and the preprocessors before it.
  static std::vector<std::shared_ptr<preprocessors::Preprocessor>>
  init_preprocessors(const Pipeline& _pipeline,
                     const std::vector<Fingerprint>& _df_fingerprints);

  /// Fits (or retrieves) the preprocessors on the staged frames, which it
  /// replaces; returns them with their fingerprints (the data-frame
  /// fingerprints when there is none).
  static std::pair<
      std::vector<std::shared_ptr<const preprocessors::Preprocessor>>,
      std::vector<Fingerprint>>
  fit_transform_preprocessors(
      const Pipeline& _pipeline,
      const fct::Ref<containers::Encoding>& _categories,
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      PreprocessorTracker* _tracker,
      const std::vector<Fingerprint>& _df_fingerprints,
      containers::DataFrame* _population,
      std::vector<containers::DataFrame>* _peripheral);

  /// The unfitted learners: a learner that handles one target only is made
  /// once per target.
  static std::vector<std::shared_ptr<featurelearners::AbstractFeatureLearner>>
  init_feature_learners(const Pipeline& _pipeline,
                        const featurelearners::FeatureLearnerParams& _params,
                        std::size_t _num_targets);

  /// The unfitted predictors of a stage ("feature_selectors_" or
  /// "predictors_"), one list per target.
  static std::vector<std::vector<std::shared_ptr<predictors::Predictor>>>
  init_predictors(const Pipeline& _pipeline, const std::string& _purpose,
                  const std::shared_ptr<const predictors::PredictorImpl>& _impl,
                  const std::vector<Fingerprint>& _dependencies,
                  std::size_t _num_targets,
                  records::Origin _origin = records::Origin::defined);

  /// The positions of all features, most important first (ties keep
  /// position order).
  static std::vector<std::size_t> calculate_importance_index(
      const Predictors& _feature_selectors);

  /// How many of _num_features a share keeps: at least one, and all for a
  /// share of 0 or less or above 1.
  static std::size_t num_selected(std::size_t _num_features, double _share);

  /// The population's numerical columns that the feature selectors and
  /// predictors are given: those they may use whose values are all finite.
  /// For each column left out because it holds NULL or infinite values, one
  /// warning that names it and says how to use it is appended to _warnings
  /// (none when the pipeline has no feature selector or predictor).
  static std::vector<std::string> predictor_numericals(
      const Pipeline& _pipeline, const containers::DataFrame& _population,
      std::vector<std::string>* _warnings);

  /// "feature selector" or "predictor".
  static std::string beautify_purpose(const std::string& _purpose);
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_FIT_HPP_
