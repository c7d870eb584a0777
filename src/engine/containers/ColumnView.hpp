#ifndef ENGINE_CONTAINERS_COLUMNVIEW_HPP_
#define ENGINE_CONTAINERS_COLUMNVIEW_HPP_

// A lazy column: an element function from row number to an optional value (no
// value means that the row lies beyond the end of the view), the length the
// view is expected to have, and the subroles and unit it carries.

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <thread>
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

  /// Evaluates the rows begin to begin + n - 1 into out and returns how many
  /// rows it wrote: fewer than n only when the view ends inside the range.
  /// It yields exactly what the element function yields, row by row.
  using ChunkFunc =
      std::function<std::uint64_t(std::uint64_t, std::uint64_t, T*)>;

  /// The number of rows evaluated at once.
  static constexpr std::uint64_t CHUNK_SIZE = 4096;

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
      : chunk_func_(element_loop(value_func)),
        expected_length_(expected_length),
        subroles_(subroles),
        unit_(unit),
        value_func_(value_func) {}

  /// A view that evaluates ranges of rows at once with its own function.
  ColumnView(const ValueFunc& value_func, const ChunkFunc& chunk_func,
             const NRowsType& expected_length,
             const std::vector<std::string>& subroles = {},
             const std::string& unit = "")
      : chunk_func_(chunk_func),
        expected_length_(expected_length),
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
    const auto chunk = [x](std::uint64_t, std::uint64_t n, T* out) {
      for (std::uint64_t k = 0; k < n; ++k) {
        out[k] = x;
      }
      return n;
    };
    return ColumnView<T>(func, chunk, NROWS_INFINITE);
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
    const auto chunk = [col](std::uint64_t begin, std::uint64_t n, T* out) {
      const auto nrows = static_cast<std::uint64_t>(col.nrows());
      const auto m = begin < nrows ? std::min(n, nrows - begin) : 0;
      for (std::uint64_t k = 0; k < m; ++k) {
        out[k] = static_cast<T>(col[begin + k]);
      }
      return m;
    };
    return ColumnView<T>(func, chunk, static_cast<std::uint64_t>(col.nrows()),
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

    const auto chunk = [ca = a.chunk_func(), cb = b.chunk_func(), a_infinite,
                        b_infinite, op](std::uint64_t begin, std::uint64_t n,
                                        T* out) -> std::uint64_t {
      auto bufa = std::unique_ptr<T1[]>(new T1[static_cast<std::size_t>(n)]);
      auto bufb = std::unique_ptr<T2[]>(new T2[static_cast<std::size_t>(n)]);
      const auto na = ca(begin, n, bufa.get());
      const auto nb = cb(begin, n, bufb.get());
      const auto m = std::min(na, nb);
      for (std::uint64_t k = 0; k < m; ++k) {
        out[k] = static_cast<T>(op(bufa[k], bufb[k]));
      }
      if ((na > m && !a_infinite) || (nb > m && !b_infinite)) {
        throw std::runtime_error(
            "Number of rows between two columns do not match, which is "
            "necessary for binary operations to be possible.");
      }
      return m;
    };

    return ColumnView<T>(func, chunk, expected_length);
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
    const auto chunk = [ca = a.chunk_func(), op](std::uint64_t begin,
                                                 std::uint64_t n, T* out) {
      auto buf = std::unique_ptr<T1[]>(new T1[static_cast<std::size_t>(n)]);
      const auto m = ca(begin, n, buf.get());
      for (std::uint64_t k = 0; k < m; ++k) {
        out[k] = static_cast<T>(op(buf[k]));
      }
      return m;
    };
    return ColumnView<T>(func, chunk, a.expected_length());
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

    BooleanSubselection state;
    state.fd = data.value_func();
    state.fi = indices.value_func();
    state.cd = data.chunk_func();
    state.ci = indices.chunk_func();
    state.indices_infinite = indices_infinite;

    const auto func = [state](std::uint64_t i) mutable { return state.get(i); };

    const auto chunk = [state](std::uint64_t i, std::uint64_t n,
                               T* out) mutable {
      return state.chunk(i, n, out);
    };

    return ColumnView<T>(func, chunk, NROWS_UNKNOWN, data.subroles(),
                         data.unit());
  }

 private:
  /// The reading state of a boolean subselection: the operands and a cursor
  /// (the next data row to scan and the result row it yields), so that rows
  /// read in ascending order scan every data row once in all.
  struct BooleanSubselection {
    ValueFunc fd;
    std::function<std::optional<bool>(std::uint64_t)> fi;
    ChunkFunc cd;
    std::function<std::uint64_t(std::uint64_t, std::uint64_t, bool*)> ci;
    bool indices_infinite = false;
    std::uint64_t next_data = 0;
    std::uint64_t next_result = 0;

    static std::string data_longer() {
      return "Number of rows do not match on the boolean subselection. The "
             "data is longer than the indices.";
    }

    static std::string indices_longer() {
      return "Number of rows do not match on the boolean subselection. The "
             "indices are longer than the data. This may only be the case if "
             "the indices are infinite.";
    }

    std::optional<T> get(const std::uint64_t i) {
      std::uint64_t start = 0;
      std::uint64_t skip = 0;

      if (i >= next_result) {
        start = next_data;
        skip = i - next_result;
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
            throw std::runtime_error(data_longer());
          }
          return std::nullopt;
        }

        if (!d) {
          if (indices_infinite) {
            return std::nullopt;
          }
          throw std::runtime_error(indices_longer());
        }

        if (*idx) {
          ++selected;
          if (selected > skip) {
            next_data = r + 1;
            next_result = i + 1;
            return d;
          }
        }
      }
    }

    /// One block of scanned data rows: the flags and the data values.
    struct Block {
      std::unique_ptr<bool[]> idx;
      std::unique_ptr<T[]> data;
      std::uint64_t ni = 0;
      std::uint64_t nd = 0;
      bool failed = false;
    };

    /// Blocks scanned ahead, from data row start on. A copy of the state
    /// starts with an empty cache, so copies never share buffers.
    struct Cache {
      std::vector<Block> blocks;
      std::uint64_t start = 0;
      Cache() = default;
      Cache(const Cache&) {}
      Cache& operator=(const Cache&) {
        blocks.clear();
        start = 0;
        return *this;
      }
    };

    Cache cache;

    /// The worker threads worth starting for n result rows.
    static std::uint64_t parallel_threads_for(const std::uint64_t n) {
      if (n < 16 * CHUNK_SIZE) {
        return 1;
      }
      return static_cast<std::uint64_t>(
          multithreading::WorkerPool::max_threads());
    }

    /// Evaluates the flags and data of consecutive blocks from data row r
    /// on; blocks beyond the first run on worker threads, each with its own
    /// copies of the operands. Failures are only marked: whether a failing
    /// row is ever reached decides the caller.
    void evaluate_blocks(const std::uint64_t r, std::vector<Block>* blocks) {
      for (auto& block : *blocks) {
        if (!block.idx) {
          block.idx = std::unique_ptr<bool[]>(new bool[CHUNK_SIZE]);
          block.data = std::unique_ptr<T[]>(new T[CHUNK_SIZE]);
        }
        block.failed = false;
        block.ni = 0;
        block.nd = 0;
      }

      const auto evaluate = [blocks, r, ci = ci, cd = cd](std::uint64_t b) {
        auto& block = (*blocks)[static_cast<std::size_t>(b)];
        try {
          const auto row0 = r + b * CHUNK_SIZE;
          block.ni = ci(row0, CHUNK_SIZE, block.idx.get());
          block.nd = cd(row0, CHUNK_SIZE, block.data.get());
        } catch (...) {
          block.failed = true;
        }
      };

      if (blocks->size() == 1) {
        auto& block = blocks->front();
        try {
          block.ni = ci(r, CHUNK_SIZE, block.idx.get());
          block.nd = cd(r, CHUNK_SIZE, block.data.get());
        } catch (...) {
          block.failed = true;
        }
        return;
      }

      multithreading::parallel_for_each(0, blocks->size(), evaluate, 1);
    }

    /// The rows i to i + n - 1, scanning the data a block at a time. Any
    /// failure is left to the row-by-row reading, so that the first failing
    /// row decides the message.
    std::uint64_t chunk(const std::uint64_t i, const std::uint64_t n, T* out) {
      if (n == 0) {
        return 0;
      }

      if (i != next_result) {
        // Position the cursor on row i the row-by-row way.
        auto first = get(i);
        if (!first) {
          return 0;
        }
        out[0] = std::move(*first);
        return 1 + (n > 1 ? chunk(i + 1, n - 1, out + 1) : 0);
      }

      const auto saved_data = next_data;
      const auto saved_result = next_result;

      try {
        const auto threads = parallel_threads_for(n);

        // Blocks of data rows scanned per round: one on a single thread,
        // several per worker otherwise.
        const std::uint64_t per_round = threads > 1 ? threads * 32 : 1;

        std::uint64_t got = 0;
        std::uint64_t last_selected = 0;
        auto pos = next_data;

        auto& blocks = cache.blocks;

        while (true) {
          if (blocks.empty() || pos < cache.start ||
              pos >= cache.start + blocks.size() * CHUNK_SIZE) {
            blocks.resize(static_cast<std::size_t>(per_round));
            evaluate_blocks(pos, &blocks);
            cache.start = pos;
          }

          const auto b = (pos - cache.start) / CHUNK_SIZE;
          const auto row0 = cache.start + b * CHUNK_SIZE;
          const auto& block = blocks[static_cast<std::size_t>(b)];

          if (block.failed) {
            throw std::runtime_error("");
          }

          const auto m = std::min(block.ni, block.nd);

          for (auto k = pos - row0; k < m; ++k) {
            if (block.idx[k]) {
              out[got++] = block.data[k];
              last_selected = row0 + k;
              if (got == n) {
                next_data = last_selected + 1;
                next_result = i + n;
                return n;
              }
            }
          }

          if (block.ni != block.nd) {
            if (block.ni < block.nd) {
              throw std::runtime_error(data_longer());
            }
            if (!indices_infinite) {
              throw std::runtime_error(indices_longer());
            }
          }

          if (m < CHUNK_SIZE) {
            // The view ends: the cursor stays behind the last selected row.
            if (got > 0) {
              next_data = last_selected + 1;
              next_result = i + got;
            }
            return got;
          }

          pos = row0 + CHUNK_SIZE;
        }
      } catch (const std::exception&) {
        cache.blocks.clear();
        next_data = saved_data;
        next_result = saved_result;
        return read_rows([this](const std::uint64_t _row) { return get(_row); },
                         i, n, out);
      }
    }
  };

 public:
  /// The data rows that the indices name, in the order of the indices.
  static ColumnView<T> from_numerical_subselection(
      const ColumnView<T>& data, const ColumnView<double>& indices) {
    const auto func = [fd = data.value_func(), fi = indices.value_func()](
                          std::uint64_t i) -> std::optional<T> {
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
    return ColumnView<T>(value_func_, chunk_func_, expected_length_, subroles_,
                         unit);
  }

  /// The same rows under new subroles. The caller checks the names (the
  /// view makers of the parsers do so before they call this).
  ColumnView<T> with_subroles(const std::vector<std::string>& subroles) const {
    return ColumnView<T>(value_func_, chunk_func_, expected_length_, subroles,
                         unit_);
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
    return ColumnViewIterator<T>(none, std::numeric_limits<std::size_t>::max());
  }

  const NRowsType& expected_length() const { return expected_length_; }

  const std::vector<std::string>& subroles() const { return subroles_; }

  const std::string& unit() const { return unit_; }

  const ValueFunc& value_func() const { return value_func_; }

  const ChunkFunc& chunk_func() const { return chunk_func_; }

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
    // Windows of many blocks, so that views which can spread their work
    // over threads (boolean subselections) get enough rows at once.
    constexpr std::uint64_t window = 64 * CHUNK_SIZE;
    auto vec = std::make_shared<VectorType>();
    const auto buf_size = std::min(window, nrows);
    auto buf = std::unique_ptr<T[]>(new T[static_cast<std::size_t>(buf_size)]);
    for (std::uint64_t pos = 0; pos < nrows;) {
      const auto want = std::min(window, nrows - pos);
      std::uint64_t got = 0;
      try {
        got = chunk_func_(begin + pos, want, buf.get());
      } catch (const std::exception&) {
        // Row by row, so that the failure of the first failing row is the
        // one reported.
        got = 0;
        for (; got < want; ++got) {
          auto v = value_func_(begin + pos + got);
          if (!v) {
            break;
          }
          buf[got] = std::move(*v);
        }
      }
      vec->insert(vec->end(), std::make_move_iterator(buf.get()),
                  std::make_move_iterator(buf.get() + got));
      pos += got;
      if (got < want) {
        break;
      }
    }
    if (nrows_must_match && vec->size() != nrows) {
      throw std::runtime_error("Expected " + std::to_string(nrows) +
                               " nrows, but got " +
                               std::to_string(vec->size()) + ".");
    }
    return vec;
  }

  /// Reads exactly the rows begin to begin + nrows - 1 into a vector that is
  /// allocated once and written by index. Blocks of rows are spread over
  /// worker threads, each with its own copy of the view; every row is
  /// visited, and the failure of the first failing row is reported.
  std::shared_ptr<VectorType> make_parallel(const std::uint64_t begin,
                                            const std::uint64_t nrows) const {
    auto vec = std::make_shared<VectorType>(static_cast<std::size_t>(nrows));
    const auto end_row = begin + nrows;
    const auto num_blocks = (nrows + CHUNK_SIZE - 1) / CHUNK_SIZE;

    const auto writer = [func = value_func_, chunk = chunk_func_, begin, nrows,
                         end_row, data = vec](std::uint64_t block) {
      const auto lo = block * CHUNK_SIZE;
      const auto want = std::min(CHUNK_SIZE, nrows - lo);
      auto buf = std::unique_ptr<T[]>(new T[static_cast<std::size_t>(want)]);
      const auto fewer = "Expected " + std::to_string(end_row) +
                         " elements, but there were fewer.";
      try {
        const auto got = chunk(begin + lo, want, buf.get());
        for (std::uint64_t k = 0; k < got; ++k) {
          (*data)[static_cast<std::size_t>(lo + k)] = std::move(buf[k]);
        }
        if (got < want) {
          throw std::runtime_error(fewer);
        }
      } catch (const std::exception&) {
        // Row by row: every row is visited and the first failure survives.
        std::optional<std::string> first;
        for (std::uint64_t k = 0; k < want; ++k) {
          try {
            auto v = func(begin + lo + k);
            if (!v) {
              throw std::runtime_error(fewer);
            }
            (*data)[static_cast<std::size_t>(lo + k)] = std::move(*v);
          } catch (const std::exception& ex) {
            if (!first) {
              first = ex.what();
            }
          }
        }
        if (first) {
          throw std::runtime_error(*first);
        }
      }
    };

    multithreading::parallel_for_each(0, num_blocks, writer, 16);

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

  /// Reads the view from row 0 to its end (a counted view up to its count)
  /// a window of rows at a time and hands each window to f. A failure is
  /// the one of the first failing row.
  template <class F>
  void for_each_window(const F& f) const {
    constexpr std::uint64_t window = 16 * CHUNK_SIZE;
    const auto limit =
        count() ? *count() : std::numeric_limits<std::uint64_t>::max();
    auto buf = std::unique_ptr<T[]>(new T[static_cast<std::size_t>(window)]);
    for (std::uint64_t pos = 0; pos < limit;) {
      const auto want = std::min(window, limit - pos);
      std::uint64_t got = 0;
      try {
        got = chunk_func_(pos, want, buf.get());
      } catch (const std::exception&) {
        got = 0;
        for (; got < want; ++got) {
          auto v = value_func_(pos + got);
          if (!v) {
            break;
          }
          buf[got] = std::move(*v);
        }
      }
      f(buf.get(), got);
      pos += got;
      if (got < want) {
        break;
      }
    }
  }

  /// Whether a float view holds time stamps.
  bool is_time_stamp() const {
    return unit_.find("time stamp") != std::string::npos;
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
  /// Reads the rows begin, begin + 1, ... into out, one call of _get each,
  /// until n rows are read or _get finds no row: the rows read.
  template <class Get>
  static std::uint64_t read_rows(const Get& _get, const std::uint64_t begin,
                                 const std::uint64_t n, T* out) {
    for (std::uint64_t k = 0; k < n; ++k) {
      auto v = _get(begin + k);
      if (!v) {
        return k;
      }
      out[k] = std::move(*v);
    }
    return n;
  }

  /// A chunk function that asks the element function row by row.
  static ChunkFunc element_loop(const ValueFunc& func) {
    return [func](std::uint64_t begin, std::uint64_t n, T* out) {
      return read_rows(func, begin, n, out);
    };
  }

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
  /// From a range of rows to their values, many rows at a time.
  ChunkFunc chunk_func_;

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
