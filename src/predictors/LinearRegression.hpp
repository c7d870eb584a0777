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

  /// Returns an empty text; logs "Progress: 100%." when done.
  std::string fit(
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical, const FloatFeature& _y,
      const std::optional<std::vector<IntFeature>>& _X_categorical_valid,
      const std::optional<std::vector<FloatFeature>>& _X_numerical_valid,
      const std::optional<FloatFeature>& _y_valid) final;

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

  /// The closed-form solution on standardised dense columns.
  void solve_arithmetically(const std::vector<FloatFeature>& _X_numerical,
                            const FloatFeature& _y);
};

}  // namespace predictors

#endif  // PREDICTORS_LINEARREGRESSION_HPP_
