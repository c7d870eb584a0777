// How the learners rank the scores of their candidates (features, trees,
// splits, stages): finite scores by value, NaN and infinite ones below
// every finite score.
#ifndef LEARNERS_SCOREORDER_HPP_
#define LEARNERS_SCOREORDER_HPP_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace learners {

/// Which way a score improves: an R-squared grows, a loss falls.
enum class Better { higher, lower };

/// A score that is NaN or infinite measures nothing (an empty sum's 0/0, an
/// overflow, running sums whose rounding outgrew them), so it never beats a
/// finite one, and a finite score beats it. A NaN compared with > or < is
/// false either way: written as a plain comparison, a NaN best would never
/// be replaced, and an infinite challenger would win.
template <Better kWay>
bool beats(const double _challenger, const double _holder,
           const double _margin = 0.0) {
  if (!std::isfinite(_challenger)) {
    return false;
  }
  if (!std::isfinite(_holder)) {
    return true;
  }
  if constexpr (kWay == Better::higher) {
    return _challenger > _holder + _margin;
  } else {
    return _challenger < _holder - _margin;
  }
}

/// A strict weak order that sorts scores best first: the finite ones by
/// value, then all others, which are equivalent to each other (a stable
/// sort keeps them, and equal finite scores, in their listing order).
template <Better kWay>
bool ranks_before(const double _a, const double _b) {
  const bool a = std::isfinite(_a);
  const bool b = std::isfinite(_b);
  if (a != b) {
    return a;
  }
  if (!a) {
    return false;
  }
  if constexpr (kWay == Better::higher) {
    return _a > _b;
  } else {
    return _a < _b;
  }
}

/// The margin by which a score must beat _x to count as better than it:
/// _relative times |_x|, and _relative itself where |_x| is below 1, so
/// that sums that differ only by the order of their additions (over the
/// workers, say) count as ties.
inline double tie_margin(const double _x, const double _relative) {
  return _relative * std::max(1.0, std::abs(_x));
}

/// The position of the best of _scores, the earliest among scores within
/// tie_margin(best, _relative) of each other in listing order (each one
/// must beat the best so far by the margin); _scores.size() when no score
/// is finite.
template <Better kWay>
size_t best_position(const std::vector<double>& _scores,
                     const double _relative) {
  size_t best = _scores.size();
  for (size_t i = 0; i < _scores.size(); ++i) {
    if (best == _scores.size()
            ? std::isfinite(_scores[i])
            : beats<kWay>(_scores[i], _scores[best],
                          tie_margin(_scores[best], _relative))) {
      best = i;
    }
  }
  return best;
}

}  // namespace learners

#endif  // LEARNERS_SCOREORDER_HPP_
