#ifndef VESKO_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
#define VESKO_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "learners/TreeEnsemble.hpp"
#include "vesko/Hyperparameters.hpp"
#include "vesko/decisiontrees/DecisionTree.hpp"
#include "vesko/lossfunctions/LossFunction.hpp"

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

  static constexpr const char* name_ = "Vesko";

  /// The workers of a population and the worker of each row.
  std::pair<size_t, std::vector<size_t>> calc_thread_nums(
      const helpers::DataFrame& _population) const;

 private:
  friend Base;
  friend struct learners::SubensembleFit;

  static constexpr const char* fit_population_empty_ =
      "Population table needs to contain at least some data!";
  static constexpr bool logger_failure_interrupts_ = true;
  static constexpr bool sql_needs_placeholder_ = false;

  static void check_loss_function(
      const std::shared_ptr<const Hyperparameters>& _hyperparameters);

  /// The peripheral schemas are stored on their own.
  static void read_peripheral_schema(const Poco::JSON::Object& _obj,
                                     std::shared_ptr<const Schemas>* _schemas);

  static std::string tree_not_object(const size_t _i);

  bool stored_tree_fits(const decisiontrees::DecisionTree& _tree) const;

  std::shared_ptr<lossfunctions::LossFunction> make_loss(
      const std::shared_ptr<std::vector<double>>& _targets,
      learners::Communicator* _comm, const size_t _k) const;

  static void reduce(lossfunctions::LossFunction* _loss,
                     learners::Communicator* _comm, std::vector<double>* _sums);

  void check_settings() const {}

  /// One boosting iteration's candidates and the kept trees.
  void fit_iteration(const Run& _run, const helpers::TableHolder& _holder,
                     const learners::RowMap* _map,
                     const learners::Subfeatures& _subfeatures,
                     const size_t _num_features,
                     std::vector<decisiontrees::DecisionTree>* _trees) const;
};

}  // namespace ensemble
}  // namespace vesko

#endif  // VESKO_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
