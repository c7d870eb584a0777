#ifndef VESKO_CONTAINERS_SPLIT_HPP_
#define VESKO_CONTAINERS_SPLIT_HPP_

// A split the searches propose, with its predicted loss change (smaller is
// better) and the weights fitted for it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesko/aggregations/Aggregation.hpp"
#include "learners/DataUsed.hpp"
#include "learners/Split.hpp"

namespace vesko {
namespace containers {

using Split = learners::Split;

/// A split the searches propose, with its predicted loss change (smaller
/// is better) and the weights fitted for it.
struct CandidateSplit {
  double loss_change_;
  Split split_;
  aggregations::Weights weights_;
};

}  // namespace containers
}  // namespace vesko

#endif  // VESKO_CONTAINERS_SPLIT_HPP_
