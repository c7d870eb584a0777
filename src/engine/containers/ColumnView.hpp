#ifndef ENGINE_CONTAINERS_COLUMNVIEW_HPP_
#define ENGINE_CONTAINERS_COLUMNVIEW_HPP_

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/containers/ColumnViewIterator.hpp"
#include "multithreading/parallel_for_each.hpp"

namespace engine {
namespace containers {

/// A lazy column: an element function from row number to an optional value
/// (no value means that the row lies beyond the end of the view), the length
/// the view is expected to have, and the subroles and unit it carries.
///
/// The expected length is a row count, or a flag: NROWS_UNKNOWN (true) for a
/// finite view whose length is found only by reading it, NROWS_INFINITE
/// (false) for a view that has a value for every row.
template <class T>
class ColumnView {
 public:
  using ValueFunc = std::function<std::optional<T>(std::uint64_t)>;
  using UnknownSize = bool;
  using NRowsType = std::variant<bool, std::uint64_t>;

  static constexpr UnknownSize NROWS_INFINITE = false;
  static constexpr UnknownSize NROWS_UNKNOWN = true;

  /// A shared vector of values, the result of an evaluation.
  using VectorType = std::vector<T>;

 public:
  ColumnView(const ValueFunc& value_func, const NRowsType& expected_length,
             const std::vector<std::string>& subroles = {},
             const std::string& unit = "")
      : expected_length_(expected_length),
        subroles_(subroles),
        unit_(unit),
        value_func_(value_func) {}

  ~ColumnView() = default;

 public:
  // --------------------------------------------------------------------
  // Makers

  /// The constant view: x on every row, infinite.
  static ColumnView<T> from_value(T x) {
    const auto func = [x](std::uint64_t) -> std::optional<T> { return x; };
    return ColumnView<T>(func, NROWS_INFINITE);
  }

  /// The view of a column: the column's rows, counted when the view is made.
  /// The column type must offer nrows() and operator[] by row, and
  /// subroles() and unit(); the view holds a copy of the column, which
  /// shares its storage.
  template <class ColumnType>
  static ColumnView<T> from_column(const ColumnType& col) {
    const auto func = [col](std::uint64_t i) -> std::optional<T> {
      if (i < col.nrows()) {
        return static_cast<T>(col[i]);
      }
      return std::nullopt;
    };
    return ColumnView<T>(func, static_cast<std::uint64_t>(col.nrows()),
                         col.subroles(), col.unit());
  }

  /// The operator applied row by row to the rows of a and b.
  template <class T1, class T2, class Op>
  static ColumnView<T> from_bin_op(const ColumnView<T1>& a,
                                   const ColumnView<T2>& b, Op op) {
    const auto expected_length =
        combine_lengths(a.expected_length(), b.expected_length(),
                        "Number of rows between two columns do not match, "
                        "which is necessary for binary operations to be "
                        "possible: ");

    const bool a_infinite = a.is_infinite();
    const bool b_infinite = b.is_infinite();

    const auto func = [fa = a.value_func(), fb = b.value_func(), a_infinite,
                       b_infinite, op](std::uint64_t i) -> std::optional<T> {
      const auto va = fa(i);
      const auto vb = fb(i);
      if (va && vb) {
        return static_cast<T>(op(*va, *vb));
      }
      if ((va && !a_infinite) || (vb && !b_infinite)) {
        throw std::runtime_error(
            "Number of rows between two columns do not match, which is "
            "necessary for binary operations to be possible.");
      }
      return std::nullopt;
    };

    return ColumnView<T>(func, expected_length);
  }

  /// The function applied row by row to the rows of a.
  template <class T1, class Op>
  static ColumnView<T> from_un_op(const ColumnView<T1>& a, Op op) {
    const auto func = [fa = a.value_func(),
                       op](std::uint64_t i) -> std::optional<T> {
      const auto va = fa(i);
      if (!va) {
        return std::nullopt;
      }
      return static_cast<T>(op(*va));
    };
    return ColumnView<T>(func, a.expected_length());
  }

