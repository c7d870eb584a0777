// AVG, COUNT and SUM: a running sum and count per population row.
#ifndef QUILLAN_AGGREGATIONS_SUMS_HPP_
#define QUILLAN_AGGREGATIONS_SUMS_HPP_

#include <cstddef>

#include "quillan/aggregations/Workspace.hpp"

namespace quillan {
namespace aggregations {

/// The per-match step that the three share; a kind adds the per-row value
/// that its running sum and count give. The state (sum and count per row)
/// and its commit and revert are shared by all kinds.
template <class Traits>
struct SumSteps {
  static constexpr Shape shape_ = Shape::sums;

  template <bool kActivate>
  [[gnu::always_inline]] static void step(Workspace& _ws, const size_t _r,
                                          const Match* _m) {
    const double sum = _ws.sums[_r].sum + (kActivate ? _m->value : -_m->value);
    const double count = _ws.sums[_r].count + (kActivate ? 1.0 : -1.0);
    _ws.sums[_r].sum = sum;
    _ws.sums[_r].count = count;
    _ws.values[_r].yhat = Traits::yhat(sum, count);
  }
};

struct AvgTraits : SumSteps<AvgTraits> {
  static constexpr Kind kind_ = Kind::avg;
  static double yhat(const double _sum, const double _count) {
    return _count > 0.5 ? _sum / _count : 0.0;
  }
};

struct CountTraits : SumSteps<CountTraits> {
  static constexpr Kind kind_ = Kind::count;
  static double yhat(const double, const double _count) { return _count; }
};

struct SumTraits : SumSteps<SumTraits> {
  static constexpr Kind kind_ = Kind::sum;
  static double yhat(const double _sum, const double) { return _sum; }
};

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_SUMS_HPP_
