// The Dravik learner: its traits for the shared tree-learner shell.

#include "dravik/ensemble/DecisionTreeEnsemble.hpp"

#include <optional>
#include <stdexcept>
#include <thread>

#include "util/WorkerCount.hpp"
#include "learners/BoostingCandidates.hpp"
#include "learners/MatchedRows.hpp"
#include "learners/Matchmaker.hpp"
#include "learners/Scatterer.hpp"

// The hooks of the shared shell, defined for Dravik's specialisation.
namespace learners {

namespace aggregations = dravik::aggregations;
using dravik::ensemble::DecisionTreeEnsemble;

template <>
std::string DecisionTreeEnsemble::tree_not_object(const size_t _i) {
  return "Dravik: tree " + std::to_string(_i + 1) +
         " of the stored learner is not an object.";
}

template <>
void DecisionTreeEnsemble::reduce(Loss* _loss, fibers::Communicator*,
                                  std::vector<double>* _sums) {
  _loss->reduce(_sums);
}

template <>
void DecisionTreeEnsemble::check_settings() const {
  const auto& hp = hyperparameters();
  if (hp.num_features_ < 0 || hp.num_subfeatures_ < 0) {
    throw std::runtime_error(
        "Dravik: the numbers of features and subfeatures can not be "
        "negative.");
  }
}

template <>
std::pair<size_t, std::vector<size_t>> DecisionTreeEnsemble::calc_thread_nums(
    const helpers::DataFrame& _population) const {
  const auto requested = num_shares(_population.nrows());
  auto [nums, available] =
      learners::Scatterer::deal(_population.join_keys, requested);
  return {std::max<size_t>(1, std::min(requested, available)), nums};
}

template <>
void DecisionTreeEnsemble::fit_iteration(const Iteration& _iteration,
                                         std::vector<Tree>* _trees) const {
  auto* loss = _iteration.run.loss;
  const auto* map = _iteration.map;
  const auto& weights = _iteration.weights;

  // The matches of every population row are found once per iteration:
  // the fits take those of the rows in the sample, the candidates'
  // predictions all of them. Each tree reads the values of the rows the
  // matches reach from a copy of just those rows, in the matches' order
  // (the same values, so the same fit and predictions); subfeatures are by
  // row of the whole table.
  const auto fit_table = [&](const size_t n, const auto& pop, const auto& per,
                             const auto* sf, const auto& keep) {
    const auto kinds = {aggregations::Aggregation::Kind::avg,
                        aggregations::Aggregation::Kind::sum};
    auto found = learners::RowMatches::find(pop, per);
    if (!found) {
      // A table too large for four bytes a match.
      const auto matches =
          learners::Matchmaker::make_weighted_matches(pop, per, weights);
      for (const auto kind : kinds) {
        Tree tree(hyperparameters_, aggregations::Aggregation(kind), n);
        auto own_matches = matches;
        tree.fit(pop, per, sf, &own_matches, loss, map);
        auto predictions = tree.transform(pop, per, sf);
        keep(std::move(tree), std::move(predictions));
      }
      return;
    }
    const auto rows =
        sf ? std::nullopt : learners::copy_matched_rows(per, &*found);
    const auto& table = rows ? *rows : per;
    for (const auto kind : kinds) {
      Tree tree(hyperparameters_, aggregations::Aggregation(kind), n);
      auto own_matches = found->weighted(weights);
      tree.fit(pop, table, sf, &own_matches, loss, map);
      own_matches = {};
      auto predictions = tree.transform(pop, table, sf, *found);
      keep(std::move(tree), std::move(predictions));
    }
  };
  learners::boost_iteration_predicted(_iteration.holder, _iteration.subfeatures,
                                      loss, map, _iteration.num_features,
                                      hyperparameters().shrinkage_, "Dravik",
                                      fit_table, _trees);
}

}  // namespace learners