  /// The rows of the data whose index is true, in order.
  static ColumnView<T> from_boolean_subselection(
      const ColumnView<T>& data, const ColumnView<bool>& indices) {
    if (data.is_infinite()) {
      throw std::runtime_error(
          "The data or the indices must be finite for a boolean subselection "
          "to work!");
    }

    const auto data_count = data.count();
    const auto indices_count = indices.count();

    if (data_count && indices_count && *data_count != *indices_count) {
      throw std::runtime_error(
          "Number of rows between two columns do not match, which is "
          "necessary for subselection operations on a boolean column to be "
          "possible: " +
          std::to_string(*data_count) + " vs. " +
          std::to_string(*indices_count) + ".");
    }

    const bool indices_infinite = indices.is_infinite();

    struct Cursor {
      std::uint64_t next_data = 0;
      std::uint64_t next_result = 0;
    };

    const auto func = [fd = data.value_func(), fi = indices.value_func(),
                       indices_infinite,
                       cursor = Cursor()](std::uint64_t i) mutable
        -> std::optional<T> {
      std::uint64_t start = 0;
      std::uint64_t skip = 0;

      if (i == cursor.next_result) {
        start = cursor.next_data;
        skip = 0;
      } else if (i > cursor.next_result) {
        start = cursor.next_data;
        skip = i - cursor.next_result;
      } else {
        start = 0;
        skip = i;
      }

      std::uint64_t selected = 0;

      for (auto r = start;; ++r) {
        const auto idx = fi(r);
        auto d = fd(r);

        if (!idx) {
          if (d) {
            throw std::runtime_error(
                "Number of rows do not match on the boolean subselection. The "
                "data is longer than the indices.");
          }
          return std::nullopt;
        }

        if (!d) {
          if (indices_infinite) {
            return std::nullopt;
          }
          throw std::runtime_error(
              "Number of rows do not match on the boolean subselection. The "
              "indices are longer than the data. This may only be the case "
              "if the indices are infinite.");
        }

        if (*idx) {
          ++selected;
          if (selected > skip) {
            cursor.next_data = r + 1;
            cursor.next_result = i + 1;
            return d;
          }
        }
      }
    };

    return ColumnView<T>(func, NROWS_UNKNOWN, data.subroles(), data.unit());
  }

  /// The data rows that the indices name, in the order of the indices.
  static ColumnView<T> from_numerical_subselection(
      const ColumnView<T>& data, const ColumnView<double>& indices) {
    const auto func = [fd = data.value_func(),
                       fi = indices.value_func()](std::uint64_t i)
        -> std::optional<T> {
      const auto k = fi(i);
      if (!k) {
        return std::nullopt;
      }
      if (*k < 0.0) {
        throw std::runtime_error(
            "Index on a numerical subselection cannot be smaller than zero!");
      }
      // NaN and indices beyond any row number name no row of the data.
      if (std::isnan(*k) || *k >= 18446744073709551616.0) {
        throw std::runtime_error(
            "Index on a numerical subselection out of bounds!");
      }
      const auto r = static_cast<std::uint64_t>(*k);
      auto d = fd(r);
      if (!d) {
        throw std::runtime_error(
            "Index on a numerical subselection out of bounds!");
      }
      return d;
    };

    return ColumnView<T>(func, indices.expected_length(), data.subroles(),
                         data.unit());
  }

  /// The ternary view of an update: where the condition holds, the row of
  /// b, else the row of a. Counted lengths must agree.
  template <class T1, class T2, class Op>
  static ColumnView<T> from_tern_op(const ColumnView<T1>& a,
                                    const ColumnView<T2>& b,
                                    const ColumnView<bool>& c, Op op) {
    const std::string msg =
        "Number of rows between two columns do not match, which is "
        "necessary for ternary operations to be possible.";

    std::optional<std::uint64_t> count;
    bool any_unknown = false;

    const auto take = [&](const NRowsType& len) {
      if (std::holds_alternative<std::uint64_t>(len)) {
        const auto n = std::get<std::uint64_t>(len);
        if (count && *count != n) {
          throw std::runtime_error(msg);
        }
        if (!count) {
          count = n;
        }
      } else if (std::get<bool>(len)) {
        any_unknown = true;
      }
    };

    take(a.expected_length());
    take(b.expected_length());
    take(c.expected_length());

    const NRowsType expected_length =
        count ? NRowsType(*count)
              : NRowsType(any_unknown ? NROWS_UNKNOWN : NROWS_INFINITE);

    const bool a_infinite = a.is_infinite();
    const bool b_infinite = b.is_infinite();
    const bool c_infinite = c.is_infinite();

    const auto func = [fa = a.value_func(), fb = b.value_func(),
                       fc = c.value_func(), a_infinite, b_infinite, c_infinite,
                       op, msg](std::uint64_t i) -> std::optional<T> {
      const auto va = fa(i);
      const auto vb = fb(i);
      const auto vc = fc(i);
      if (va && vb && vc) {
        return static_cast<T>(op(*va, *vb, *vc));
      }
      if ((va && !a_infinite) || (vb && !b_infinite) || (vc && !c_infinite)) {
        throw std::runtime_error(msg);
      }
      return std::nullopt;
    };

    return ColumnView<T>(func, expected_length);
  }

