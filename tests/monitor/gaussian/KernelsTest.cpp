// Tests of src/monitor/gaussian/Kernels.hpp: values and derivatives match a
// Python transcription; derivatives are those of the covariance; equal points
// and the sign at equal coordinates.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "monitor/gaussian/Kernels.hpp"
#include "support/PythonReference.hpp"

namespace monitor::gaussian::kernels {
namespace {

using kelto::test::py_list;
using kelto::test::run_python;

// Compares four covariance families with numpy formulas, with difference quotients and with each
// other. Every test looks a family up by name and calls the functions in the returned record: the
// covariance of two points, its derivatives by length scale and by coordinate, and a variant that
// takes ready-made differences and inverse scales. The derivatives take the covariance as an
// argument, so it has to be computed first from the same points, scales and variance. The shared
// vectors below are constant, and the order of this list must match the one in the numpy script.
const char* const kFamilies[] = {"exp", "gauss", "matern32", "matern52"};

// Three dimensions; the length scales carry a trailing variance as the
// surrogate's parameter vectors do.
const std::vector<double> kA = {0.3, -1.2, 2.0};
// Against kA the differences are -0.8, -0.5 and 0.6, so both signs of the coordinate derivative
// are exercised. No coordinate coincides, which keeps these points away from the kink of the exp
// family.
const std::vector<double> kB = {1.1, -0.7, 1.4};
// The scaled distances are 1, about 0.294 and about 1.333. The last entry is deliberately large,
// so that code reading it as a fourth scale or as the variance would stand out.
const std::vector<double> kTheta = {0.8, 1.7, 0.45, 99.0};
// The numpy script repeats this number as a literal; both have to change together.
constexpr double kVariance = 2.5;

TEST(Kernels, ValuesAndDerivativesMatchAPythonTranscription) {
  // The product forms of the four families and the derivative table,
  // written independently in numpy.
  const std::string script = R"(
import numpy as np
a = np.array()" + py_list(kA) +
                             R"()
b = np.array()" + py_list(kB) +
                             R"()
th = np.array()" + py_list(kTheta) +
                             R"()[:3]
v = 2.5
def factors(fam, a, b, th):
    r = np.abs(a - b) / th
    if fam == 'exp': return np.exp(-r)
    if fam == 'gauss': return np.exp(-r**2 / 2)
    if fam == 'matern32':
        s = np.sqrt(3) * r; return (1 + s) * np.exp(-s)
    s = np.sqrt(5) * r; return (1 + s + s**2 / 3) * np.exp(-s)
for fam in ['exp', 'gauss', 'matern32', 'matern52']:
    c = v * np.prod(factors(fam, a, b, th))
    out = [c]
    for j in range(3):
        d = abs(a[j] - b[j]); sg = 1.0 if a[j] > b[j] else -1.0; t = th[j]
        if fam == 'exp':
            dt = c * d / t**2; dx = -c * sg / t
        elif fam == 'gauss':
            dt = c * (a[j]-b[j])**2 / t**3; dx = -c * (a[j]-b[j]) / t**2
        elif fam == 'matern32':
            s = np.sqrt(3) * d / t
            dt = s**2 / (1 + s) / t * c; dx = np.sqrt(3) * (-sg * s / (1 + s)) / t * c
        else:
            s = np.sqrt(5) * d / t
            dt = c * (1 + s) * s**2 / 3 / (1 + s + s**2 / 3) / t
            dx = np.sqrt(5) * (-(1 + s) * s * sg) / 3 / t / (1 + s + s**2 / 3) * c
        out += [dt, dx]
    print(' '.join(repr(float(x)) for x in out))
)";
  const auto ref = run_python(script);
  // Each family prints seven numbers: the covariance, then a pair of scale and coordinate
  // derivatives for each dimension. For matern32 (f = 2) and j = 1 the pair sits at indices 17 and
  // 18.
  ASSERT_EQ(ref.size(), 4u * 7u);
  for (std::size_t f = 0; f < 4; ++f) {
    const auto k = kernel_by_name(kFamilies[f]);
    const double c = k.covariance_(kA, kB, kTheta, kVariance);
    EXPECT_NEAR(c, ref[f * 7], 1e-13 * std::abs(ref[f * 7])) << kFamilies[f];
    for (std::size_t j = 0; j < 3; ++j) {
      // The derivatives reuse c instead of evaluating the kernel again. For exp and j = 0, c is
      // about 0.1807 and the scale derivative is c * 0.8 / 0.64, about 0.2258.
      const double dt = k.derivative_theta_(kA, kB, kTheta, c, j);
      const double dx = k.derivative_x_(kA, kB, kTheta, c, j);
      EXPECT_NEAR(dt, ref[f * 7 + 1 + 2 * j], 1e-12 * std::abs(dt) + 1e-15)
          << kFamilies[f] << " theta " << j;
      EXPECT_NEAR(dx, ref[f * 7 + 2 + 2 * j], 1e-12 * std::abs(dx) + 1e-15)
          << kFamilies[f] << " x " << j;
    }
  }
}

TEST(Kernels, DerivativesAreThoseOfTheCovariance) {
  constexpr double h = 1e-6;
  for (const char* name : kFamilies) {
    const auto k = kernel_by_name(name);
    const double c = k.covariance_(kA, kB, kTheta, kVariance);
    for (std::size_t j = 0; j < 3; ++j) {
      // Only entries 0 to 2 are shifted; the trailing entry is no length scale and has no
      // derivative.
      auto up = kTheta;
      auto down = kTheta;
      up[j] += h;
      down[j] -= h;
      const double num_theta = (k.covariance_(kA, kB, up, kVariance) -
                                k.covariance_(kA, kB, down, kVariance)) /
                               (2 * h);
      EXPECT_NEAR(k.derivative_theta_(kA, kB, kTheta, c, j), num_theta, 1e-7)
          << name << " theta " << j;
      // The coordinate derivative is taken for the first point, so kA moves and kB stays. Swapping
      // the two points would flip its sign. A step of 1e-6 cannot carry a coordinate past its
      // partner, as the smallest gap is 0.5.
      auto right = kA;
      auto left = kA;
      right[j] += h;
      left[j] -= h;
      const double num_x = (k.covariance_(right, kB, kTheta, kVariance) -
                            k.covariance_(left, kB, kTheta, kVariance)) /
                           (2 * h);
      EXPECT_NEAR(k.derivative_x_(kA, kB, kTheta, c, j), num_x, 1e-7)
          << name << " x " << j;
    }
  }
}

TEST(Kernels, EqualPointsAndTheSignAtEqualCoordinates) {
  for (const char* name : kFamilies) {
    const auto k = kernel_by_name(name);
    EXPECT_EQ(k.covariance_(kA, kA, kTheta, kVariance), kVariance) << name;
    // The exp family has a kink at equal coordinates, and its sign there counts as -1 because only
    // a strictly greater first coordinate gives +1. The derivative is then +2.5 / 1.7, about 1.47.
    // The other families are flat at that place and give 0.
    const double expected_x =
        std::string(name) == "exp" ? kVariance / kTheta[1] : 0.0;
    // The variance is passed as the covariance because the two are equal when the points coincide,
    // as the check above establishes.
    EXPECT_EQ(k.derivative_x_(kA, kA, kTheta, kVariance, 1), expected_x)
        << name;
  }
}

TEST(Kernels, CovarianceOfDifferencesAgreesWithTheCovariance) {
  // Forty dimensions and short length scales make the polynomial factors
  // of the Matern families overflow unless they are folded.
  std::vector<double> a, b, diffs, theta, inv;
  for (int i = 0; i < 40; ++i) {
    a.push_back(0.1 * i);
    b.push_back(0.37 * i - 2.0);
    diffs.push_back(std::abs(a.back() - b.back()));
  }
  // At scale 1e-6 a single matern52 factor reaches about 1e14, and forty of them multiplied exceed
  // the range of a double while the exponential underflows to 0. Infinity times 0 would be NaN.
  for (const double scale : {3.0, 0.5, 1e-6}) {
    theta.assign(40, scale);
    inv.assign(40, 1.0 / scale);
    for (const char* name : kFamilies) {
      const auto k = kernel_by_name(name);
      const double c = k.covariance_(a, b, theta, kVariance);
      const double e = k.covariance_of_diffs_(diffs, inv, kVariance);
      // The tolerance is purely relative. At the smallest scale c underflows to 0, so the
      // tolerance is 0 as well and e must be exactly 0.
      EXPECT_NEAR(e, c, 1e-12 * c) << name << " " << scale;
    }
  }
}

TEST(Kernels, ExtraLengthScalesAreIgnored) {
  // Keeps the three real scales and drops the trailing 99. Equality is exact, since the same
  // arithmetic must run in both calls.
  const std::vector<double> exact(kTheta.begin(), kTheta.begin() + 3);
  for (const char* name : kFamilies) {
    const auto k = kernel_by_name(name);
    EXPECT_EQ(k.covariance_(kA, kB, kTheta, kVariance),
              k.covariance_(kA, kB, exact, kVariance))
        << name;
  }
}

TEST(Kernels, NamesAreComparedExactly) {
  const std::vector<double> a = {0.0};
  const std::vector<double> b = {0.7};
  const std::vector<double> th = {0.7};
  // The distance equals the length scale, so the scaled distance is 1 and the formula reduces to 2
  // * (1 + sqrt(3)) * exp(-sqrt(3)), about 0.9667. This anchors matern32 by hand before it serves
  // as the reference below.
  const double m32 = 2.0 * (1.0 + std::sqrt(3.0)) * std::exp(-std::sqrt(3.0));
  EXPECT_NEAR(matern32_covariance(a, b, th, 2.0), m32, 1e-15);
  // A name that matches no family exactly selects matern32 instead of raising an error; a
  // different case, as in Matern52, already counts as no match.
  for (const char* name : {"", "Matern52", "EXP", "Gauss", "rbf", "matern32"}) {
    EXPECT_EQ(kernel_by_name(name).covariance_(a, b, th, 2.0),
              matern32_covariance(a, b, th, 2.0))
        << "'" << name << "'";
  }
  EXPECT_EQ(kernel_by_name("matern52").covariance_(a, b, th, 2.0),
            matern52_covariance(a, b, th, 2.0));
  EXPECT_STREQ(kKernelChoiceError,
               "Kernel: invalid choice! Please select either \"matern32\", "
               "\"matern52\", \"exp\", or \"gauss\".");
}

}  // namespace
}  // namespace monitor::gaussian::kernels
