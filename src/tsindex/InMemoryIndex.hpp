#ifndef TSINDEX_INMEMORYINDEX_HPP_
#define TSINDEX_INMEMORYINDEX_HPP_

// Finds the rows of a join key whose time stamp s satisfies t - memory < s <= t
// with two binary searches in flat sorted arrays.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "fct/Range.hpp"
#include "tsindex/Array.hpp"
#include "tsindex/IndexParams.hpp"

namespace tsindex {

/// Finds the rows of a join key whose time stamp s satisfies
/// t - memory < s <= t with two binary searches in flat sorted arrays.
///
/// The rows are sorted by join key, then by time stamp (equal keys keep the
/// order in which they were given). Each join key owns one run of positions,
/// so a query first finds its key's run among the distinct keys (few) and
/// then searches only that run's time stamps, which lie next to each other
/// in memory. The index is built once and only read afterwards, so any
/// number of threads may query it at once.
///
/// Rows whose time stamp is NaN can match no window; they are left out of
/// the index so that the order stays a strict weak order.
class InMemoryIndex {
 public:
  explicit InMemoryIndex(const IndexParams& _params);

  ~InMemoryIndex() = default;

  /// The row numbers to index with their keys, sorted by (join key, time
  /// stamp), NaN time stamps left out.
  struct Sorted {
    Array<size_t> rows;
    Array<double> time_stamps;
    std::vector<std::int32_t> keys;
    std::vector<size_t> key_begin;
  };

  static Sorted make_sorted(const IndexParams& _params);

  /// The rows of a few join keys that some population row's window reaches,
  /// and the population's window ends, for make_reached.
  struct ReachParams {
    /// The join-key values and lower time stamps of the table's rows.
    fct::Range<const int*> join_keys;
    fct::Range<const double*> time_stamps;

    /// Length of the windows.
    double memory;

    /// Keys in ascending order, each with its rows in ascending order.
    std::vector<std::pair<std::int32_t, fct::Range<const size_t*>>> candidates;

    /// The windows' (key, end) pairs, sorted, no NaN end.
    const std::vector<std::pair<std::int32_t, double>>* ends;

    size_t num_threads = 1;
  };

  /// What make_sorted gives for the candidates that some window reaches: a
  /// row at s is kept when the earliest end t >= s of its key has
  /// t - memory < s. The rows are tested and sorted in pieces, then merged,
  /// in one job of the worker pool (the merge's tasks after the pieces'),
  /// writing each entry of the arrays once.
  /// Nothing when a candidate lies beyond the table or a key's rows are not
  /// ascending: then make_sorted over the kept rows says what is wrong.
  static std::optional<Sorted> make_reached(const ReachParams& _params);

  /// The positions [lo, hi) in row_indices of the rows of join key _k
  /// inside the window ending at _t. Never lo > hi.
  std::pair<size_t, size_t> find_range(const std::int32_t _k,
                                       const double _t) const;

 protected:
  InMemoryIndex(const double _memory, Sorted&& _sorted);

 public:
  const double memory;

  /// The indexed rows, by join key and time stamp.
  const Array<size_t> row_indices;

  /// time_stamps[i] is the time stamp of row_indices[i].
  const Array<double> time_stamps;

  /// The distinct join keys, ascending.
  const std::vector<std::int32_t> keys;

  /// The rows of keys[j] are at positions [key_begin[j], key_begin[j + 1]);
  /// one entry more than keys.
  const std::vector<size_t> key_begin;
};

/// The time-stamp index that data frames hold.
class Index : public InMemoryIndex {
 public:
  explicit Index(const IndexParams& _params) : InMemoryIndex(_params) {}

  /// An index over rows sorted already (make_sorted, make_reached).
  Index(const double _memory, Sorted&& _sorted)
      : InMemoryIndex(_memory, std::move(_sorted)) {}
};

}  // namespace tsindex

#endif  // TSINDEX_INMEMORYINDEX_HPP_