  /// The same rows under a new unit.
  ColumnView<T> with_unit(const std::string& unit) const {
    return ColumnView<T>(value_func_, expected_length_, subroles_, unit);
  }

  /// The same rows under new subroles. The caller checks the names (the
  /// view makers of the parsers do so before they call this).
  ColumnView<T> with_subroles(const std::vector<std::string>& subroles) const {
    return ColumnView<T>(value_func_, expected_length_, subroles, unit_);
  }

 public:
  // --------------------------------------------------------------------
  // Access

  /// An iterator at row 0.
  ColumnViewIterator<T> begin() const {
    return ColumnViewIterator<T>(value_func_, 0);
  }

  /// The end marker: a position without a value, at a row that no walk
  /// reaches, so that it equals exactly the positions that have run out.
  ColumnViewIterator<T> end() const {
    const auto none = [](std::uint64_t) -> std::optional<T> {
      return std::nullopt;
    };
    return ColumnViewIterator<T>(none,
                                 std::numeric_limits<std::size_t>::max());
  }

  const NRowsType& expected_length() const { return expected_length_; }

  const std::vector<std::string>& subroles() const { return subroles_; }

  const std::string& unit() const { return unit_; }

  const ValueFunc& value_func() const { return value_func_; }

  /// The row count, when the expected length is one.
  std::optional<std::uint64_t> count() const {
    if (std::holds_alternative<std::uint64_t>(expected_length_)) {
      return std::get<std::uint64_t>(expected_length_);
    }
    return std::nullopt;
  }

  bool is_infinite() const {
    return std::holds_alternative<bool>(expected_length_) &&
           std::get<bool>(expected_length_) == NROWS_INFINITE;
  }

  bool is_unknown() const {
    return std::holds_alternative<bool>(expected_length_) &&
           std::get<bool>(expected_length_) == NROWS_UNKNOWN;
  }

  /// The expected length as a client sees it: a count in decimal, "unknown"
  /// or "infinite".
  std::string length_to_string() const {
    if (const auto n = count()) {
      return std::to_string(*n);
    }
    return is_unknown() ? "unknown" : "infinite";
  }

 public:
  // --------------------------------------------------------------------
  // Evaluation

  /// Compares the expected length with the number of rows a caller wants.
  void check_expected_length(const std::uint64_t nrows,
                             const bool nrows_must_match,
                             const bool throw_if_infinite) const {
    if (nrows_must_match) {
      if (const auto c = count()) {
        if (nrows != *c) {
          throw std::runtime_error("Expected " + std::to_string(nrows) +
                                   " nrows, but got " + std::to_string(*c) +
                                   ".");
        }
        return;
      }
    }
    if (throw_if_infinite && is_infinite()) {
      throw std::runtime_error(infinite_length_message());
    }
  }

  /// Fails when a view of open length has a row beyond the requested range.
  void check_exceeds_expected(const std::uint64_t begin,
                              const bool nrows_must_match,
                              const std::uint64_t nrows) const {
    if (nrows_must_match && is_unknown()) {
      if (value_func_(begin + nrows)) {
        throw std::runtime_error("Expected " + std::to_string(nrows) +
                                 " nrows, but there were more.");
      }
    }
  }

  /// Reads the rows from begin on, one after the other, up to nrows of them
  /// or to the first row without a value.
  std::shared_ptr<VectorType> make_sequential(
      const std::uint64_t begin, const std::uint64_t nrows,
      const bool nrows_must_match) const {
    auto vec = std::make_shared<VectorType>();
    const auto& func = value_func_;
    for (std::uint64_t i = 0; i < nrows; ++i) {
      auto v = func(begin + i);
      if (!v) {
        break;
      }
      vec->push_back(std::move(*v));
    }
    if (nrows_must_match && vec->size() != nrows) {
      throw std::runtime_error("Expected " + std::to_string(nrows) +
                               " nrows, but got " +
                               std::to_string(vec->size()) + ".");
    }
    return vec;
  }

