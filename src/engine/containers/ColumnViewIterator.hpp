#ifndef ENGINE_CONTAINERS_COLUMNVIEWITERATOR_HPP_
#define ENGINE_CONTAINERS_COLUMNVIEWITERATOR_HPP_

// A forward position over a value function that maps a row number to an
// optional value (no value: past the end).

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>

namespace engine {
namespace containers {

/// A forward position over a value function that maps a row number to an
/// optional value (no value: past the end). It is made at a row with the
/// function's value for that row; advancing asks the function for the next
/// row. Two positions are equal when they stand at the same row or when
/// both have run past the end.
template <class T>
class ColumnViewIterator {
 public:
  using ValueFunction = std::function<std::optional<T>(std::size_t)>;

  using iterator_category = std::input_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = const T&;

  ColumnViewIterator(const ValueFunction& value_func, std::size_t row)
      : row_(row), value_(value_func(row)), value_func_(value_func) {}

  ColumnViewIterator& operator++() {
    ++row_;
    value_ = value_func_(row_);
    return *this;
  }

  ColumnViewIterator operator++(int) {
    auto copy = *this;
    ++(*this);
    return copy;
  }

  /// The current value; only valid while has_value() holds.
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }

  bool operator==(const ColumnViewIterator& other) const {
    return row_ == other.row_ || (!value_ && !other.value_);
  }

  bool operator!=(const ColumnViewIterator& other) const {
    return !(*this == other);
  }

  /// The current row number.
  std::size_t row() const noexcept { return row_; }

  /// False once the function has run out of values.
  bool has_value() const noexcept { return value_.has_value(); }

 private:
  std::size_t row_;
  std::optional<T> value_;
  ValueFunction value_func_;
};

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_COLUMNVIEWITERATOR_HPP_
