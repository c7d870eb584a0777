#ifndef TSINDEX_INMEMORYINDEX_HPP_
#define TSINDEX_INMEMORYINDEX_HPP_

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "tsindex/IndexParams.hpp"
#include "tsindex/Key.hpp"

namespace tsindex {

/// Finds the rows of a join key whose time stamp s satisfies
/// t - memory < s <= t with two searches in an ordered map.
///
/// Rows whose time stamp is NaN can match no window; they are left out of
/// the index so that the map's order stays a strict weak order.
class InMemoryIndex {
 public:
  explicit InMemoryIndex(const IndexParams& _params);

  ~InMemoryIndex() = default;

  static std::vector<size_t> make_row_indices(const IndexParams& _params);

  static std::map<Key, size_t> make_key_map(
      const IndexParams& _params, const std::vector<size_t>& _row_indices);

  /// The positions [lo, hi) in row_indices of the rows of join key _k
  /// inside the window ending at _t. Never lo > hi.
  std::pair<size_t, size_t> find_range(const int _k, const double _t) const;

 public:
  const double memory;
  const std::vector<size_t> row_indices;
  const std::map<Key, size_t> key_map;
};

/// The time-stamp index that data frames hold.
class Index : public InMemoryIndex {
 public:
  explicit Index(const IndexParams& _params) : InMemoryIndex(_params) {}
};

}  // namespace tsindex

#endif  // TSINDEX_INMEMORYINDEX_HPP_
