#ifndef ENGINE_FEATURELEARNERS_ABSTRACTFEATURELEARNER_HPP_
#define ENGINE_FEATURELEARNERS_ABSTRACTFEATURELEARNER_HPP_

// The one interface through which the pipelines use every feature learner.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "engine/featurelearners/FitParams.hpp"
#include "engine/featurelearners/TransformParams.hpp"
#include "schema/ColumnDescription.hpp"
#include "helpers/Feature.hpp"
#include "helpers/Placeholder.hpp"
#include "learners/SharedStatements.hpp"
#include "schema/StringIterator.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace engine {
namespace featurelearners {

/// The one interface through which the pipelines use every feature
/// learner. All operations but fit and load leave the learner unchanged.
class AbstractFeatureLearner {
 public:
  virtual ~AbstractFeatureLearner() = default;

  /// The importance of each feature (one factor per feature number) spread
  /// over the input columns; only entries greater than zero.
  virtual std::map<schema::ColumnDescription, double> column_importances(
      const std::vector<double>& _importance_factors) const = 0;

  /// An independent copy sharing the read-only parts.
  virtual std::shared_ptr<AbstractFeatureLearner> clone() const = 0;

  /// What identifies the learner and its inputs (not whether it is fitted).
  virtual Poco::JSON::Object::Ptr fingerprint() const = 0;

  virtual void fit(const FitParams& _params) = 0;

  /// Fits, and hands back the values of every fitted feature on the
  /// training rows, the same as a transform of those rows gives, when the
  /// fit computed them on its way; nothing when it did not (then the caller
  /// transforms).
  virtual std::optional<std::vector<helpers::Feature<double, true>>>
  fit_transform(const FitParams& _params) {
    fit(_params);
    return std::nullopt;
  }

  /// The number of candidate features the learner makes of these tables
  /// and the number of features it is asked to keep; nothing for learners
  /// that build their features instead of choosing among candidates.
  virtual std::optional<std::pair<size_t, size_t>> count_candidates(
      const FitParams&) const {
    return std::nullopt;
  }

  virtual bool is_classification() const = 0;

  /// Replaces the fitted state by the one saved at _path.
  virtual void load(const std::string& _path) = 0;

  virtual helpers::Placeholder make_placeholder() const = 0;

  virtual size_t num_features() const = 0;

  virtual bool population_needs_targets() const = 0;

  /// Writes the fitted learner to _path; a failed write is an error.
  virtual void save(const std::string& _path) const = 0;

  virtual bool silent() const = 0;

  virtual bool supports_multiple_targets() const = 0;

  virtual Poco::JSON::Object to_json_obj(const bool _schema_only) const = 0;

  /// The statements of the subfeatures (when asked for) followed by one
  /// statement per feature, in feature order; with _sharing shared the
  /// statements that several features share come before those. With
  /// _sharing alone each feature's statement computes it from the staged
  /// tables (and the subfeatures' tables) alone.
  virtual std::vector<std::string> to_sql(
      const schema::StringIterator& _categories, const bool _targets,
      const bool _subfeatures,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix,
      const learners::Sharing _sharing = learners::Sharing::shared) const = 0;

  virtual std::vector<helpers::Feature<double, true>> transform(
      const TransformParams& _params) const = 0;

  virtual std::string type() const = 0;
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_ABSTRACTFEATURELEARNER_HPP_
