// The solvers of the linear and the logistic regression's objectives, dense and
// sparse.
#ifndef PREDICTORS_LINEARSOLVERS_HPP_
#define PREDICTORS_LINEARSOLVERS_HPP_

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <vector>

#include "predictors/CSRMatrix.hpp"

/// The objectives of the linear and the logistic regression solved to
/// convergence, on a dense or a sparse (scaled) design matrix. The weights
/// come back one per column, the intercept last.
namespace predictors::solvers {

/// The scaled sparse input as a column-compressed matrix with a column of
/// ones appended for the intercept.
Eigen::SparseMatrix<double> with_intercept(const CSRMatrixDouble& _X);

/// The ridge regression min ½ Σ (y - X w - b)² + ½ λ n |w|² (the intercept
/// b not penalised), by conjugate gradients on the normal equations: they
/// need no factorisation of the Gram matrix, and from zero they converge to
/// a solution also where one-hot blocks and the intercept are collinear.
/// `_X` holds the intercept's column last.
std::vector<double> ridge(const Eigen::SparseMatrix<double>& _X,
                          const Eigen::VectorXd& _y, double _lambda);

/// The penalised logistic regression min mean(log(1 + e^z) - y z) + ½ λ |w|²
/// with z = X w (the intercept, the last column of ones, penalised like the
/// other weights), by Newton's method with a backtracking line search until
/// the gradient vanishes (at most a fixed number of steps).
std::vector<double> logistic(const Eigen::MatrixXd& _X,
                             const Eigen::VectorXd& _y, double _lambda);
std::vector<double> logistic(const Eigen::SparseMatrix<double>& _X,
                             const Eigen::VectorXd& _y, double _lambda);

}  // namespace predictors::solvers

#endif  // PREDICTORS_LINEARSOLVERS_HPP_
