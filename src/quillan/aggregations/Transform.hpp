// The transform template: a kind's result over the values a tree keeps for
// one population row, computed from scratch.
#ifndef QUILLAN_AGGREGATIONS_TRANSFORM_HPP_
#define QUILLAN_AGGREGATIONS_TRANSFORM_HPP_

#include <stdexcept>
#include <string>
#include <vector>

#include "quillan/aggregations/Kinds.hpp"

namespace quillan {
namespace aggregations {

/// The per-row result of a kind over the activated values' sum and count
/// (AVG, COUNT and SUM).
template <class Traits>
double aggregate(const double _sum, const double _count) {
  return Traits::yhat(_sum, _count);
}

/// The result of one of the ten kinds besides AVG, COUNT and SUM over the
/// values a tree keeps for one population row; _reference is the row's
/// smallest value with which the fit shifted the values of VAR, STDDEV and
/// SKEW and _scale the mean square of all the row's values shifted by it.
/// 0 where no value is kept or the result is not finite. Reorders _kept.
inline double aggregate(const Kind _kind, const double _reference,
                        const double _scale, std::vector<Kept>* _kept) {
  if (_kept->empty()) {
    return 0.0;
  }
  return with_traits(_kind, [&]<class Traits>(Traits) -> double {
    if constexpr (requires { Traits::from_kept(0.0, 0.0, _kept); }) {
      return Traits::from_kept(_reference, _scale, _kept);
    } else {
      throw std::runtime_error("Aggregation '" + name_of(Traits::kind_) +
                               "' is computed from its sum and count.");
    }
  });
}

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_TRANSFORM_HPP_
