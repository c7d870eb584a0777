#ifndef DRAVIK_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
#define DRAVIK_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_

// The Dravik learner: its traits for the shared tree-learner shell.

#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "learners/TreeLearner.hpp"
#include "dravik/Hyperparameters.hpp"
#include "dravik/decisiontrees/DecisionTree.hpp"
#include "dravik/lossfunctions/LossFunction.hpp"

namespace dravik {
namespace ensemble {

/// What the shared tree-learner shell is given of Dravik.
struct DravikTraits {
  using Hyperparameters = dravik::Hyperparameters;
  using Tree = decisiontrees::DecisionTree;
  using Loss = lossfunctions::LossFunction;
  using LossParser = lossfunctions::LossFunctionParser;
  using Container = kitespan::subfeatures::KiteSpanContainer;

  static constexpr const char* name_ = "Dravik";
  static constexpr const char* fit_population_empty_ =
      "The population table needs to contain at least some data!";
  static constexpr bool logger_failure_interrupts_ = false;
  static constexpr bool sql_needs_placeholder_ = true;
  // The peripheral schemas are stored with the population's.
  static constexpr const char* peripheral_schema_guard_ = "population_schema_";
};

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
using DecisionTreeEnsemble = learners::TreeLearner<DravikTraits>;

}  // namespace ensemble
}  // namespace dravik

#endif  // DRAVIK_ENSEMBLE_DECISIONTREEENSEMBLE_HPP_