  /// Reads exactly the rows begin to begin + nrows - 1 into a vector that is
  /// allocated once and written by index.
  std::shared_ptr<VectorType> make_parallel(const std::uint64_t begin,
                                            const std::uint64_t nrows) const {
    auto vec = std::make_shared<VectorType>(static_cast<std::size_t>(nrows));
    const auto end_row = begin + nrows;

    const auto writer = [func = value_func_, begin, end_row,
                         data = vec](std::uint64_t i) {
      auto v = func(begin + i);
      if (!v) {
        throw std::runtime_error("Expected " + std::to_string(end_row) +
                                 " elements, but there were fewer.");
      }
      (*data)[static_cast<std::size_t>(i)] = std::move(*v);
    };

    multithreading::parallel_for_each(0, nrows, writer);

    return vec;
  }

  /// The evaluation entry: the rows from begin on, as many as given or, when
  /// no count is given, as the view has.
  std::shared_ptr<VectorType> to_vector(
      const std::uint64_t begin, const std::optional<std::uint64_t>& nrows,
      const bool nrows_must_match) const {
    std::shared_ptr<VectorType> result;
    std::uint64_t n = 0;

    if (nrows) {
      n = *nrows;
      if (!nrows_must_match) {
        result = make_sequential(begin, n, false);
      } else {
        check_expected_length(n, true, false);
        result = make_parallel(begin, n);
      }
    } else {
      if (const auto c = count()) {
        n = *c > begin ? *c - begin : 0;
        result = make_parallel(begin, n);
      } else if (is_unknown()) {
        n = std::numeric_limits<std::uint64_t>::max() - begin;
        result = make_sequential(begin, n, false);
      } else {
        check_expected_length(0, nrows_must_match, true);
        throw std::runtime_error(infinite_length_message());
      }
    }

    check_exceeds_expected(begin, nrows_must_match, n);

    return result;
  }

  /// The rows as an in-memory column with the view's unit, an empty name and
  /// no subroles (T = double or strings::String).
  template <class ColumnType = Column<T>>
  ColumnType to_column(const std::uint64_t begin,
                       const std::optional<std::uint64_t>& nrows,
                       const bool nrows_must_match) const {
    const auto vec = to_vector(begin, nrows, nrows_must_match);
    auto col = ColumnType(typename ColumnType::VariantType(vec));
    col.set_unit(unit_);
    return col;
  }

  /// The message for an infinite view that was to become a column.
  static std::string infinite_length_message() {
    return "The length of the column view is infinite. You can look at it, "
           "but it cannot be transformed into an actual column unless the "
           "length can be inferred from somewhere else.";
  }

  /// The message for an infinite view that was to be retrieved whole.
  static std::string infinite_retrieval_message() {
    return "The length of the column view is infinite! You can look at the "
           "column view, but you cannot retrieve it.";
  }

 private:
  /// The expected length of a binary result.
  static NRowsType combine_lengths(const NRowsType& a, const NRowsType& b,
                                   const std::string& mismatch_prefix) {
    const bool a_count = std::holds_alternative<std::uint64_t>(a);
    const bool b_count = std::holds_alternative<std::uint64_t>(b);

    if (a_count && b_count) {
      const auto n = std::get<std::uint64_t>(a);
      const auto m = std::get<std::uint64_t>(b);
      if (n != m) {
        throw std::runtime_error(mismatch_prefix + std::to_string(n) + " vs. " +
                                 std::to_string(m) + ".");
      }
      return n;
    }

    if (a_count) {
      return a;
    }

    if (b_count) {
      return b;
    }

    return NRowsType(std::get<bool>(a) || std::get<bool>(b));
  }

 private:
  /// A row count, or a flag: true for an open length, false for infinite.
  NRowsType expected_length_;

  /// The subroles the view carries.
  std::vector<std::string> subroles_;

  /// The unit the view carries; empty for none.
  std::string unit_;

  /// From row number to the row's value; no value beyond the end.
  ValueFunc value_func_;
};

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_COLUMNVIEW_HPP_
