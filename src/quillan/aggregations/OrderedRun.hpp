// The ordered list of matches that MIN, MAX, MEDIAN, FIRST, LAST and the
// distinct counts walk, and the steps through a row's run in it.
#ifndef QUILLAN_AGGREGATIONS_ORDEREDRUN_HPP_
#define QUILLAN_AGGREGATIONS_ORDEREDRUN_HPP_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "quillan/aggregations/Workspace.hpp"

namespace quillan {
namespace aggregations {

/// Puts the records of one peripheral table in the order the ordered kinds
/// walk: the records whose value is null first (in their previous order),
/// then the others by population row, key (held in numerical_value until
/// the split search overwrites it) and peripheral row, so that equal keys
/// stand in the same order however the rows are spread over the workers.
inline void order_matches(std::vector<Match>* _records) {
  const auto mid = std::stable_partition(
      _records->begin(), _records->end(),
      [](const Match& _m) { return aggregations::is_null(_m.value); });
  std::sort(mid, _records->end(), [](const Match& _a, const Match& _b) {
    if (_a.ix_population_row != _b.ix_population_row) {
      return _a.ix_population_row < _b.ix_population_row;
    }
    if (_a.numerical_value != _b.numerical_value) {
      return _a.numerical_value < _b.numerical_value;
    }
    return _a.ix_peripheral_row < _b.ix_peripheral_row;
  });
}

/// The orders of order_matches, kept per ordering key for a fit, so that
/// a candidate whose key an earlier candidate or feature already ordered
/// reads that order back in one pass instead of sorting its records again.
/// An order lists the population and peripheral rows of all matches that
/// have a key, by population row, key and peripheral row: the records with
/// a value are among them and stand in the order that order_matches gives.
class MatchOrders {
 public:
  /// The peripheral table, what the key is read from and its column.
  using Key = std::tuple<size_t, int, size_t>;
  using Rows = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

  /// Forgets all orders; they may hold up to _limit rows in all (the
  /// orders of later keys are then made for their candidate only).
  void reset(const size_t _limit) {
    orders_.clear();
    kept_ = 0;
    limit_ = _limit;
  }

  /// The order kept for _key, or nullptr.
  const Rows* find(const Key& _key) const {
    const auto it = orders_.find(_key);
    return it == orders_.end() ? nullptr : &it->second;
  }

  /// Keeps _rows as the order of _key while there is room for them.
  void keep(const Key& _key, Rows&& _rows) {
    if (kept_ + _rows.size() > limit_ || orders_.count(_key)) {
      return;
    }
    kept_ += _rows.size();
    orders_.emplace(_key, std::move(_rows));
  }

  /// Whether the rows of _records fit into an order's entries.
  static bool fits(const std::vector<Match>& _records) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    return std::all_of(_records.begin(), _records.end(), [](const Match& _m) {
      return _m.ix_population_row <= kMax && _m.ix_peripheral_row <= kMax;
    });
  }

  /// The order of the matches of _records whose key (_key_of) is not
  /// NaN: one sort, by population row, key and peripheral row.
  template <class KeyOf>
  static Rows make(const std::vector<Match>& _records, const KeyOf& _key_of) {
    struct Entry {
      std::uint32_t population_row;
      std::uint32_t peripheral_row;
      double key;
    };
    std::vector<Entry> entries;
    entries.reserve(_records.size());
    for (const auto& m : _records) {
      const double k = _key_of(m);
      if (!std::isnan(k)) {
        entries.push_back({static_cast<std::uint32_t>(m.ix_population_row),
                           static_cast<std::uint32_t>(m.ix_peripheral_row), k});
      }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& _a, const Entry& _b) {
                if (_a.population_row != _b.population_row) {
                  return _a.population_row < _b.population_row;
                }
                if (_a.key != _b.key) {
                  return _a.key < _b.key;
                }
                return _a.peripheral_row < _b.peripheral_row;
              });
    Rows rows;
    rows.reserve(entries.size());
    for (const auto& e : entries) {
      rows.emplace_back(e.population_row, e.peripheral_row);
    }
    return rows;
  }

 private:
  std::map<Key, Rows> orders_;
  size_t kept_ = 0;
  size_t limit_ = 0;
};

