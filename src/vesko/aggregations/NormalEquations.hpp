#ifndef VESKO_AGGREGATIONS_NORMALEQUATIONS_HPP_
#define VESKO_AGGREGATIONS_NORMALEQUATIONS_HPP_

// The matrix of the leaf models' normal equations, brought up to date for
// the rows whose aggregated inputs changed: every changed row adds
// omega * (xn xn' - xo xo') (its new inputs' outer product less its old
// ones') to the lower triangle, and the differences of its inputs, times
// its gradient and its residual's weight, to the right-hand sides. The matrix
// is kept in rows padded to whole vectors of kLanes numbers.

#include <cstddef>

namespace vesko {
namespace aggregations {

/// The lanes of the widest vectors the kernels are built for.
constexpr size_t kLanes = 4;

inline size_t padded(const size_t _n) {
  return (_n + kLanes - 1) / kLanes * kLanes;
}

/// For each of _count changed rows r, one after the other: row i < _e of
/// _hm (stride _stride == padded(_e)) += omega * (xn[i] * xn - xo[i] * xo)
/// over j < padded(i + 1) (the padding beyond j = i is never read), where
/// xn = _x + 2 * r * _stride are the row's new inputs, xo the _stride
/// numbers after them (both zero beyond _e) and omega = _omega[r]. Every
/// entry sees these very operations, rounded one by one, in the rows'
/// order, whatever the vectors: the sums are those of a plain loop over the
/// rows and entries. The entries are summed in tiles held in registers over
/// all the rows, instead of being loaded and stored once per row.
void add_outer_rows(double* _hm, const size_t _stride, const size_t _e,
                    const double* _x, const double* _omega,
                    const size_t _count);

/// For each of _count changed rows r, one after the other, with xn, xo as
/// in add_outer_rows() and d = xn[k] - xo[k]: _g[k] -= _gamma[r] * d and,
/// unless _o is null, _o[k] -= _rho[r] * d, for k < _stride (_g and _o hold
/// _stride numbers; k = 0, where d is zero, is the caller's to ignore).
/// Every number sees these very operations in the rows' order.
void subtract_differences(double* _g, double* _o, const size_t _stride,
                          const double* _x, const double* _gamma,
                          const double* _rho, const size_t _count);

}  // namespace aggregations
}  // namespace vesko

#endif  // VESKO_AGGREGATIONS_NORMALEQUATIONS_HPP_
