#ifndef LEARNERS_TREELEARNER_HPP_
#define LEARNERS_TREELEARNER_HPP_

// A boosted relational tree learner as one class over its traits: the
// ensemble shell with the hooks it calls declared once. A learner names its
// types and texts in a traits struct and defines the hooks for its own
// specialisation in its own source file.

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/TableHolder.hpp"
#include "fibers/Communicator.hpp"
#include "learners/SubensembleFit.hpp"
#include "learners/TreeEnsemble.hpp"

namespace learners {

/// Traits provides the learner's types (Hyperparameters, Tree, Loss,
/// LossParser, whose parse(name, hyperparameters, targets) makes the loss of
/// that name or fails, and Container, the holder of the KiteSpan
/// subfeatures) and its texts and flags: name_, fit_population_empty_,
/// logger_failure_interrupts_, sql_needs_placeholder_ and
/// peripheral_schema_guard_ (see TreeEnsemble).
template <class Traits>
class TreeLearner
    : public TreeEnsemble<TreeLearner<Traits>, typename Traits::Hyperparameters,
                          typename Traits::Tree, typename Traits::Loss,
                          typename Traits::Container> {
  using Base =
      TreeEnsemble<TreeLearner<Traits>, typename Traits::Hyperparameters,
                   typename Traits::Tree, typename Traits::Loss,
                   typename Traits::Container>;

 public:
  using Base::Base;
  using Hyperparameters = typename Traits::Hyperparameters;
  using Tree = typename Traits::Tree;
  using Loss = typename Traits::Loss;
  using Schemas = typename Base::Schemas;

  static constexpr const char* name_ = Traits::name_;

  /// The workers of a population and the worker of each row.
  std::pair<size_t, std::vector<size_t>> calc_thread_nums(
      const helpers::DataFrame& _population) const;

 private:
  friend Base;
  friend struct SubensembleFit;

  using Run = typename Base::Run;
  using Iteration = typename Base::Iteration;

  static constexpr const char* fit_population_empty_ =
      Traits::fit_population_empty_;
  static constexpr bool logger_failure_interrupts_ =
      Traits::logger_failure_interrupts_;
  static constexpr bool sql_needs_placeholder_ = Traits::sql_needs_placeholder_;
  static constexpr const char* peripheral_schema_guard_ =
      Traits::peripheral_schema_guard_;

  /// Fails for an unknown name.
  static void check_loss_function(
      const std::shared_ptr<const Hyperparameters>& _hyperparameters) {
    Traits::LossParser::parse(_hyperparameters->loss_function_,
                              _hyperparameters,
                              std::make_shared<std::vector<double>>());
  }

  static std::string tree_not_object(const size_t _i);

  /// The loss of worker _k over its targets; a loss that keeps the number
  /// of its worker is told it.
  std::shared_ptr<Loss> make_loss(
      const std::shared_ptr<std::vector<double>>& _targets,
      fibers::Communicator* _comm, const size_t _k) const {
    const auto loss =
        Traits::LossParser::parse(this->hyperparameters().loss_function_,
                                  this->hyperparameters_ptr(), _targets);
    loss->set_comm(_comm);
    if constexpr (requires { loss->set_worker(_k); }) {
      loss->set_worker(_k);
    }
    return loss;
  }

  static void reduce(Loss* _loss, fibers::Communicator* _comm,
                     std::vector<double>* _sums);

  void check_settings() const;

  /// One boosting iteration's candidates and the kept trees.
  void fit_iteration(const Iteration& _iteration,
                     std::vector<Tree>* _trees) const;
};

}  // namespace learners

#endif  // LEARNERS_TREELEARNER_HPP_
