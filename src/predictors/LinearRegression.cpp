// The regression predictor: closed-form ridge on dense columns, mini-batches on
// the sparse matrix.
#include "predictors/LinearRegression.hpp"

#include "predictors/LinearSolvers.hpp"

namespace predictors {

void LinearRegression::fit_dense(const std::vector<FloatFeature>& _X_numerical,
                                 const FloatFeature& _y) {
  const Eigen::MatrixXd X = fit_scaled_matrix(_X_numerical);

  const auto p = X.cols();
  const auto n = X.rows();
  const Eigen::Map<const Eigen::VectorXd> y(_y.data(), n);

  // A = [X'X, X'1; 1'X, N] and b = [X'y; 1'y]; the penalty goes on the
  // diagonal of the columns, never on the intercept.
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(p + 1, p + 1);
  A.topLeftCorner(p, p).selfadjointView<Eigen::Lower>().rankUpdate(
      X.transpose());
  A.topLeftCorner(p, p) = A.topLeftCorner(p, p).selfadjointView<Eigen::Lower>();
  const Eigen::VectorXd sums = X.colwise().sum().transpose();
  A.block(0, p, p, 1) = sums;
  A.block(p, 0, 1, p) = sums.transpose();
  A(p, p) = static_cast<double>(n);
  const double lambda = hyperparams_->reg_lambda_;
  if (lambda > 0.0) {
    for (Eigen::Index i = 0; i < p; ++i) {
      A(i, i) += lambda * static_cast<double>(n);
    }
  }
  Eigen::VectorXd b(p + 1);
  b.head(p) = X.transpose() * y;
  b(p) = y.sum();

  const Eigen::VectorXd w = A.fullPivLu().solve(b);
  weights_.assign(w.data(), w.data() + w.size());
}

std::vector<double> LinearRegression::solve_sparse(
    const Eigen::SparseMatrix<double>& _X,
    const Eigen::Map<const Eigen::VectorXd>& _y) const {
  return solvers::ridge(_X, _y, hyperparams_->reg_lambda_);
}

FloatFeature LinearRegression::predict(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical) const {
  return FloatFeature(std::make_shared<std::vector<double>>(
      linear_predictor(_X_categorical, _X_numerical)));
}

}  // namespace predictors
