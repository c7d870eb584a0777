#ifndef VESKO_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
#define VESKO_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_

#include <Poco/JSON/Object.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "helpers/ColumnDescription.hpp"
#include "helpers/Features.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/ImportanceMaker.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/Schema.hpp"
#include "helpers/StringIterator.hpp"
#include "helpers/TableHolder.hpp"
#include "helpers/TransformParams.hpp"
#include "helpers/VocabularyTree.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "learners/Communicator.hpp"
#include "learners/SubensembleFit.hpp"
#include "learners/Subensembles.hpp"
#include "vesko/Hyperparameters.hpp"
#include "vesko/decisiontrees/DecisionTree.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace vesko {
namespace ensemble {

/// The Vesko feature learner: one relational model tree per feature,
/// grown by second-order gradient boosting. Every iteration fits an AVG
/// (when allowed) and a SUM candidate per peripheral table on all worker
/// threads and keeps the best. A fitted learner holds exactly what its JSON
/// holds.
///
/// A joined table with joins of its own gets two sub-ensembles (AVG, SUM),
/// fitted first against the same loss through the average (or sum) over
/// each population row's matches; their features are the joined table's
/// subfeature columns, on which this learner's trees split and which its
/// leaf models read after the joined table's own columns.
class DecisionTreeEnsemble {
 public:
  using Schemas = std::vector<helpers::Schema>;
  using Subensembles = std::vector<std::shared_ptr<const DecisionTreeEnsemble>>;

  DecisionTreeEnsemble(
      const std::shared_ptr<const Hyperparameters>& _hyperparameters,
      const std::shared_ptr<const std::vector<std::string>>& _peripheral,
      const std::shared_ptr<const helpers::Placeholder>& _placeholder);

  /// A stored learner, checked against its stored schemas.
  explicit DecisionTreeEnsemble(const Poco::JSON::Object& _obj);

  DecisionTreeEnsemble(const DecisionTreeEnsemble&) = default;
  DecisionTreeEnsemble(DecisionTreeEnsemble&&) noexcept = default;
  DecisionTreeEnsemble& operator=(const DecisionTreeEnsemble&) = default;
  DecisionTreeEnsemble& operator=(DecisionTreeEnsemble&&) noexcept = default;
  ~DecisionTreeEnsemble() = default;

  /// Trains the features. A failed fit leaves the learner unfitted.
  void fit(const helpers::FitParams& _params);

  /// The requested features for the population rows.
  helpers::Features transform(const helpers::TransformParams& _params) const;

  /// The full form, or (_schema_only) the description without the trees.
  Poco::JSON::Object::Ptr to_json_obj(const bool _schema_only) const;

  /// One statement per tree, numbered _offset + 1 onwards.
  std::vector<std::string> to_sql(
      const helpers::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const size_t _offset,
      const bool _subfeatures) const;

  /// The importances of the columns: each feature's importance spread over
  /// the columns its tree credits; KiteSpan features pass theirs on.
  std::map<helpers::ColumnDescription, double> column_importances(
      const std::vector<double>& _importances,
      const std::shared_ptr<const kitespan::subfeatures::KiteSpanContainer>&
          _container,
      const bool _subfeatures) const;

  /// The workers of a population and the worker of each row.
  std::pair<size_t, std::vector<size_t>> calc_thread_nums(
      const helpers::DataFrame& _population) const;

  /// Checks the targets of a fit: present, finite, 0/1 for classification.
  void check_plausibility_of_targets(
      const helpers::DataFrame& _population) const;

  const Hyperparameters& hyperparameters() const;
  const std::vector<std::string>& peripheral() const;
  const helpers::Placeholder& placeholder() const;

  const std::shared_ptr<const Hyperparameters>& hyperparameters_ptr() const {
    return hyperparameters_;
  }
  const std::shared_ptr<const std::vector<std::string>>& peripheral_ptr()
      const {
    return peripheral_;
  }
  const std::shared_ptr<const helpers::Placeholder>& placeholder_ptr() const {
    return placeholder_;
  }
  const std::shared_ptr<const helpers::Schema>& population_schema() const {
    return population_schema_;
  }
  const std::shared_ptr<const Schemas>& peripheral_schema() const {
    return peripheral_schema_;
  }
  double initial_prediction() const { return initial_prediction_; }
  const Subensembles& subensembles_avg() const { return subensembles_avg_; }
  const Subensembles& subensembles_sum() const { return subensembles_sum_; }
  const std::vector<decisiontrees::DecisionTree>& trees() const {
    return trees_;
  }
  size_t num_features() const { return trees_.size(); }

