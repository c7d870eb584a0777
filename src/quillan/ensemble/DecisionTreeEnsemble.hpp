#ifndef QUILLAN_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
#define QUILLAN_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_

// The Quillan learner: an ordered list of relational decision trees, tree i
// being feature i.

#include <Poco/JSON/Object.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/Features.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "helpers/TableHolder.hpp"
#include "helpers/TransformParams.hpp"
#include "helpers/VocabularyTree.hpp"
#include "logging/AbstractLogger.hpp"
#include "quillan/decisiontrees/DecisionTree.hpp"
#include "quillan/Hyperparameters.hpp"
#include "learners/SharedStatements.hpp"
#include "learners/Subensembles.hpp"

namespace kitespan {
namespace subfeatures {
class KiteSpanContainer;
}  // namespace subfeatures
}  // namespace kitespan

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace quillan {
namespace criteria {
class RSquaredCriterion;
}  // namespace criteria

namespace ensemble {

/// The Quillan learner: an ordered list of relational decision trees, tree
/// i being feature i. A fit grows one tree per feature on worker threads
/// that each hold a share of the population rows and agree on every choice
/// through their communicator.
///
/// A joined table with joins of its own gets two sub-ensembles (AVG, SUM),
/// fitted first: their features are judged by the R-squared at the
/// population, through the average (or sum) over each population row's
/// matches, and become numerical columns of the joined table that the main
/// trees split on and aggregate.
class DecisionTreeEnsemble {
 public:
  using Hyperparameters = descriptors::Hyperparameters;
  using Schemas = std::vector<schema::Schema>;
  using Subensembles = std::vector<std::shared_ptr<const DecisionTreeEnsemble>>;

  DecisionTreeEnsemble(
      const std::shared_ptr<const Hyperparameters>& _hyperparameters,
      const std::shared_ptr<const std::vector<std::string>>& _peripheral,
      const std::shared_ptr<const helpers::Placeholder>& _placeholder);

  /// A stored learner, checked against its schemas.
  explicit DecisionTreeEnsemble(const Poco::JSON::Object& _obj);

  /// The most bytes that the copies of the matches of the groups of
  /// workers after the first may take together: a group whose copy would
  /// take the sum past them (every group at 0) takes no candidates, and the
  /// groups before it fit them all. Whatever the groups, the fit gives the
  /// same bits.
  static inline std::atomic<size_t> other_groups_bytes = size_t(1) << 30;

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
  /// _sharing alone: each feature in a statement of its own (the
  /// sub-ensembles' features share theirs anyway).
  std::vector<std::string> to_sql(
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix,
      const std::function<std::string(std::int32_t)>& _categories = nullptr,
      const std::optional<helpers::VocabularyTree>& _vocabulary = std::nullopt,
      const learners::Sharing _sharing = learners::Sharing::shared) const;

  /// The same in the call shape of every feature learner: _categories
  /// holds the texts of the category codes (Quillan writes its subfeatures
  /// with its features, whatever _subfeatures says).
  std::vector<std::string> to_sql(
      const schema::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const bool _subfeatures,
      const learners::Sharing _sharing = learners::Sharing::shared) const;

  /// _container: the fitted KiteSpan models of the propositionalized joins,
  /// which take over the importances of their feature columns.
  std::map<schema::ColumnDescription, double> column_importances(
      const std::vector<double>& _factors,
      const std::shared_ptr<const kitespan::subfeatures::KiteSpanContainer>&
          _container = nullptr) const;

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
  const std::shared_ptr<const schema::Schema>& population_schema() const {
    return population_schema_;
  }
  const std::shared_ptr<const Schemas>& peripheral_schema() const {
    return peripheral_schema_;
  }

  size_t num_features() const { return trees_.size(); }
  const Subensembles& subensembles_avg() const { return subensembles_avg_; }
  const Subensembles& subensembles_sum() const { return subensembles_sum_; }
  const std::vector<decisiontrees::DecisionTree>& trees() const {
    return trees_;
  }

  /// The worker of every population row and the number of distinct values
  /// of the join key that decided it.
  static std::pair<std::vector<size_t>, size_t> thread_numbers(
      const helpers::DataFrame& _population, const size_t _num_threads);

  /// The candidate tree that a feature keeps, by its score (R-squared): the
  /// highest, the earliest among scores that differ only by the rounding of
  /// sums over the workers; NaN and infinite scores rank below every finite
  /// one, and where no score is finite the first candidate is kept.
  static size_t best_candidate(const std::vector<double>& _scores);

 private:
  /// Groups of workers that fit a feature's candidate trees side by
  /// side, every group over the same shares of the rows: a candidate's sums,
  /// and with them its bits, are those of one group alone, and a worker that
  /// waits at its group's meeting leaves its thread to a worker of another
  /// group. A group takes the next candidate that no group has taken when
  /// it is done with one; the groups meet twice per feature, to compare the
  /// scores and to copy the best tree. Where the matches are few, three
  /// groups keep a thread's core busy while one or two of its workers wait.
  struct Teams {
    static constexpr size_t most = 3;
    /// What a worker of a group shows the others at the end of a feature:
    /// its candidates, which of them it fitted and their scores. They stay
    /// in place until the groups have met twice.
    struct Shown {
      std::vector<decisiontrees::DecisionTree>* candidates = nullptr;
      const std::vector<char>* fitted = nullptr;
      const std::vector<double>* scores = nullptr;
    };
    struct Shared {
      /// By group and worker.
      std::vector<std::vector<Shown>> shown;
      /// The candidates taken so far of this feature and of the next (by
      /// the parity of the feature's count over all levels).
      std::atomic<size_t> taken[2] = {0, 0};
    };
    /// The groups, and the caller's.
    size_t num = 1;
    size_t team = 0;
    /// All workers of all groups.
    fibers::Communicator* joint = nullptr;
    Shared* shared = nullptr;
    /// other_groups_bytes, read once per fit.
    size_t other_bytes = 0;
    /// The caller's count of features so far, over all levels.
    size_t round = 0;
    /// What a worker keeps per match, about: the match, its entries in the
    /// orders and the roots' bins, and the walks' copies.
    static constexpr size_t bytes_per_match = 176;
  };

  /// What a worker's fit of one level yields.
  struct Level {
    std::vector<decisiontrees::DecisionTree> trees;
    Subensembles avg;
    Subensembles sum;
  };

  helpers::TableHolder make_table_holder(
      const helpers::FitParams& _params,
      const helpers::DataFrameView& _population) const;

  helpers::TableHolderParams make_holder_params(
      const helpers::FitParams& _params,
      const helpers::DataFrameView& _population) const;

  /// The tables of joined table _i as its sub-ensembles see them.
  helpers::TableHolderParams sub_params(const helpers::TableHolderParams& _tp,
                                        const size_t _i) const;

  /// _tp with the sub-ensembles' features as columns of the joined tables.
  helpers::TableHolderParams with_subfeatures(
      const helpers::TableHolderParams& _tp, const Subensembles& _avg,
      const Subensembles& _sum) const;

  /// The features of this (sub-)ensemble for the population of _tp, one
  /// vector per feature.
  std::vector<std::vector<double>> features_for(
      const helpers::TableHolderParams& _tp) const;

  /// Fits the sub-ensembles, then _num_features features of this level;
  /// _map: how the level's population reaches the criterion's (null at the
  /// top).
  void fit_level(const helpers::TableHolderParams& _tp,
                 const std::shared_ptr<const logging::AbstractLogger>& _logger,
                 criteria::RSquaredCriterion* _criterion,
                 const learners::RowMap* _map, const size_t _num_features,
                 const std::string& _message, fibers::Communicator* _comm,
                 const size_t _worker, Level* _level,
                 Teams* _teams = nullptr) const;

  /// The statements of the features, numbered _offset + 1 onwards.
  std::vector<std::string> features_to_sql(
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const size_t _offset,
      const std::function<std::string(std::int32_t)>& _categories,
      const std::optional<helpers::VocabularyTree>& _vocabulary,
      const learners::Sharing _sharing = learners::Sharing::shared) const;

  void check_targets(const helpers::DataFrame& _population) const;

  void check_aggregations() const;

  std::vector<decisiontrees::DecisionTree> build_candidates(
      const helpers::TableHolder& _holder,
      const std::vector<decisiontrees::SameUnits>& _same_units,
      const size_t _feature, std::mt19937* _rng, fibers::Communicator* _comm,
      const size_t _worker) const;

  void fit_worker(const helpers::FitParams& _params,
                  const helpers::DataFrameView& _population,
                  fibers::Communicator* _comm, const size_t _worker,
                  Level* _level, Teams* _teams) const;

  static std::shared_ptr<const std::vector<size_t>> rows_of(
      const std::vector<size_t>& _threads, const size_t _worker);

 private:
  std::shared_ptr<const Hyperparameters> hyperparameters_;
  std::shared_ptr<const std::vector<std::string>> peripheral_;
  std::shared_ptr<const Schemas> peripheral_schema_;
  std::shared_ptr<const helpers::Placeholder> placeholder_;
  std::shared_ptr<const schema::Schema> population_schema_;
  Subensembles subensembles_avg_;
  Subensembles subensembles_sum_;
  std::vector<std::string> targets_;
  std::vector<decisiontrees::DecisionTree> trees_;
};

}  // namespace ensemble
}  // namespace quillan

#endif  // QUILLAN_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
