#ifndef VESKO_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
#define VESKO_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_

// The Vesko learner: its traits for the shared tree-learner shell.

#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "learners/TreeLearner.hpp"
#include "vesko/Hyperparameters.hpp"
#include "vesko/decisiontrees/DecisionTree.hpp"
#include "vesko/lossfunctions/LossFunction.hpp"

namespace vesko {
namespace ensemble {

/// What the shared tree-learner shell is given of Vesko.
struct VeskoTraits {
  using Hyperparameters = vesko::Hyperparameters;
  using Tree = decisiontrees::DecisionTree;
  using Loss = lossfunctions::LossFunction;
  using LossParser = lossfunctions::LossFunction;
  using Container = kitespan::subfeatures::KiteSpanContainer;

  static constexpr const char* name_ = "Vesko";
  static constexpr const char* fit_population_empty_ =
      "Population table needs to contain at least some data!";
  static constexpr bool logger_failure_interrupts_ = true;
  static constexpr bool sql_needs_placeholder_ = false;
  // The peripheral schemas are stored on their own.
  static constexpr const char* peripheral_schema_guard_ = "peripheral_schema_";
};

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
using DecisionTreeEnsemble = learners::TreeLearner<VeskoTraits>;

}  // namespace ensemble
}  // namespace vesko

#endif  // VESKO_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
