#ifndef HELPERS_CATEGORYORDER_HPP_
#define HELPERS_CATEGORYORDER_HPP_

// The categories of one categorical column in an order of their own (that
// of their texts), which the learners walk instead of the project's codes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace helpers {

/// The codes a categorical column holds, ranked 0, 1, ... in the order of
/// their texts. The project gives codes in the order in which it met the
/// texts, so a learner that walked or sized its tables by the codes would
/// give other features for the same frames when the project had encoded
/// other texts before; walking the ranks, it gives the same.
class CategoryOrder {
 public:
  CategoryOrder() = default;

  /// _codes: the column's distinct non-null codes, in the order of their
  /// texts.
  explicit CategoryOrder(std::vector<std::int32_t> _codes)
      : codes_(std::move(_codes)) {
    if (codes_.empty()) {
      return;
    }
    first_ = codes_.front();
    std::int32_t last = first_;
    for (const auto c : codes_) {
      if (c < 0) {
        throw std::invalid_argument(
            "A category order holds the null code among its codes.");
      }
      first_ = std::min(first_, c);
      last = std::max(last, c);
    }
    rank_of_.assign(static_cast<size_t>(last - first_) + 1, -1);
    for (size_t r = 0; r < codes_.size(); ++r) {
      auto& slot = rank_of_[static_cast<size_t>(codes_[r] - first_)];
      if (slot >= 0) {
        throw std::invalid_argument(
            "A category order holds a code twice among its codes.");
      }
      slot = static_cast<std::int32_t>(r);
    }
  }

  /// The rank of a code, -1 for the null code and for a code the column
  /// does not hold.
  std::int32_t rank(const std::int32_t _code) const {
    if (_code < first_) {
      return -1;
    }
    const auto at = static_cast<size_t>(_code - first_);
    return at < rank_of_.size() ? rank_of_[at] : -1;
  }

  /// The code of a rank (0 <= _rank < size()).
  std::int32_t code(const std::int32_t _rank) const {
    return codes_[static_cast<size_t>(_rank)];
  }

  /// The number of ranked codes.
  size_t size() const { return codes_.size(); }

 private:
  /// The codes by rank.
  std::vector<std::int32_t> codes_;
  /// The smallest code, and the rank of each code from it on (-1: none).
  std::int32_t first_ = 0;
  std::vector<std::int32_t> rank_of_;
};

/// Ranks of a column's codes: its order when it has one, else the codes
/// themselves (columns the learners' own tests make, whose codes are
/// their order).
inline std::int32_t rank_of(const CategoryOrder* _order,
                            const std::int32_t _code) {
  if (_code < 0) {
    return -1;
  }
  return _order ? _order->rank(_code) : _code;
}

inline std::int32_t code_of(const CategoryOrder* _order,
                            const std::int32_t _rank) {
  return _order ? _order->code(_rank) : _rank;
}

}  // namespace helpers

#endif  // HELPERS_CATEGORYORDER_HPP_
