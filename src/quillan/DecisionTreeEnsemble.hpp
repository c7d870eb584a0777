#ifndef QUILLAN_DECISIONTREEENSEMBLE_HPP_
#define QUILLAN_DECISIONTREEENSEMBLE_HPP_

#include <Poco/JSON/Object.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helpers/ColumnDescription.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/Features.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/Schema.hpp"
#include "helpers/StringIterator.hpp"
#include "helpers/TableHolder.hpp"
#include "helpers/TransformParams.hpp"
#include "helpers/VocabularyTree.hpp"
#include "logging/AbstractLogger.hpp"
#include "quillan/DecisionTree.hpp"
#include "quillan/Hyperparameters.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace quillan {
namespace ensemble {

/// The Quillan learner: an ordered list of relational decision trees, tree
/// i being feature i. A fit grows one tree per feature on worker threads
/// that each hold a share of the population rows and agree on every choice
/// through their communicator.
class DecisionTreeEnsemble {
 public:
  using Hyperparameters = descriptors::Hyperparameters;
  using Schemas = std::vector<helpers::Schema>;

  DecisionTreeEnsemble(
      const std::shared_ptr<const Hyperparameters>& _hyperparameters,
      const std::shared_ptr<const std::vector<std::string>>& _peripheral,
      const std::shared_ptr<const helpers::Placeholder>& _placeholder);

  /// A stored learner, checked against its schemas.
  explicit DecisionTreeEnsemble(const Poco::JSON::Object& _obj);

  DecisionTreeEnsemble(const DecisionTreeEnsemble&) = default;
  DecisionTreeEnsemble(DecisionTreeEnsemble&&) noexcept = default;
  DecisionTreeEnsemble& operator=(const DecisionTreeEnsemble&) = default;
  DecisionTreeEnsemble& operator=(DecisionTreeEnsemble&&) noexcept = default;
  ~DecisionTreeEnsemble() = default;

  /// Fits the ensemble; a failed fit leaves it unfitted.
  void fit(const helpers::FitParams& _params);

  helpers::Features transform(const helpers::TransformParams& _params) const;

  Poco::JSON::Object::Ptr to_json_obj(const bool _schema_only) const;

  /// _categories gives the text of a category code, _vocabulary the words
  /// of the text columns.
  std::vector<std::string> to_sql(
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix,
      const std::function<std::string(std::int32_t)>& _categories = nullptr,
      const std::optional<helpers::VocabularyTree>& _vocabulary =
          std::nullopt) const;

  std::map<helpers::ColumnDescription, double> column_importances(
      const std::vector<double>& _factors) const;

  const Hyperparameters& hyperparameters() const;
  const helpers::Placeholder& placeholder() const;
  const std::vector<std::string>& peripheral() const { return *peripheral_; }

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

  size_t num_features() const { return trees_.size(); }
  const std::vector<decisiontrees::DecisionTree>& trees() const {
    return trees_;
  }

  /// The worker of every population row and the number of distinct values
  /// of the join key that decided it.
  static std::pair<std::vector<size_t>, size_t> thread_numbers(
      const helpers::DataFrame& _population, const size_t _num_threads);

 private:
  helpers::TableHolder make_table_holder(
      const helpers::FitParams& _params,
      const helpers::DataFrameView& _population) const;

  void check_targets(const helpers::DataFrame& _population) const;

  void check_aggregations() const;

  std::vector<decisiontrees::DecisionTree> build_candidates(
      const helpers::TableHolder& _holder, const size_t _feature,
      std::mt19937* _rng, learners::Communicator* _comm,
      const size_t _worker) const;

  void fit_worker(const helpers::FitParams& _params,
                  const helpers::DataFrameView& _population,
                  learners::Communicator* _comm, const size_t _worker,
                  std::vector<decisiontrees::DecisionTree>* _trees) const;

  static std::shared_ptr<const std::vector<size_t>> rows_of(
      const std::vector<size_t>& _threads, const size_t _worker);

 private:
  std::shared_ptr<const Hyperparameters> hyperparameters_;
  std::shared_ptr<const std::vector<std::string>> peripheral_;
  std::shared_ptr<const Schemas> peripheral_schema_;
  std::shared_ptr<const helpers::Placeholder> placeholder_;
  std::shared_ptr<const helpers::Schema> population_schema_;
  std::vector<std::string> targets_;
  std::vector<decisiontrees::DecisionTree> trees_;
};

}  // namespace ensemble
}  // namespace quillan

#endif  // QUILLAN_DECISIONTREEENSEMBLE_HPP_
