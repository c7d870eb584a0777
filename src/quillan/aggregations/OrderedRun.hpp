// The ordered list of matches that MIN, MAX, MEDIAN, FIRST, LAST and the
// distinct counts walk, and the steps through a row's run in it.
#ifndef QUILLAN_AGGREGATIONS_ORDEREDRUN_HPP_
#define QUILLAN_AGGREGATIONS_ORDEREDRUN_HPP_

#include <algorithm>
#include <cstddef>
#include <stdexcept>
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
      [](const Match& _m) { return containers::is_null(_m.value); });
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

/// The nearest activated match after (kForward) or before _m in its row's
/// run; the caller knows there is one.
template <bool kForward>
Match* neighbour([[maybe_unused]] const Workspace& _ws, Match* _m) {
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
  } while (!p->activated);
  return p;
}

/// MIN and FIRST take the activated match that stands first in its row's
/// ordered run, MAX and LAST the one that stands last.
template <bool kFront>
struct ExtremeSteps {
  static constexpr Shape shape_ = Shape::ordered;

  static void init(Workspace& _ws, const Iter _first, const Iter _last) {
    init_records(_ws, _first, _last);
  }

  template <bool kActivate>
  [[gnu::always_inline]] static void step(Workspace& _ws, const size_t _r,
                                          Match* _m) {
    const double count = _ws.count[_r] + (kActivate ? 1.0 : -1.0);
    _ws.count[_r] = count;
    auto*& cur = _ws.current[_r];
    if (count < 0.5) {
      _ws.count[_r] = 0.0;
      cur = nullptr;
      _ws.yhat[_r] = 0.0;
      return;
    }
    if constexpr (kActivate) {
      if (!cur || (kFront ? _m < cur : _m > cur)) {
        cur = _m;
      }
    } else if (_m == cur) {
      cur = neighbour<kFront>(_ws, _m);
    }
    _ws.yhat[_r] = cur->value;
  }
};

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_ORDEREDRUN_HPP_
