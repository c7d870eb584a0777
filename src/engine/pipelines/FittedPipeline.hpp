#ifndef ENGINE_PIPELINES_FITTEDPIPELINE_HPP_
#define ENGINE_PIPELINES_FITTEDPIPELINE_HPP_

// A fitted pipeline: its fitted parts, and the predictors of each stage per
// target.

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/preprocessors/Preprocessor.hpp"
#include "schema/Schema.hpp"
#include "predictors/Predictor.hpp"
#include "predictors/PredictorImpl.hpp"

namespace engine {
namespace pipelines {

using Fingerprint = Poco::JSON::Object::Ptr;

/// The predictors of one stage (feature selectors or predictors): their
/// shared column state and, per target, one predictor per JSON entry.
struct Predictors {
  /// 0 without predictors, else the number per target.
  std::size_t num_predictors_per_set() const {
    return predictors_.empty() ? 0 : predictors_.front().size();
  }

  /// "feature_<learner>_<feature>", both counted from 1.
  std::vector<std::string> autofeature_names() const;

  /// The autofeature names, the numerical and the categorical column names
  /// (the latter two without markers).
  std::tuple<std::vector<std::string>, std::vector<std::string>,
             std::vector<std::string>>
  feature_names() const;

  /// All three lists of feature_names in one, in feature positions.
  std::vector<std::string> all_feature_names() const;

  /// The number of feature positions.
  std::size_t num_features() const;

  std::shared_ptr<const predictors::PredictorImpl> impl_;
  std::vector<std::vector<std::shared_ptr<const predictors::Predictor>>>
      predictors_;
};

/// What the fitted parts were made from.
struct Fingerprints {
  std::vector<Fingerprint> df_fingerprints_;
  std::vector<Fingerprint> fl_fingerprints_;
  std::vector<Fingerprint> fs_fingerprints_;
  std::vector<Fingerprint> preprocessor_fingerprints_;
};

/// The fitted state of a pipeline; made once, never changed.
struct FittedPipeline {
  /// Whether every learner and predictor is a classifier (mixing fails).
  bool is_classification() const;

  std::vector<std::shared_ptr<const featurelearners::AbstractFeatureLearner>>
      feature_learners_;
  Predictors feature_selectors_;
  Fingerprints fingerprints_;
  std::shared_ptr<const std::vector<schema::Schema>>
      modified_peripheral_schema_;
  std::shared_ptr<const schema::Schema> modified_population_schema_;
  std::shared_ptr<const std::vector<schema::Schema>> peripheral_schema_;
  std::shared_ptr<const schema::Schema> population_schema_;
  Predictors predictors_;
  std::vector<std::shared_ptr<const preprocessors::Preprocessor>>
      preprocessors_;
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_FITTEDPIPELINE_HPP_
