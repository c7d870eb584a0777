#ifndef DRAVIK_CONTAINERS_SPLIT_HPP_
#define DRAVIK_CONTAINERS_SPLIT_HPP_

// A candidate split of a Dravik tree and its weights.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "learners/DataUsed.hpp"
#include "learners/Split.hpp"
#include "learners/Match.hpp"

namespace dravik {
namespace containers {

using Split = learners::Split;

/// Weights of a candidate: [the tree's intercept, the weight of the greater
/// side, the weight of the smaller side]; NaN marks a null weight.
using Weights = std::array<double, 3>;

/// One rated split.
struct CandidateSplit {
  double loss_;
  Split split_;
  Weights weights_;
};

}  // namespace containers
}  // namespace dravik

#endif  // DRAVIK_CONTAINERS_SPLIT_HPP_
