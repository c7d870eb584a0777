#ifndef LEARNERS_BOOSTINGCANDIDATES_HPP_
#define LEARNERS_BOOSTINGCANDIDATES_HPP_

// A tree that one boosting iteration of Dravik or Vesko fitted, with its loss
// (smaller is better) and its predictions for the loss's rows.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "learners/Matchmaker.hpp"
#include "learners/ScoreOrder.hpp"

namespace learners {

/// A tree that one boosting iteration of Dravik or Vesko fitted, with its
/// loss (smaller is better) and its predictions for the loss's rows.
template <class Tree>
struct BoostingCandidate {
  Tree tree;
  double loss;
  std::vector<double> predictions;
};

/// A fitted tree as a candidate from its predictions for the population
/// of its table (carried to the loss's rows by _map below the top) plus its
/// intercept, its update rate and the loss with them.
template <class Tree, class Loss, class Map>
BoostingCandidate<Tree> make_candidate(Tree _tree,
                                       std::vector<double> _predictions,
                                       Loss* _loss, const Map* _map) {
  auto predictions = std::move(_predictions);
  if (_map) {
    predictions = _map->apply(predictions);
  }
  for (auto& p : predictions) {
    p += _tree.intercept();
  }
  _tree.set_update_rate(_loss->calc_update_rate(predictions));
  const double loss = _loss->calc_loss(_tree.update_rate(), 0.0, predictions);
  return BoostingCandidate<Tree>{std::move(_tree), loss,
                                 std::move(predictions)};
}

/// Keeps the best candidates of one boosting iteration: ascending by loss
/// (NaN and infinite losses last, equal losses in listing order), as many
/// as _num_features still allows beside _trees; each kept tree moves the
/// loss's predictions by its update rate times _shrinkage. _learner names
/// the learner in the message when there is no candidate at all.
template <class Tree, class Loss>
void keep_best_candidates(std::vector<BoostingCandidate<Tree>>* _candidates,
                          const size_t _num_features, const double _shrinkage,
                          const std::string& _learner, Loss* _loss,
                          std::vector<Tree>* _trees) {
  auto& candidates = *_candidates;
  if (candidates.empty()) {
    throw std::runtime_error(
        _learner +
        ": no peripheral table is left to train features on (every join is "
        "marked for propositionalization).");
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& _a, const auto& _b) {
                     return ranks_before<Better::lower>(_a.loss, _b.loss);
                   });
  const auto keep = std::min(candidates.size(), _num_features - _trees->size());
  for (size_t i = 0; i < keep; ++i) {
    auto& c = candidates[i];
    _loss->update_yhat_old(c.tree.update_rate() * _shrinkage, c.predictions);
    _loss->calc_gradients();
    _trees->push_back(std::move(c.tree));
  }
}

/// One boosting iteration over the joined tables that take candidate trees
/// (all but those marked for propositionalization): _fit(n, population,
/// peripheral, subfeatures, keep) fits the table's candidates and hands
/// each tree with its predictions for the population (keep(tree,
/// predictions)), which rates it at once; then the best are kept as
/// keep_best_candidates does. subfeatures is null where the table has no
/// subfeature columns.
template <class Tree, class Holder, class Subfeatures, class Loss, class Map,
          class Fit>
void boost_iteration_predicted(const Holder& _holder,
                               const Subfeatures& _subfeatures, Loss* _loss,
                               const Map* _map, const size_t _num_features,
                               const double _shrinkage,
                               const std::string& _learner, const Fit& _fit,
                               std::vector<Tree>* _trees) {
  std::vector<BoostingCandidate<Tree>> candidates;
  for (size_t n = 0; n < _holder.main_tables_.size(); ++n) {
    if (n < _holder.propositionalization_.size() &&
        _holder.propositionalization_[n]) {
      continue;
    }
    const auto& pop = _holder.main_tables_.at(n);
    const auto& per = _holder.peripheral_tables_.at(n);
    const auto* sf = n < _subfeatures.size() && _subfeatures[n].size() > 0
                         ? &_subfeatures[n]
                         : nullptr;
    const auto keep = [&](Tree&& _tree, std::vector<double>&& _predictions) {
      candidates.push_back(make_candidate(
          std::move(_tree), std::move(_predictions), _loss, _map));
    };
    _fit(n, pop, per, sf, keep);
  }
  keep_best_candidates(&candidates, _num_features, _shrinkage, _learner, _loss,
                       _trees);
}

/// The same where _fit(n, population, peripheral, subfeatures, matches,
/// keep) gets the matches that carry the sample _weights and hands each
/// tree alone (keep(tree)): its predictions are those of its transform.
template <class Tree, class Holder, class Subfeatures, class Loss, class Map,
          class Fit>
void boost_iteration(const Holder& _holder, const Subfeatures& _subfeatures,
                     const std::vector<double>& _weights, Loss* _loss,
                     const Map* _map, const size_t _num_features,
                     const double _shrinkage, const std::string& _learner,
                     const Fit& _fit, std::vector<Tree>* _trees) {
  const auto fit = [&](const size_t _n, const auto& _pop, const auto& _per,
                       const auto* _sf, const auto& _keep) {
    const auto matches =
        Matchmaker::make_weighted_matches(_pop, _per, _weights);
    const auto keep = [&](Tree&& _tree) {
      auto predictions = _tree.transform(_pop, _per, _sf);
      _keep(std::move(_tree), std::move(predictions));
    };
    _fit(_n, _pop, _per, _sf, matches, keep);
  };
  boost_iteration_predicted(_holder, _subfeatures, _loss, _map, _num_features,
                            _shrinkage, _learner, fit, _trees);
}

}  // namespace learners

#endif  // LEARNERS_BOOSTINGCANDIDATES_HPP_
