// FIRST and LAST: a current match in each row's run ordered by time.
#ifndef QUILLAN_AGGREGATIONS_FIRSTLAST_HPP_
#define QUILLAN_AGGREGATIONS_FIRSTLAST_HPP_

#include <algorithm>
#include <vector>

#include "quillan/aggregations/OrderedRun.hpp"

namespace quillan {
namespace aggregations {

/// The run's key is the peripheral time stamp; ties in time are broken by
/// the peripheral row, in the fit's order as in transform.
template <bool kFront>
struct TimeExtremeTraits : ExtremeSteps<kFront> {
  static constexpr Kind kind_ = kFront ? Kind::first : Kind::last;

  static double from_kept(const double, const double,
                          std::vector<Kept>* _kept) {
    const auto& k = *_kept;
    const auto earlier = [](const Kept& _a, const Kept& _b) {
      return _a.time_stamp < _b.time_stamp ||
             (_a.time_stamp == _b.time_stamp &&
              _a.peripheral_row < _b.peripheral_row);
    };
    return kFront ? std::min_element(k.begin(), k.end(), earlier)->value
                  : std::max_element(k.begin(), k.end(), earlier)->value;
  }
};

using FirstTraits = TimeExtremeTraits<true>;
using LastTraits = TimeExtremeTraits<false>;

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_FIRSTLAST_HPP_
