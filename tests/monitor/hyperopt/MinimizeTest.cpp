// Tests of src/monitor/hyperopt/Minimize.hpp: reach the minima of SciPy; the
// evaluation budget ends the run with the best so far; a failed line search
// says so.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "monitor/hyperopt/Error.hpp"
#include "support/PythonReference.hpp"
#include "monitor/hyperopt/Minimize.hpp"

namespace monitor::hyperopt::optimize {
namespace {

using Eigen::VectorXd;
using kelto::test::run_python;

// Runs minimize() with Nelder-Mead and BFGS on problems whose minima are known, and checks the
// point, the value and the number of evaluations. A Problem pairs a value function with its
// gradient; the tests swap one of the two for a wrapper to count calls, flip a sign or return NaN.
// Reference minima come from a Python script run during the test, so the functions here and in the
// script must stay identical.
Problem rosenbrock() {
  Problem p;
  p.func_ = [](const VectorXd& x) {
    return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
  };
  // Writes by index and so relies on the caller having sized the gradient; the quadratic below
  // assigns a whole vector instead.
  p.grad_ = [](VectorXd* g, const VectorXd& x) {
    (*g)[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    (*g)[1] = 200 * (x[1] - x[0] * x[0]);
  };
  return p;
}

// 0.5 x'Ax - b'x with a fixed positive definite A.
Eigen::MatrixXd quadratic_matrix() {
  Eigen::MatrixXd a(5, 5);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      // A Hilbert matrix with 1 to 5 added on the diagonal, for example a(0, 0) = 1 + 1 = 2. It is
      // symmetric, which the gradient Ax - b requires.
      a(i, j) = 1.0 / (1 + i + j) + (i == j ? 1.0 + i : 0.0);
    }
  }
  return a;
}

Problem quadratic() {
  // Static, so the lambdas can use both without capturing them and they outlive this call.
  static const Eigen::MatrixXd a = quadratic_matrix();
  static const VectorXd b = VectorXd::LinSpaced(5, 1.0, -1.0);
  Problem p;
  p.func_ = [](const VectorXd& x) { return 0.5 * x.dot(a * x) - b.dot(x); };
  p.grad_ = [](VectorXd* g, const VectorXd& x) { *g = a * x - b; };
  return p;
}

// Prints the point and then its value, with methods in the outer loop and problems in the inner
// one; the test reads the numbers in just this order.
const char* const kScipy = R"(
import numpy as np
from scipy.optimize import minimize, rosen, rosen_der
A = np.array([[1.0 / (1 + i + j) + (1.0 + i if i == j else 0.0) for j in range(5)] for i in range(5)])
b = np.linspace(1.0, -1.0, 5)
q = lambda x: 0.5 * x @ A @ x - b @ x
qd = lambda x: A @ x - b
for method in ['Nelder-Mead', 'BFGS']:
    opts = {'xatol': 1e-10, 'fatol': 1e-14, 'maxiter': 100000} if method == 'Nelder-Mead' else {'gtol': 1e-10}
    r = minimize(rosen, [-1.2, 1.0], method=method, jac=None if method == 'Nelder-Mead' else rosen_der, options=opts)
    print(' '.join(repr(float(v)) for v in list(r.x) + [r.fun]))
    r = minimize(q, np.zeros(5), method=method, jac=None if method == 'Nelder-Mead' else qd, options=opts)
    print(' '.join(repr(float(v)) for v in list(r.x) + [r.fun]))
)";

TEST(Minimize, ReachTheMinimaOfScipy) {
  const auto ref = run_python(kScipy);
  // Two methods, each with 2 + 1 numbers for Rosenbrock and 5 + 1 for the quadratic: 18. An
  // assertion, since the reads below index without a check.
  ASSERT_EQ(ref.size(), 2u * (3u + 6u));
  Settings settings;
  settings.gradient_threshold_ = 1e-12;
  std::size_t at = 0;
  for (const auto method : {Method::kNelderMead, Method::kBfgs}) {
    const auto r =
        minimize(rosenbrock(), VectorXd{{-1.2, 1.0}}, settings, method);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(r.x_[i], ref[at + i], 1e-4) << static_cast<int>(method);
    }
    // Near a minimum the value changes with the square of the distance, so it can be held much
    // tighter than the position.
    EXPECT_NEAR(r.f_, ref[at + 2], 1e-8);
    at += 3;
    const auto q = minimize(quadratic(), VectorXd::Zero(5), settings, method);
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(q.x_[i], ref[at + i], 1e-5) << static_cast<int>(method);
    }
    EXPECT_NEAR(q.f_, ref[at + 5], 1e-9);
    at += 6;
  }
}

TEST(Minimize, TheEvaluationBudgetEndsTheRunWithTheBestSoFar) {
  Settings settings;
  settings.max_func_evaluations_ = 40;
  for (const auto method : {Method::kNelderMead, Method::kBfgs}) {
    int calls = 0;
    auto p = rosenbrock();
    // Copied before func_ is replaced; a wrapper that called p.func_ would call itself without
    // end.
    auto f = p.func_;
    p.func_ = [&](const VectorXd& x) {
      ++calls;
      return f(x);
    };
    const auto r = minimize(p, VectorXd{{-1.2, 1.0}}, settings, method);
    // The budget is a hard limit, spent to the last call, and the reported count agrees with the
    // real one.
    EXPECT_EQ(calls, 40);
    EXPECT_EQ(r.func_evaluations_, 40);
    // 100 * (1 - 1.44)^2 + (1 + 1.2)^2 = 19.36 + 4.84 = 24.2.
    EXPECT_LE(r.f_, 24.2);  // the value at the start
  }
}

TEST(Minimize, AFailedLineSearchSaysSo) {
  // A gradient with the wrong sign: no step along its descent direction
  // lowers the value.
  auto p = quadratic();
  auto g = p.grad_;
  p.grad_ = [&](VectorXd* out, const VectorXd& x) {
    g(out, x);
    *out = -*out;
  };
  try {
    // At zero the flipped gradient equals b, which is not small, so the run cannot stop early as
    // converged.
    minimize(p, VectorXd::Zero(5), Settings{}, Method::kBfgs);
    FAIL() << "no error";
  } catch (const Error& ex) {
    EXPECT_NE(std::string(ex.what()).find("linesearch: "), std::string::npos)
        << ex.what();
  }
}

TEST(Minimize, ValuesThatAreNotNumbersAreNeverTheBest) {
  Problem p;
  p.func_ = [](const VectorXd& x) {
    // The start at 0 is itself NaN, so the search has to leave this region although comparisons
    // with NaN are false.
    return x[0] < 0.02 ? std::nan("") : (x[0] - 1) * (x[0] - 1);
  };
  const auto r = minimize(p, VectorXd{{0.0}}, Settings{}, Method::kNelderMead);
  EXPECT_NEAR(r.x_[0], 1.0, 1e-4);
  EXPECT_FALSE(std::isnan(r.f_));
}

}  // namespace
}  // namespace monitor::hyperopt::optimize
