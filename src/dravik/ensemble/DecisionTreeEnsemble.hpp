#ifndef DRAVIK_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
#define DRAVIK_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dravik/Hyperparameters.hpp"
#include "dravik/decisiontrees/DecisionTree.hpp"
#include "dravik/lossfunctions/LossFunction.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "learners/TreeEnsemble.hpp"

namespace dravik {
namespace ensemble {

/// The Dravik feature learner: a gradient-boosted ensemble of relational
/// decision trees, one tree per feature. Every boosting iteration offers an
/// AVG and a SUM tree per eligible peripheral table, fitted by second-order
/// boosting against the loss's gradients on all worker threads, and keeps
/// the best. A fitted ensemble holds exactly what its JSON holds.
///
/// A joined table with joins of its own gets two sub-ensembles (AVG, SUM),
/// fitted first against the same loss: their population is the joined
/// table, and their trees' predictions reach the loss through the average
/// (or sum) over each population row's matches. Their features become the
/// joined table's subfeature columns, on which this ensemble's trees split.
class DecisionTreeEnsemble
    : public learners::TreeEnsemble<DecisionTreeEnsemble, Hyperparameters,
                                    decisiontrees::DecisionTree,
                                    lossfunctions::LossFunction,
                                    kitespan::subfeatures::KiteSpanContainer> {
  using Base = learners::TreeEnsemble<
      DecisionTreeEnsemble, Hyperparameters, decisiontrees::DecisionTree,
      lossfunctions::LossFunction, kitespan::subfeatures::KiteSpanContainer>;

 public:
  using Base::Base;

  static constexpr const char* name_ = "Dravik";

  /// The workers of a population and the worker of each row.
  std::pair<size_t, std::vector<size_t>> calc_thread_nums(
      const helpers::DataFrame& _population) const;

 private:
  friend Base;
  friend struct learners::SubensembleFit;

  static constexpr const char* fit_population_empty_ =
      "The population table needs to contain at least some data!";
  static constexpr bool logger_failure_interrupts_ = false;
  static constexpr bool sql_needs_placeholder_ = true;

  static void check_loss_function(
      const std::shared_ptr<const Hyperparameters>& _hyperparameters);

  /// The peripheral schemas are stored with the population's.
  static void read_peripheral_schema(const Poco::JSON::Object& _obj,
                                     std::shared_ptr<const Schemas>* _schemas);

  static std::string tree_not_object(const size_t _i);

  bool stored_tree_fits(const decisiontrees::DecisionTree& _tree) const;

  std::shared_ptr<lossfunctions::LossFunction> make_loss(
      const std::shared_ptr<std::vector<double>>& _targets,
      learners::Communicator* _comm, const size_t _k) const;

  static void reduce(lossfunctions::LossFunction* _loss,
                     learners::Communicator* _comm, std::vector<double>* _sums);

  void check_settings() const;

  /// One boosting iteration's candidates and the kept trees.
  void fit_iteration(const Run& _run, const helpers::TableHolder& _holder,
                     const learners::RowMap* _map,
                     const learners::Subfeatures& _subfeatures,
                     const size_t _num_features,
                     std::vector<decisiontrees::DecisionTree>* _trees) const;
};

}  // namespace ensemble
}  // namespace dravik

#endif  // DRAVIK_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
