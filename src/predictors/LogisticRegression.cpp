// The classification predictor: a linear model through the logistic function,
// fitted by quasi-Newton steps or mini-batches.
#include "predictors/LogisticRegression.hpp"

#include <cmath>

#include "predictors/LinearSolvers.hpp"

namespace predictors {

// Fits logistic weights through solvers::logistic and turns linear scores into probabilities. The
// dense path appends the column of ones itself, whereas the sparse path takes a matrix that must
// already end with it. In both, the intercept is therefore the last weight.
void LogisticRegression::fit_dense(
    const std::vector<FloatFeature>& _X_numerical, const FloatFeature& _y) {
  const Eigen::MatrixXd X = fit_scaled_matrix(_X_numerical);
  Eigen::MatrixXd with_ones(X.rows(), X.cols() + 1);
  with_ones << X, Eigen::VectorXd::Ones(X.rows());
  // A view on the target's memory, not a copy; _y needs at least as many values as X has rows.
  const Eigen::Map<const Eigen::VectorXd> y(_y.data(), X.rows());
  weights_ = solvers::logistic(with_ones, y, hyperparams_->reg_lambda_);
}

std::vector<double> LogisticRegression::solve_sparse(
    const Eigen::SparseMatrix<double>& _X,
    const Eigen::Map<const Eigen::VectorXd>& _y) const {
  return solvers::logistic(_X, _y, hyperparams_->reg_lambda_);
}

FloatFeature LogisticRegression::predict(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical) const {
  auto yhat = linear_predictor(_X_categorical, _X_numerical);
  for (auto& v : yhat) {
    // A score of 0 gives 0.5; for a very negative score the exponential becomes infinite and the
    // quotient 0.
    v = 1.0 / (std::exp(-v) + 1.0);
  }
  return FloatFeature(std::make_shared<std::vector<double>>(std::move(yhat)));
}

}  // namespace predictors
