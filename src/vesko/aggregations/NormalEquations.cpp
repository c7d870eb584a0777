// The matrix of the leaf models' normal equations, brought up to date for the
// rows whose aggregated inputs changed: every changed row adds omega * (xn xn'
// - xo xo') (its new inputs' outer product less its old ones') to the lower
// triangle, and the differences of its inputs, times its gradient and its
// residual's weight, to the right-hand sides.

#include "vesko/aggregations/NormalEquations.hpp"

#include <algorithm>
#include <cstring>

// The plain x86-64 clone passes the vectors between inlined helpers only;
// no function of another build sees them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesko {
namespace aggregations {
namespace {

/// kLanes numbers; the plain x86-64 build splits it into two SSE2 vectors.
typedef double Vec __attribute__((vector_size(kLanes * sizeof(double))));

[[gnu::always_inline]] inline Vec load(const double* _p) {
  Vec v;
  std::memcpy(&v, _p, sizeof(v));
  return v;
}

[[gnu::always_inline]] inline void store(double* _p, const Vec _v) {
  std::memcpy(_p, &_v, sizeof(_v));
}

[[gnu::always_inline]] inline Vec broadcast(const double _x) {
  return Vec{_x, _x, _x, _x};
}

/// The rows _i0 .. _i0 + R - 1 of _hm times the vectors _c0 .. _c0 + C - 1
/// of their entries, in R x C registers, over every changed row.
template <size_t R, size_t C>
[[gnu::always_inline]] inline void tile(double* __restrict _hm,
                                        const size_t _stride, const size_t _i0,
                                        const size_t _c0,
                                        const double* __restrict _x,
                                        const double* __restrict _omega,
                                        const size_t _count) {
  Vec acc[R][C];
  for (size_t r = 0; r < R; ++r) {
    for (size_t c = 0; c < C; ++c) {
      acc[r][c] = load(_hm + (_i0 + r) * _stride + (_c0 + c) * kLanes);
    }
  }
  for (size_t k = 0; k < _count; ++k) {
    const double* __restrict xn = _x + 2 * k * _stride;
    const double* __restrict xo = xn + _stride;
    const Vec w = broadcast(_omega[k]);
    Vec vn[C];
    Vec vo[C];
    for (size_t c = 0; c < C; ++c) {
      vn[c] = load(xn + (_c0 + c) * kLanes);
      vo[c] = load(xo + (_c0 + c) * kLanes);
    }
    for (size_t r = 0; r < R; ++r) {
      const Vec a = broadcast(xn[_i0 + r]);
      const Vec b = broadcast(xo[_i0 + r]);
      for (size_t c = 0; c < C; ++c) {
        // Rounded as omega * (a * xn[j] - b * xo[j]) and then the sum: the
        // kernel is built without contraction into fused multiply-adds.
        acc[r][c] += w * (a * vn[c] - b * vo[c]);
      }
    }
  }
  for (size_t r = 0; r < R; ++r) {
    for (size_t c = 0; c < C; ++c) {
      store(_hm + (_i0 + r) * _stride + (_c0 + c) * kLanes, acc[r][c]);
    }
  }
}

/// The vectors _c0 .. _c0 + C - 1 of the right-hand sides (with _o unless
/// null), in registers over every changed row.
template <size_t C, bool kOther>
[[gnu::always_inline]] inline void differences(
    double* __restrict _g, double* __restrict _o, const size_t _stride,
    const size_t _c0, const double* __restrict _x,
    const double* __restrict _gamma, const double* __restrict _rho,
    const size_t _count) {
  Vec g[C];
  Vec o[C];
  for (size_t c = 0; c < C; ++c) {
    g[c] = load(_g + (_c0 + c) * kLanes);
    if constexpr (kOther) {
      o[c] = load(_o + (_c0 + c) * kLanes);
    }
  }
  for (size_t k = 0; k < _count; ++k) {
    const double* __restrict xn = _x + 2 * k * _stride;
    const double* __restrict xo = xn + _stride;
    const Vec gamma = broadcast(_gamma[k]);
    for (size_t c = 0; c < C; ++c) {
      const Vec d =
          load(xn + (_c0 + c) * kLanes) - load(xo + (_c0 + c) * kLanes);
      g[c] -= gamma * d;
      if constexpr (kOther) {
        o[c] -= broadcast(_rho[k]) * d;
      }
    }
  }
  for (size_t c = 0; c < C; ++c) {
    store(_g + (_c0 + c) * kLanes, g[c]);
    if constexpr (kOther) {
      store(_o + (_c0 + c) * kLanes, o[c]);
    }
  }
}

/// Not AVX-512: it brings fused multiply-adds, which round once where the
/// plain loop rounds twice, and so other sums (this file is also built with
/// -ffp-contract=off). ThreadSanitizer builds keep the plain build alone:
/// the clones' resolver runs while the program is being loaded, before the
/// sanitizer's runtime, and its instrumented code crashed every program
/// that links this file.
#if defined(__SANITIZE_THREAD__)
#define KELTO_VECTOR_CLONES
#else
#define KELTO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

}  // namespace

KELTO_VECTOR_CLONES void add_outer_rows(double* _hm, const size_t _stride,
                                        const size_t _e, const double* _x,
                                        const double* _omega,
                                        const size_t _count) {
  // Rows kLanes * q .. kLanes * q + kLanes - 1 of the triangle all reach
  // q + 1 vectors: a block row is tiled by up to 8 registers of entries.
  for (size_t i0 = 0; i0 < _e; i0 += kLanes) {
    const size_t rows = std::min(kLanes, _e - i0);
    const size_t vectors = i0 / kLanes + 1;
    const size_t most = rows > 2 ? 2 : 4;
    for (size_t c0 = 0; c0 < vectors; c0 += most) {
      const size_t cols = std::min(most, vectors - c0);
#define KELTO_TILE(R, C)                                  \
  case R * 8 + C:                                         \
    tile<R, C>(_hm, _stride, i0, c0, _x, _omega, _count); \
    break;
      switch (rows * 8 + cols) {
        KELTO_TILE(1, 1)
        KELTO_TILE(1, 2)
        KELTO_TILE(1, 3)
        KELTO_TILE(1, 4)
        KELTO_TILE(2, 1)
        KELTO_TILE(2, 2)
        KELTO_TILE(2, 3)
        KELTO_TILE(2, 4)
        KELTO_TILE(3, 1)
        KELTO_TILE(3, 2)
        KELTO_TILE(4, 1)
        KELTO_TILE(4, 2)
        default:
          break;
      }
#undef KELTO_TILE
    }
  }
}

KELTO_VECTOR_CLONES void subtract_differences(
    double* _g, double* _o, const size_t _stride, const double* _x,
    const double* _gamma, const double* _rho, const size_t _count) {
  const size_t vectors = _stride / kLanes;
  for (size_t c0 = 0; c0 < vectors; c0 += 2) {
    const bool two = c0 + 1 < vectors;
    if (_o && two) {
      differences<2, true>(_g, _o, _stride, c0, _x, _gamma, _rho, _count);
    } else if (_o) {
      differences<1, true>(_g, _o, _stride, c0, _x, _gamma, _rho, _count);
    } else if (two) {
      differences<2, false>(_g, _o, _stride, c0, _x, _gamma, _rho, _count);
    } else {
      differences<1, false>(_g, _o, _stride, c0, _x, _gamma, _rho, _count);
    }
  }
}

}  // namespace aggregations
}  // namespace vesko
