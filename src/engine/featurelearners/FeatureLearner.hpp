#ifndef ENGINE_FEATURELEARNERS_FEATURELEARNER_HPP_
#define ENGINE_FEATURELEARNERS_FEATURELEARNER_HPP_

// The adapter of one learner type A: it keeps the learner's command, data model
// and schemas, makes a fresh learner for every fit, prepares the tables,
// indexes the text columns and forwards the calls.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/featurelearners/FeatureLearnerParams.hpp"
#include "engine/featurelearners/LearnerTraits.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/FeatureContainer.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "helpers/WordIndexContainer.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"

namespace engine {
namespace featurelearners {

/// The adapter of one learner type A: it keeps the learner's command, data
/// model and schemas, makes a fresh learner for every fit, prepares the
/// tables, indexes the text columns and forwards the calls. The read-only
/// parts are shared with the construction record and with clones; fit and
/// load replace them whole.
template <class A>
class FeatureLearner final : public AbstractFeatureLearner {
 public:
  using Traits = LearnerTraits<A>;
  using Container = kitespan::subfeatures::KiteSpanContainer;

  explicit FeatureLearner(const FeatureLearnerParams& _params)
      : cmd_(_params.cmd_),
        dependencies_(_params.dependencies_),
        peripheral_(_params.peripheral_),
        peripheral_schema_(_params.peripheral_schema_),
        placeholder_(_params.placeholder_),
        population_schema_(_params.population_schema_),
        target_num_(_params.target_num_) {}

  FeatureLearner(const FeatureLearner&) = default;

  ~FeatureLearner() final = default;

  std::map<schema::ColumnDescription, double> column_importances(
      const std::vector<double>& _importance_factors) const final;

  std::shared_ptr<AbstractFeatureLearner> clone() const final;

  Poco::JSON::Object::Ptr fingerprint() const final;

  void fit(const FitParams& _params) final;

  std::optional<std::vector<helpers::Feature<double, true>>> fit_transform(
      const FitParams& _params) final;

  std::optional<std::pair<size_t, size_t>> count_candidates(
      const FitParams& _params) const final;
  bool is_classification() const final;

  void load(const std::string& _path) final;

  helpers::Placeholder make_placeholder() const final;

  size_t num_features() const final;

  bool population_needs_targets() const final { return false; }

  void save(const std::string& _path) const final;

  bool silent() const final;

  bool supports_multiple_targets() const final {
    return Traits::supports_multiple_targets_;
  }

  Poco::JSON::Object to_json_obj(const bool _schema_only) const final;

  std::vector<std::string> to_sql(
      const schema::StringIterator& _categories, const bool _targets,
      const bool _subfeatures,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix,
      const learners::Sharing _sharing = learners::Sharing::shared) const final;

  std::vector<helpers::Feature<double, true>> transform(
      const TransformParams& _params) const final;

  std::string type() const final { return Traits::type_; }

  /// A fresh, unfitted learner made from the command.
  std::optional<A> make_feature_learner() const;

  /// The held learner; fails when there is none.
  const A& feature_learner() const;

  /// The file's JSON object.
  static Poco::JSON::Object load_json_obj(const std::string& _path);

 private:
  /// The population table, the peripheral tables, the vocabularies and the
  /// indices of the text columns.
  struct TextFields {
    helpers::DataFrame population;
    std::vector<helpers::DataFrame> peripheral;
    std::shared_ptr<const helpers::VocabularyContainer> vocabulary;
    helpers::RowIndexContainer row_indices;
    helpers::WordIndexContainer word_indices;
  };

  /// The fit; _kept, when given, receives what the learner hands back.
  void fit_impl(const FitParams& _params, helpers::Features* _kept);

  TextFields handle_text_fields(
      const helpers::DataFrame& _population,
      const std::vector<helpers::DataFrame>& _peripheral,
      const std::shared_ptr<const logging::AbstractLogger>& _logger) const;

  /// The models of the joins flagged for propositionalization and their
  /// features on the training data (tree learners only); nothing when the
  /// learner's settings hold no "propositionalization_".
  std::optional<
      std::pair<std::shared_ptr<const Container>, helpers::FeatureContainer>>
  fit_propositionalization(const TextFields& _text,
                           const FitParams& _params) const;

  /// The features of those models for the tables of a transform.
  std::optional<const helpers::FeatureContainer> transform_propositionalization(
      const helpers::DataFrame& _population,
      const std::vector<helpers::DataFrame>& _peripheral,
      const helpers::WordIndexContainer& _word_indices,
      const TransformParams& _params) const;

  /// Checks that a loaded vocabulary fits the loaded learner's schemas.
  static void check_vocabulary(const helpers::VocabularyContainer& _vocabulary,
                               const A& _learner);

 private:
  Poco::JSON::Object cmd_;
  std::vector<Poco::JSON::Object::Ptr> dependencies_;
  std::shared_ptr<const Container> kite_span_container_;
  std::optional<A> feature_learner_;
  std::shared_ptr<const std::vector<std::string>> peripheral_;
  std::shared_ptr<const std::vector<schema::Schema>> peripheral_schema_;
  std::shared_ptr<const helpers::Placeholder> placeholder_;
  std::shared_ptr<const schema::Schema> population_schema_;
  std::int32_t target_num_;
  std::shared_ptr<const helpers::VocabularyContainer> vocabulary_;
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_FEATURELEARNER_HPP_
