// The regression predictor, a linear model.
#ifndef PREDICTORS_LINEARREGRESSION_HPP_
#define PREDICTORS_LINEARREGRESSION_HPP_

#include <memory>
#include <string>
#include <vector>

#include "predictors/LinearModel.hpp"

namespace predictors {

/// The regression predictor: with numerical columns only, the regularised
/// normal equations are solved in closed form; with categorical columns, the
/// model is trained by mini-batches on the sparse matrix.
class LinearRegression final : public LinearModel {
 public:
  using LinearModel::LinearModel;

  LinearRegression(const LinearRegression& _other) = default;

  std::shared_ptr<Predictor> clone() const final {
    return std::make_shared<LinearRegression>(*this);
  }

  bool is_classification() const final { return false; }

  FloatFeature predict(
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical) const final;

  std::string type() const final { return "LinearRegression"; }

 private:
  std::string not_fitted_message() const final {
    return "LinearRegression has not been fitted!";
  }

  std::string not_trained_message() const final {
    return "Cannot retrieve feature importances! Linear Regression has not "
           "been trained!";
  }

  /// The closed-form solution of the regularised normal equations on
  /// standardised dense columns.
  void fit_dense(const std::vector<FloatFeature>& _X_numerical,
                 const FloatFeature& _y) final;

  /// The same normal equations on the sparse columns, by conjugate
  /// gradients.
  std::vector<double> solve_sparse(
      const Eigen::SparseMatrix<double>& _X,
      const Eigen::Map<const Eigen::VectorXd>& _y) const final;
};

}  // namespace predictors

#endif  // PREDICTORS_LINEARREGRESSION_HPP_
