#ifndef LEARNERS_SPLIT_HPP_
#define LEARNERS_SPLIT_HPP_

// The condition of a node of a boosted relational tree: the kind, the
// column(s), the threshold and, for categories and words, the range [begin_,
// end_) of a list that several candidate splits share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "learners/DataUsed.hpp"

namespace learners {

/// The condition of a node of a boosted relational tree: the kind, the
/// column(s), the threshold and, for categories and words, the range
/// [begin_, end_) of a list that several candidate splits share.
struct Split {
  /// A copy that owns exactly the used range, sorted ascending.
  Split deep_copy() const {
    Split s = *this;
    std::vector<std::int32_t> used;
    if (categories_used_) {
      used.assign(
          categories_used_->begin() + static_cast<std::ptrdiff_t>(begin_),
          categories_used_->begin() + static_cast<std::ptrdiff_t>(end_));
    }
    std::sort(used.begin(), used.end());
    s.begin_ = 0;
    s.end_ = used.size();
    s.categories_used_ =
        std::make_shared<const std::vector<std::int32_t>>(std::move(used));
    return s;
  }

  /// Whether the used range holds the code.
  bool contains(const std::int32_t _code) const {
    if (!categories_used_) {
      return false;
    }
    for (size_t i = begin_; i < end_; ++i) {
      if ((*categories_used_)[i] == _code) {
        return true;
      }
    }
    return false;
  }

  std::shared_ptr<const std::vector<std::int32_t>> categories_used_ =
      std::make_shared<const std::vector<std::int32_t>>();
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t column_ = 0;
  size_t column_input_ = 0;
  double critical_value_ = 0.0;
  enums::DataUsed data_used_ = enums::DataUsed::numerical_input;
};

}  // namespace learners

#endif  // LEARNERS_SPLIT_HPP_
