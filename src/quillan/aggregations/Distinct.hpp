// COUNT DISTINCT and COUNT MINUS COUNT DISTINCT over each row's run
// ordered by value.
#ifndef QUILLAN_AGGREGATIONS_DISTINCT_HPP_
#define QUILLAN_AGGREGATIONS_DISTINCT_HPP_

#include <algorithm>
#include <cstddef>
#include <vector>

#include "quillan/aggregations/OrderedRun.hpp"

namespace quillan {
namespace aggregations {

/// A value is new to its row when no activated match next to it in the
/// ordered run has an equal value.
template <bool kDistinct>
struct DistinctTraits {
  static constexpr Shape shape_ = Shape::distinct;
  static constexpr Kind kind_ =
      kDistinct ? Kind::count_distinct : Kind::count_minus_count_distinct;

  static void init(Workspace& _ws, const Iter _first, const Iter _last) {
    init_records(_ws, _first, _last);
  }

  template <bool kActivate>
  [[gnu::always_inline]] static void step(Workspace& _ws, const size_t _r,
                                          const Match* _m) {
    // A distinct count changes when the value is the only one of its row
    // (COUNT DISTINCT) or one of several (COUNT MINUS COUNT DISTINCT).
    if (has_equal_neighbour(_ws, _m) != kDistinct) {
      _ws.values[_r].yhat += kActivate ? 1.0 : -1.0;
    }
  }

  /// Whether another activated match of _m's row has _m's value: such
  /// matches stand next to _m in the ordered run.
  static bool has_equal_neighbour(const Workspace& _ws, const Match* _m) {
    const auto r = _m->ix_population_row;
    const double v = _m->value;
    const auto same = [&](const Match* _p) {
      return _p->ix_population_row == r && _p->value == v;
    };
    // Both directions in turn, so that an activated match close to _m is
    // found before a long run of inactive ones on the other side is walked.
    const Match* back = _m;
    const Match* ahead = _m + 1;
    bool back_open = true;
    bool ahead_open = true;
    while (back_open || ahead_open) {
      if (back_open) {
        if (back > _ws.records_begin && same(back - 1)) {
          --back;
          if (back->activated) {
            return true;
          }
        } else {
          back_open = false;
        }
      }
      if (ahead_open) {
        if (ahead < _ws.records_end && same(ahead)) {
          if (ahead->activated) {
            return true;
          }
          ++ahead;
        } else {
          ahead_open = false;
        }
      }
    }
    return false;
  }

  static double from_kept(const double, const double,
                          std::vector<Kept>* _kept) {
    auto& k = *_kept;
    const auto n = k.size();
    std::sort(k.begin(), k.end(), [](const Kept& _a, const Kept& _b) {
      return _a.value < _b.value;
    });
    double distinct = 1.0;
    for (size_t i = 1; i < n; ++i) {
      if (!(k[i].value == k[i - 1].value)) {
        distinct += 1.0;
      }
    }
    return kDistinct ? distinct : static_cast<double>(n) - distinct;
  }
};

using CountDistinctTraits = DistinctTraits<true>;
using CountMinusCountDistinctTraits = DistinctTraits<false>;

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_DISTINCT_HPP_
