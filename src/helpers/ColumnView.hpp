#ifndef HELPERS_COLUMNVIEW_HPP_
#define HELPERS_COLUMNVIEW_HPP_

// The learners' view of a column through a shared table of row numbers.

#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "helpers/Column.hpp"

namespace helpers {

/// A column seen through a shared table of row numbers: a vector (view row
/// i is column row rows[i]; without a vector, row i itself) or a map from
/// view row to column row (read only at view rows that are keys).
template <class T, class C>
class ColumnView {
  static constexpr bool is_map_ = !std::is_same_v<C, std::vector<size_t>>;

 public:
  using value_type = T;

  ColumnView(const Column<T>& _column, const std::shared_ptr<const C>& _rows)
      : column(_column), rows(_rows) {}

  ColumnView(const ColumnView&) = default;

  ~ColumnView() = default;

  T operator[](const size_t _i) const {
    if constexpr (is_map_) {
      return column[static_cast<size_t>(
          rows->find(static_cast<typename C::key_type>(_i))->second)];
    } else {
      return rows ? column[(*rows)[_i]] : column[_i];
    }
  }

  /// Number of rows of the view (vector mapping only).
  size_t nrows() const requires(!is_map_) {
    return rows ? rows->size() : column.nrows;
  }

  size_t size() const requires(!is_map_) { return nrows(); }

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    Iterator(const ColumnView* _view, const size_t _i) : view_(_view), i_(_i) {}

    T operator*() const { return (*view_)[i_]; }

    Iterator& operator++() {
      ++i_;
      return *this;
    }

    Iterator operator++(int) {
      auto copy = *this;
      ++i_;
      return copy;
    }

    bool operator==(const Iterator& _other) const { return i_ == _other.i_; }

   private:
    const ColumnView* view_;
    size_t i_;
  };

  Iterator begin() const requires(!is_map_) { return Iterator(this, 0); }

  Iterator end() const requires(!is_map_) { return Iterator(this, nrows()); }

 public:
  /// A copy of the column (storage shared).
  const Column<T> column;

  /// The row mapping, shared with whoever made it.
  const std::shared_ptr<const C> rows;
};

}  // namespace helpers

#endif  // HELPERS_COLUMNVIEW_HPP_
