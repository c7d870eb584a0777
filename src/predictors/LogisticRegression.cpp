#include "predictors/LogisticRegression.hpp"

#include <cmath>

#include "optimizers/BFGS.hpp"

namespace predictors {
namespace {

/// Passes over the data at most.
constexpr size_t kMaxEpochs = 1000;

/// The training ends when the mean gradient's norm falls below this.
constexpr double kTolerance = 1e-4;

}  // namespace

void LogisticRegression::fit_dense(
    const std::vector<FloatFeature>& _X_numerical, const FloatFeature& _y) {
  const Eigen::MatrixXd X = fit_scaled_matrix(_X_numerical);

  const auto p = X.cols();
  const auto n = X.rows();
  const Eigen::Map<const Eigen::VectorXd> y(_y.data(), n);
  const double lambda = hyperparams_->reg_lambda_;

  auto weights = initial_weights(static_cast<size_t>(p) + 1);
  optimizers::BFGS bfgs(1.0, static_cast<size_t>(p) + 1);
  std::vector<double> gradients(static_cast<size_t>(p) + 1, 0.0);

  if (n > 0) {
    Eigen::VectorXd e(n);
    for (size_t epoch = 0; epoch < kMaxEpochs; ++epoch) {
      const Eigen::Map<const Eigen::VectorXd> w(weights.data(), p);
      e = ((X * w).array() + weights.back())
              .unaryExpr([](double z) { return 1.0 / (std::exp(-z) + 1.0); })
              .matrix() -
          y;
      Eigen::Map<Eigen::VectorXd> g(gradients.data(), p + 1);
      g.head(p) = X.transpose() * e;
      g(p) = e.sum();
      g /= static_cast<double>(n);
      if (lambda > 0.0) {
        g += lambda * Eigen::Map<const Eigen::VectorXd>(weights.data(), p + 1);
      }
      if (g.norm() < kTolerance) {
        break;
      }
      bfgs.update_weights(static_cast<double>(epoch), gradients, &weights);
    }
  }

  weights_ = std::move(weights);
}

FloatFeature LogisticRegression::predict(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical) const {
  auto yhat = linear_predictor(_X_categorical, _X_numerical);
  for (auto& v : yhat) {
    v = 1.0 / (std::exp(-v) + 1.0);
  }
  return FloatFeature(std::make_shared<std::vector<double>>(std::move(yhat)));
}

}  // namespace predictors