/// The root's range is the ordered list of records with a value, seen
/// through pointers; the steps never leave it.
inline void init_records(Workspace& _ws, const Iter _first, const Iter _last) {
  for (auto it = _first; it != _last; ++it) {
    const Match* m = *it;
    if (!_ws.records_begin || m < _ws.records_begin) {
      _ws.records_begin = m;
    }
    if (!_ws.records_end || m + 1 > _ws.records_end) {
      _ws.records_end = m + 1;
    }
  }
}

/// The nearest match after (kForward) or before _m in its row's run for
/// which _on(p) holds; the caller knows there is one.
template <bool kForward, class On>
[[gnu::always_inline]] inline Match* neighbour(
    [[maybe_unused]] const Workspace& _ws, Match* _m, const On& _on) {
  auto* p = _m;
  do {
    p = kForward ? p + 1 : p - 1;
#ifndef NDEBUG
    if (p < _ws.records_begin || p >= _ws.records_end ||
        p->ix_population_row != _m->ix_population_row) {
      throw std::runtime_error(
          "An ordered aggregation stepped out of its row's matches.");
    }
#endif
  } while (!_on(p));
  return p;
}

/// The nearest activated match after (kForward) or before _m in its row's
/// run; the caller knows there is one.
template <bool kForward>
Match* neighbour(const Workspace& _ws, Match* _m) {
  return neighbour<kForward>(_ws, _m,
                             [](const Match* _p) { return _p->activated; });
}

/// What the steps of MIN, MAX, FIRST and LAST read of the records, by
/// their places from the first one (Workspace::on and ::by_place).
struct Places {
  const Match* records;
  const std::uint8_t* on;
  const double* values;

  [[gnu::always_inline]] bool is_on(const Match* _p) const {
    return on[_p - records] != 0;
  }
  [[gnu::always_inline]] double value(const Match* _p) const {
    return values[_p - records];
  }
};

/// MIN and FIRST take the activated match that stands first in its row's
/// ordered run, MAX and LAST the one that stands last.
template <bool kFront>
struct ExtremeSteps {
  static constexpr Shape shape_ = Shape::ordered;

  /// A step reads nothing of a match but its row and its place in the
  /// ordered list (the states and values of the records are in Workspace::on
  /// and ::by_place), so that a walk may step over copies of those (see
  /// FitAggregation::place_steps).
  static constexpr bool walks_places_ = true;

  static void init(Workspace& _ws, const Iter _first, const Iter _last) {
    init_records(_ws, _first, _last);
    const auto n =
        _ws.records_begin
            ? static_cast<size_t>(_ws.records_end - _ws.records_begin)
            : 0;
    _ws.on.resize(n);
    _ws.by_place.resize(n);
    for (size_t i = 0; i < n; ++i) {
      _ws.on[i] = static_cast<std::uint8_t>(_ws.records_begin[i].activated);
      _ws.by_place[i] = _ws.records_begin[i].value;
    }
    _ws.on_log.clear();
  }

  static Places places(const Workspace& _ws) {
    return Places{_ws.records_begin, _ws.on.data(), _ws.by_place.data()};
  }

  /// The step of a match whose state the caller wrote into _ws.on already.
  template <bool kActivate>
  [[gnu::always_inline]] static void step(Workspace& _ws, const size_t _r,
                                          Match* _m) {
    step_at<kActivate>(_ws.sums.data(), _ws.current.data(), _ws.values.data(),
                       _ws, _r, _m, places(_ws));
  }

  /// step for match _m of row _r over the rows' records given by their
  /// pointers (which a loop may hold in locals).
  template <bool kActivate>
  [[gnu::always_inline]] static void step_at(RowSums* _sums, Match** _current,
                                             RowValues* _values,
                                             const Workspace& _ws,
                                             const size_t _r, Match* _m,
                                             const Places& _places) {
    const double count = _sums[_r].count + (kActivate ? 1.0 : -1.0);
    _sums[_r].count = count;
    auto*& cur = _current[_r];
    if (count < 0.5) {
      _sums[_r].count = 0.0;
      cur = nullptr;
      _values[_r].yhat = 0.0;
      return;
    }
    // A row with activated matches holds the value of its current one: the
    // value changes only with the current match.
    if constexpr (kActivate) {
      if (!cur || (kFront ? _m < cur : _m > cur)) {
        cur = _m;
        _values[_r].yhat = _places.value(_m);
      }
    } else if (_m == cur) {
      cur = neighbour<kFront>(
          _ws, _m, [&_places](const Match* _p) { return _places.is_on(_p); });
      _values[_r].yhat = _places.value(cur);
    }
  }
};

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_ORDEREDRUN_HPP_
