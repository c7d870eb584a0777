#ifndef HELPERS_INTSET_HPP_
#define HELPERS_INTSET_HPP_

// A set of positions below a bound fixed at construction: one flag per position
// and the members in the order of first insertion.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace helpers {

/// A set of positions below a bound fixed at construction: one flag per
/// position and the members in the order of first insertion. Clearing costs
/// as much as the number of members.
class IntSet {
 public:
  explicit IntSet(const size_t _maximum_value) : bits_(_maximum_value, 0) {}

  /// The position must be below the bound; it is not checked.
  void insert(const size_t _ix) {
    if (bits_[_ix] == 0) {
      bits_[_ix] = 1;
      members_.push_back(_ix);
    }
  }

  void clear() {
    for (const auto ix : members_) {
      bits_[ix] = 0;
    }
    members_.clear();
  }

  bool contains(const size_t _ix) const { return bits_[_ix] != 0; }

  size_t size() const { return members_.size(); }

  std::vector<size_t>::const_iterator begin() const { return members_.begin(); }

  std::vector<size_t>::const_iterator end() const { return members_.end(); }

  const std::vector<size_t>& members() const { return members_; }

 private:
  // A byte per position: inserts sit in the learners' innermost loops,
  // where a packed bit costs more than the memory it saves.
  std::vector<std::uint8_t> bits_;
  std::vector<size_t> members_;
};

}  // namespace helpers

#endif  // HELPERS_INTSET_HPP_
