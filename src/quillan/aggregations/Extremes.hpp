// MIN, MAX and MEDIAN: a current match in each row's run ordered by value.
#ifndef QUILLAN_AGGREGATIONS_EXTREMES_HPP_
#define QUILLAN_AGGREGATIONS_EXTREMES_HPP_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quillan/aggregations/OrderedRun.hpp"

namespace quillan {
namespace aggregations {

// Gives each row the smallest, largest or middle value among its matches, in two ways. The steps
// update a row's count, current match and yhat in the shared Workspace as one match is switched on
// or off; MIN and MAX inherit theirs from ExtremeSteps, MEDIAN has its own. from_kept instead
// computes the value in one go from a list of kept matches, which must not be empty. For MEDIAN,
// init has to run before the first step, as FitAggregation::init_root does.
template <bool kFront>
struct ValueExtremeTraits : ExtremeSteps<kFront> {
  static constexpr Kind kind_ = kFront ? Kind::min : Kind::max;

  static double from_kept(const double, const double,
                          std::vector<Kept>* _kept) {
    const auto& k = *_kept;
    const auto by_value = [](const Kept& _a, const Kept& _b) {
      return _a.value < _b.value;
    };
    return kFront ? std::min_element(k.begin(), k.end(), by_value)->value
                  : std::max_element(k.begin(), k.end(), by_value)->value;
  }
};

using MinTraits = ValueExtremeTraits<true>;
using MaxTraits = ValueExtremeTraits<false>;

/// MEDIAN keeps the activated match of rank count / 2 (from 0) of its row's
/// run; an even count also reads the activated match before it.
struct MedianTraits {
  static constexpr Shape shape_ = Shape::ordered;
  static constexpr Kind kind_ = Kind::median;

  static void init(Workspace& _ws, const Iter _first, const Iter _last) {
    init_records(_ws, _first, _last);
  }

  // FitAggregation switches the match's flag before this call, so a match just activated can
  // itself be the neighbour found.
  template <bool kActivate>
  [[gnu::always_inline]] static void step(Workspace& _ws, const size_t _r,
                                          Match* _m) {
    // The current match has rank floor(n / 2) among the n activated ones.
    const double before = _ws.sums[_r].count;
    const double count = before + (kActivate ? 1.0 : -1.0);
    _ws.sums[_r].count = count;
    auto*& cur = _ws.current[_r];
    // With no activated match left there is no neighbour to move to, so the row is reset here.
    if (count < 0.5) {
      _ws.sums[_r].count = 0.0;
      cur = nullptr;
      _ws.values[_r].yhat = 0.0;
      return;
    }
    // The parity decides whether rank floor(n / 2) shifts: going from 4 to 5 matches with the new
    // one below, the current match slips from rank 2 to 3, so its predecessor takes over.
    const bool odd_before = static_cast<std::int64_t>(before) % 2 == 1;
    if constexpr (kActivate) {
      if (!cur) {
        cur = _m;
      } else if (_m < cur) {
        if (!odd_before) {
          cur = neighbour<false>(_ws, cur);
        }
      } else if (odd_before) {
        cur = neighbour<true>(_ws, cur);
      }
    } else {
      if (_m == cur) {
        cur = odd_before ? neighbour<true>(_ws, _m) : neighbour<false>(_ws, _m);
      } else if (_m < cur) {
        if (odd_before) {
          cur = neighbour<true>(_ws, cur);
        }
      } else if (!odd_before) {
        cur = neighbour<false>(_ws, cur);
      }
    }
    if (static_cast<std::int64_t>(count) % 2 == 1) {
      _ws.values[_r].yhat = cur->value;
    } else {
      // For 1, 3, 4, 10 the current match is 4 and the result 3.5.
      _ws.values[_r].yhat =
          0.5 * neighbour<false>(_ws, cur)->value + 0.5 * cur->value;
    }
  }

  static double from_kept(const double, const double,
                          std::vector<Kept>* _kept) {
    auto& k = *_kept;
    const auto n = k.size();
    // Reorders the caller's list in place.
    std::sort(k.begin(), k.end(), [](const Kept& _a, const Kept& _b) {
      return _a.value < _b.value;
    });
    const double m = n % 2 == 1
                         ? k[n / 2].value
                         : 0.5 * k[n / 2 - 1].value + 0.5 * k[n / 2].value;
    // An infinite or NaN median becomes 0.
    return std::isfinite(m) ? m : 0.0;
  }
};

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_EXTREMES_HPP_
