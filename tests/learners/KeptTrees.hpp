#ifndef TESTS_LEARNERS_KEPTTREES_HPP_
#define TESTS_LEARNERS_KEPTTREES_HPP_

// The candidate trees that one boosting iteration of Dravik or Vesko keeps
// (learners::keep_best_candidates), from candidates of given losses.

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "learners/BoostingCandidates.hpp"

namespace kelto::test {

/// The positions of the kept candidates, in the order they were kept, of
/// candidates with these losses: _make_tree(i) makes candidate i's tree
/// (whose peripheral_used() is i); _loss is over one row. Candidate i
/// predicts i + 1 for it at an update rate of 1, and the shrinkage is 1:
/// the kept trees add their predictions to _loss's.
template <class MakeTree, class Loss>
std::vector<size_t> kept_trees(const std::vector<double>& _losses,
                               const size_t _keep, const MakeTree& _make_tree,
                               Loss* _loss) {
  using Tree = std::decay_t<decltype(_make_tree(size_t{0}))>;
  std::vector<learners::BoostingCandidate<Tree>> candidates;
  for (size_t i = 0; i < _losses.size(); ++i) {
    auto tree = _make_tree(i);
    tree.set_update_rate(1.0);
    candidates.push_back(learners::BoostingCandidate<Tree>{
        std::move(tree), _losses[i], {static_cast<double>(i + 1)}});
  }
  std::vector<Tree> trees;
  learners::keep_best_candidates(&candidates, _keep, 1.0, "the learner", _loss,
                                 &trees);
  std::vector<size_t> kept;
  for (const auto& t : trees) {
    kept.push_back(t.peripheral_used());
  }
  return kept;
}

}  // namespace kelto::test

#endif  // TESTS_LEARNERS_KEPTTREES_HPP_
