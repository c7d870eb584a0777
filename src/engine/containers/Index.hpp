#ifndef ENGINE_CONTAINERS_INDEX_HPP_
#define ENGINE_CONTAINERS_INDEX_HPP_

// The lookup index of a join-key column: the rows of each code.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/containers/MemmapFwd.hpp"
#include "memmap/Index.hpp"
#include "fct/Range.hpp"

namespace engine {
namespace containers {

/// The lookup index of one join-key column: for each code, the rows that
/// hold it, in ascending order. Updates are incremental: only rows added
/// since the last update are indexed. Copies share the map and the count of
/// indexed rows, so that an update through one copy is not repeated through
/// another.
template <class T, class Hash = std::hash<T>>
class Index {
 public:
  using RowList = std::vector<std::size_t>;
  using HashMap = std::unordered_map<T, RowList, Hash>;
  using MapVariant = std::variant<HashMap, std::shared_ptr<memmap::Index<T>>>;

  /// An empty index: in the pool when one is given, else a hash map.
  explicit Index(const std::shared_ptr<memmap::Pool>& pool = nullptr)
      : state_(std::make_shared<State>()) {
    if (pool) {
      state_->map_ = std::make_shared<memmap::Index<T>>(pool);
    }
  }

  /// Brings the index up to date with the column: starts over when the
  /// column is shorter than what was indexed, then indexes the new rows
  /// whose code is not negative.
  void calculate(const Column<T>& column) {
    std::visit(
        [this, &column](auto& map) { calculate_known_type(column, map); },
        state_->map_);
  }

  /// The rows of a key in ascending order; empty when the key is absent.
  ///
  /// In a pool, the range points into the mapping: it stays valid while the
  /// pool keeps its address range (it is never moved for growth within it).
  fct::Range<const std::size_t*> find(const T& key) const {
    if (const auto* mapped = std::get_if<1>(&state_->map_)) {
      const auto [begin, end] = (*mapped)->find(key);
      return fct::Range<const std::size_t*>(begin, end);
    }
    const auto& map = std::get<0>(state_->map_);
    const auto it = map.find(key);
    if (it == map.end() || it->second.empty()) {
      return fct::Range<const std::size_t*>(nullptr, nullptr);
    }
    const auto* begin = it->second.data();
    return fct::Range<const std::size_t*>(begin, begin + it->second.size());
  }

  /// How many rows of the column are indexed.
  std::size_t rows_indexed() const noexcept { return state_->rows_indexed_; }

  /// The map, shared by all copies.
  const MapVariant& map() const noexcept { return state_->map_; }

 private:
  void calculate_known_type(const Column<T>& column, HashMap& map) {
    const auto n = column.nrows();
    if (n < state_->rows_indexed_) {
      map.clear();
      state_->rows_indexed_ = 0;
    }
    for (std::size_t i = state_->rows_indexed_; i < n; ++i) {
      const auto key = column[i];
      if (key >= 0) {
        map[key].push_back(i);
      }
    }
    state_->rows_indexed_ = n;
  }

  void calculate_known_type(const Column<T>& column,
                            std::shared_ptr<memmap::Index<T>>& map) {
    const auto n = column.nrows();
    if (n < state_->rows_indexed_) {
      map->clear();
      state_->rows_indexed_ = 0;
    }
    // The new rows are grouped by key a batch at a time, so that each key
    // is looked up and its list grown once per batch, not once per row; the
    // batch bounds the memory the grouping takes.
    constexpr std::size_t batch = std::size_t(1) << 18;
    std::vector<std::size_t> rows;
    std::vector<std::uint32_t> starts;
    std::vector<std::pair<T, std::size_t>> pairs;
    for (std::size_t b = state_->rows_indexed_; b < n; b += batch) {
      const auto e = std::min(n, b + batch);
      const T* keys = column.data();
      T lo = 0;
      T hi = -1;
      for (std::size_t i = b; i < e; ++i) {
        if (keys[i] >= 0) {
          lo = hi < 0 ? keys[i] : std::min(lo, keys[i]);
          hi = std::max(hi, keys[i]);
        }
      }
      if (hi < 0) {
        continue;
      }
      const auto span = static_cast<std::size_t>(hi - lo) + 1;
      if (span <= 4 * batch) {
        // Codes are dense: a counting sort, rows ascending within a key.
        starts.assign(span + 1, 0);
        for (std::size_t i = b; i < e; ++i) {
          if (keys[i] >= 0) {
            ++starts[static_cast<std::size_t>(keys[i] - lo) + 1];
          }
        }
        for (std::size_t k = 1; k <= span; ++k) {
          starts[k] += starts[k - 1];
        }
        rows.resize(starts[span]);
        for (std::size_t i = b; i < e; ++i) {
          if (keys[i] >= 0) {
            rows[starts[static_cast<std::size_t>(keys[i] - lo)]++] = i;
          }
        }
        // Each start has moved to the next key's start.
        std::size_t begin = 0;
        for (std::size_t k = 0; k < span; ++k) {
          const std::size_t end = starts[k];
          if (end > begin) {
            map->insert_rows(lo + static_cast<T>(k), rows.data() + begin,
                             end - begin);
          }
          begin = end;
        }
        continue;
      }
      pairs.clear();
      for (std::size_t i = b; i < e; ++i) {
        if (keys[i] >= 0) {
          pairs.emplace_back(keys[i], i);
        }
      }
      std::sort(pairs.begin(), pairs.end());
      for (std::size_t k = 0; k < pairs.size();) {
        rows.clear();
        const auto key = pairs[k].first;
        for (; k < pairs.size() && pairs[k].first == key; ++k) {
          rows.push_back(pairs[k].second);
        }
        map->insert_rows(key, rows.data(), rows.size());
      }
    }
    state_->rows_indexed_ = n;
  }

 private:
  struct State {
    std::size_t rows_indexed_ = 0;
    MapVariant map_ = HashMap();
  };

  std::shared_ptr<State> state_;
};

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_INDEX_HPP_
