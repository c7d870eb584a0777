#ifndef ENGINE_CONTAINERS_INDEX_HPP_
#define ENGINE_CONTAINERS_INDEX_HPP_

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
    for (std::size_t i = state_->rows_indexed_; i < n; ++i) {
      const auto key = column[i];
      if (key >= 0) {
        map->insert(key, i);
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