 private:
  friend struct learners::SubensembleFit;

  /// What a worker's fit of one level yields.
  struct Level {
    std::vector<decisiontrees::DecisionTree> trees;
    Subensembles avg;
    Subensembles sum;
  };

  /// What the levels of one worker's fit share.
  struct Run {
    lossfunctions::LossFunction* loss;
    double initial_prediction;
    std::shared_ptr<const Schemas> peripheral_schema;
    std::shared_ptr<const logging::AbstractLogger> logger;
    size_t worker;
    learners::Communicator* comm;
  };

  void fit_worker(const helpers::FitParams& _params,
                  const std::shared_ptr<const Schemas>& _peripheral_schema,
                  const std::vector<size_t>& _thread_nums, const size_t _k,
                  learners::Communicator* _comm, Level* _level,
                  double* _initial_prediction) const;

  /// Fits the sub-ensembles, then _num_features trees of this level over
  /// the holder's tables; _map: how the holder's population reaches the
  /// loss's rows (null at the top).
  void fit_level(const Run& _run, const helpers::TableHolder& _holder,
                 const learners::RowMap* _map, const size_t _num_features,
                 const std::string& _message, Level* _level) const;

  void fit_iteration(const Run& _run, const helpers::TableHolder& _holder,
                     const learners::RowMap* _map,
                     const learners::Subfeatures& _subfeatures,
                     const size_t _num_features,
                     std::vector<decisiontrees::DecisionTree>* _trees) const;

  /// The subfeature columns of the holder's joined tables.
  static learners::Subfeatures make_subfeatures(
      const Subensembles& _avg, const Subensembles& _sum,
      const helpers::TableHolder& _holder,
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const size_t _k, learners::Communicator* _comm);

  /// The features of this sub-ensemble for the population of _holder.
  void predict(
      const helpers::TableHolder& _holder,
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const size_t _k, learners::Communicator* _comm,
      std::vector<std::shared_ptr<const std::vector<double>>>* _out) const;

  /// The subfeature columns of joined table _p.
  size_t num_subfeatures(const size_t _p) const;

  void subfeatures_to_sql(
      const helpers::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, std::vector<std::string>* _sql) const;

  void transform_worker(const helpers::TransformParams& _params,
                        const std::vector<size_t>& _thread_nums,
                        const size_t _k, learners::Communicator* _comm,
                        helpers::Features* _features) const;

  helpers::TableHolder make_table_holder(
      const std::optional<const helpers::FeatureContainer>& _container,
      const std::vector<helpers::DataFrame>& _peripheral,
      const helpers::DataFrameView& _population,
      const std::optional<helpers::RowIndexContainer>& _row_indices,
      const std::optional<helpers::WordIndexContainer>& _word_indices) const;

  static void check_placeholder(const helpers::Placeholder& _placeholder,
                                const std::vector<std::string>& _peripheral);

  void handle_kite_span_importances(
      const decisiontrees::DecisionTree& _tree,
      const kitespan::subfeatures::KiteSpanContainer& _container,
      const bool _subfeatures, helpers::ImportanceMaker* _maker) const;

 private:
  bool allow_http_ = false;
  std::shared_ptr<const Hyperparameters> hyperparameters_;
  double initial_prediction_ = 0.0;
  std::shared_ptr<const std::vector<std::string>> peripheral_;
  std::shared_ptr<const Schemas> peripheral_schema_;
  std::shared_ptr<const helpers::Placeholder> placeholder_;
  std::shared_ptr<const helpers::Schema> population_schema_;
  Subensembles subensembles_avg_;
  Subensembles subensembles_sum_;
  std::vector<decisiontrees::DecisionTree> trees_;
};

}  // namespace ensemble
}  // namespace vesko

#endif  // VESKO_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
