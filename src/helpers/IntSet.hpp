#ifndef HELPERS_INTSET_HPP_
#define HELPERS_INTSET_HPP_

#include <cstddef>
#include <vector>

namespace helpers {

/// A set of positions below a bound fixed at construction: one bit per
/// position and the members in the order of first insertion. Clearing costs
/// as much as the number of members.
class IntSet {
 public:
  explicit IntSet(const size_t _maximum_value) : bits_(_maximum_value, false) {}

  /// The position must be below the bound; it is not checked.
  void insert(const size_t _ix) {
    if (!bits_[_ix]) {
      bits_[_ix] = true;
      members_.push_back(_ix);
    }
  }

  void clear() {
    for (const auto ix : members_) {
      bits_[ix] = false;
    }
    members_.clear();
  }

  bool contains(const size_t _ix) const { return bits_[_ix]; }

  size_t size() const { return members_.size(); }

  size_t maximum_value() const { return bits_.size(); }

  std::vector<size_t>::const_iterator begin() const { return members_.begin(); }

  std::vector<size_t>::const_iterator end() const { return members_.end(); }

  const std::vector<size_t>& members() const { return members_; }

 private:
  std::vector<bool> bits_;
  std::vector<size_t> members_;
};

}  // namespace helpers

#endif  // HELPERS_INTSET_HPP_
