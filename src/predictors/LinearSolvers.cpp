// The solvers of the linear and the logistic regression's objectives, dense and
// sparse.
#include "predictors/LinearSolvers.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <Eigen/IterativeLinearSolvers>

namespace predictors::solvers {
namespace {

/// Newton steps at most; a convex smooth objective converges in far fewer,
/// and separable data without a penalty, which has no optimum, stops here.
constexpr int kMaxNewtonSteps = 100;

/// The largest entry of the gradient at which the objective counts as
/// minimised.
constexpr double kGradientTolerance = 1e-12;

/// Relative residual of the conjugate gradients.
constexpr double kResidualTolerance = 1e-14;

// Computes log(1 + e^z) without overflow, since the exponent is never positive. For z = 1000 it
// gives 1000 + log1p(e^-1000) = 1000, where e^1000 itself would be infinite; for z = 0 it gives
// log 2.
double softplus(double _z) {
  return std::max(_z, 0.0) + std::log1p(std::exp(-std::abs(_z)));
}

// Each branch exponentiates a value of at most 0, so a large |z| yields 0 or 1 instead of inf /
// inf.
double sigmoid(double _z) {
  return _z >= 0.0 ? 1.0 / (1.0 + std::exp(-_z))
                   : std::exp(_z) / (1.0 + std::exp(_z));
}

/// The conjugate gradients on a symmetric positive (semi-)definite sparse
/// system, with an iteration cap that grows with its size.
Eigen::VectorXd solve_spd(const Eigen::SparseMatrix<double>& _a,
                          const Eigen::VectorXd& _b) {
  // Lower | Upper makes the products use the whole matrix, so both triangles of _a must be stored,
  // as they are in the results of gram and ridge.
  Eigen::ConjugateGradient<Eigen::SparseMatrix<double>,
                           Eigen::Lower | Eigen::Upper>
      cg;
  cg.setTolerance(kResidualTolerance);
  // A system with 5 unknowns may take 10 * 5 + 100 = 150 iterations.
  cg.setMaxIterations(static_cast<Eigen::Index>(10 * _a.rows() + 100));
  cg.compute(_a);
  return cg.solve(_b);
}

Eigen::VectorXd solve_spd(const Eigen::MatrixXd& _a,
                          const Eigen::VectorXd& _b) {
  return _a.ldlt().solve(_b);
}

template <class Matrix>
Matrix gram(const Matrix& _X, const Eigen::VectorXd& _weights, double _lambda) {
  if constexpr (std::is_same_v<Matrix, Eigen::MatrixXd>) {
    const Eigen::MatrixXd scaled = _weights.cwiseSqrt().asDiagonal() * _X;
    Eigen::MatrixXd h = scaled.transpose() * scaled;
    h.diagonal().array() += _lambda;
    return h;
  } else {
    const Eigen::SparseMatrix<double> scaled =
        _weights.cwiseSqrt().asDiagonal() * _X;
    Eigen::SparseMatrix<double> h = scaled.transpose() * scaled;
    // Adding a sparse identity also creates diagonal entries that the product does not store, for
    // instance for a column without entries.
    Eigen::SparseMatrix<double> identity(h.rows(), h.cols());
    identity.setIdentity();
    return h + _lambda * identity;
  }
}

// Starts at zero weights and repeats: gradient, Hessian from gram, Newton direction from
// solve_spd, then a step length that lowers the objective. The overload of solve_spd follows from
// the matrix type: LDLT for dense, conjugate gradients for sparse.
template <class Matrix>
std::vector<double> newton_logistic(const Matrix& _X, const Eigen::VectorXd& _y,
                                    double _lambda) {
  const auto n = static_cast<double>(_X.rows());
  const double lambda = _lambda > 0.0 ? _lambda : 0.0;
  Eigen::VectorXd w = Eigen::VectorXd::Zero(_X.cols());
  // Without rows the mean would divide by zero, so the weights stay zero.
  if (_X.rows() == 0) {
    return std::vector<double>(w.data(), w.data() + w.size());
  }
  const auto objective = [&](const Eigen::VectorXd& _w) {
    const Eigen::VectorXd z = _X * _w;
    double sum = 0.0;
    for (Eigen::Index i = 0; i < z.size(); ++i) {
      sum += softplus(z[i]) - _y[i] * z[i];
    }
    return sum / n + 0.5 * lambda * _w.squaredNorm();
  };
  double value = objective(w);
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    const Eigen::VectorXd z = _X * w;
    Eigen::VectorXd p(z.size());
    Eigen::VectorXd d(z.size());
    for (Eigen::Index i = 0; i < z.size(); ++i) {
      p[i] = sigmoid(z[i]);
      // The second derivative of the loss in z, divided by n because the objective is a mean; it
      // lies between 0 and 0.25 / n, as gram's square root requires.
      d[i] = p[i] * (1.0 - p[i]) / n;
    }
    const Eigen::VectorXd g =
        Eigen::VectorXd(_X.transpose() * (p - _y)) / n + lambda * w;
    // Written as a negation so that a NaN gradient ends the loop too.
    if (!(g.cwiseAbs().maxCoeff() > kGradientTolerance)) {
      break;
    }
    const Eigen::VectorXd direction = -solve_spd(gram(_X, d, lambda), g);
    const double slope = g.dot(direction);
    // The slope is the directional derivative; unless it is negative, the direction promises no
    // descent and the current weights are kept.
    if (!(slope < 0.0)) {
      break;
    }
    double t = 1.0;
    Eigen::VectorXd next = w + direction;
    double next_value = objective(next);
    // Halves the step until the objective falls by at least 1e-4 of what the slope predicts. With
    // value 0.5 and slope -0.2, the full step must reach 0.49998 and the half step 0.49999. A NaN
    // objective also counts as a failure, and t stops shrinking once it is at most 1e-12.
    while (!(next_value <= value + 1e-4 * t * slope) && t > 1e-12) {
      t /= 2.0;
      next = w + t * direction;
      next_value = objective(next);
    }
    // The search can end at the smallest step without a decrease; the weights then stay as they
    // were, so an accepted step never raises the objective.
    if (!(next_value <= value)) {
      break;
    }
    w = next;
    value = next_value;
  }
  return std::vector<double>(w.data(), w.data() + w.size());
}

}  // namespace

