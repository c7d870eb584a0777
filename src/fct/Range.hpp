#ifndef FCT_RANGE_HPP_
#define FCT_RANGE_HPP_

// A pair of iterators (first, one past the last) over contiguous values.

#include <cstddef>

namespace fct {

/// A pair of iterators (first, one past the last) over contiguous values.
template <class IteratorType>
class Range {
 public:
  Range(IteratorType _begin, IteratorType _end) : begin_(_begin), end_(_end) {}

  IteratorType begin() const { return begin_; }
  IteratorType end() const { return end_; }

  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  bool empty() const { return begin_ == end_; }

  decltype(auto) operator[](size_t _i) const { return begin_[_i]; }

 private:
  IteratorType begin_;
  IteratorType end_;
};

}  // namespace fct

#endif  // FCT_RANGE_HPP_
