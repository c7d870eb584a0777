#ifndef DRAVIK_CONTAINERS_SPLIT_HPP_
#define DRAVIK_CONTAINERS_SPLIT_HPP_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "learners/DataUsed.hpp"
#include "learners/Match.hpp"

namespace dravik {
namespace containers {

/// One split of a node. The categories of a categorical split are the range
/// [begin_, end_) of a list that several candidate splits share.
struct Split {
  std::shared_ptr<const std::vector<std::int32_t>> categories_used_ =
      std::make_shared<const std::vector<std::int32_t>>();
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t column_ = 0;
  size_t column_input_ = 0;
  double critical_value_ = 0.0;
  learners::enums::DataUsed data_used_ =
      learners::enums::DataUsed::numerical_input;

  /// The split's own set, in ascending order.
  Split deep_copy() const {
    std::vector<std::int32_t> own(categories_used_->begin() + begin_,
                                  categories_used_->begin() + end_);
    std::sort(own.begin(), own.end());
    Split copy = *this;
    copy.begin_ = 0;
    copy.end_ = own.size();
    copy.categories_used_ =
        std::make_shared<const std::vector<std::int32_t>>(std::move(own));
    return copy;
  }

  /// Whether the code is in the split's set.
  bool contains(const std::int32_t _code) const {
    for (size_t i = begin_; i < end_; ++i) {
      if ((*categories_used_)[i] == _code) {
        return true;
      }
    }
    return false;
  }
};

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