Eigen::SparseMatrix<double> with_intercept(const CSRMatrixDouble& _X) {
  const auto nrows = _X.nrows();
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(_X.data_.size() + nrows);
  for (size_t i = 0; i < nrows; ++i) {
    for (auto k = _X.indptr_[i]; k < _X.indptr_[i + 1]; ++k) {
      entries.emplace_back(static_cast<Eigen::Index>(i),
                           static_cast<Eigen::Index>(_X.indices_[k]),
                           _X.data_[k]);
    }
    // Every row gets its one, even a row without stored entries. With 3 input columns the ones go
    // to column 3 and the result has 4 columns.
    entries.emplace_back(static_cast<Eigen::Index>(i),
                         static_cast<Eigen::Index>(_X.ncols_), 1.0);
  }
  Eigen::SparseMatrix<double> X(static_cast<Eigen::Index>(nrows),
                                static_cast<Eigen::Index>(_X.ncols_ + 1));
  X.setFromTriplets(entries.begin(), entries.end());
  return X;
}

std::vector<double> ridge(const Eigen::SparseMatrix<double>& _X,
                          const Eigen::VectorXd& _y, double _lambda) {
  const auto p = _X.cols();
  Eigen::SparseMatrix<double> normal = _X.transpose() * _X;
  if (_lambda > 0.0) {
    // The normal equations use sums over the rows, not means, so λ is scaled by the row count: λ =
    // 0.1 with 200 rows adds 20 to the diagonal.
    const double penalty = _lambda * static_cast<double>(_X.rows());
    // Stops before the last column, the intercept. coeffRef inserts the diagonal entry if the
    // product has none.
    for (Eigen::Index k = 0; k + 1 < p; ++k) {
      normal.coeffRef(k, k) += penalty;
    }
  }
  const Eigen::VectorXd rhs = _X.transpose() * _y;
  const Eigen::VectorXd w = solve_spd(normal, rhs);
  return std::vector<double>(w.data(), w.data() + w.size());
}

std::vector<double> logistic(const Eigen::MatrixXd& _X,
                             const Eigen::VectorXd& _y, double _lambda) {
  return newton_logistic(_X, _y, _lambda);
}

std::vector<double> logistic(const Eigen::SparseMatrix<double>& _X,
                             const Eigen::VectorXd& _y, double _lambda) {
  return newton_logistic(_X, _y, _lambda);
}

}  // namespace predictors::solvers
