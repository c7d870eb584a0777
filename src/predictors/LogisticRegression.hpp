// The classification predictor for a two-class target, a linear model through
// the logistic function.
#ifndef PREDICTORS_LOGISTICREGRESSION_HPP_
#define PREDICTORS_LOGISTICREGRESSION_HPP_

#include <memory>
#include <string>
#include <vector>

#include "predictors/LinearModel.hpp"

namespace predictors {

/// The classification predictor for a two-class target (1.0 positive, 0.0
/// negative): a linear model whose output goes through the logistic
/// function. Trained by full-batch quasi-Newton steps on dense columns, by
/// mini-batches on the sparse matrix when categorical columns are present.
/// Both paths penalise the intercept too.
class LogisticRegression final : public LinearModel {
 public:
  using LinearModel::LinearModel;

  LogisticRegression(const LogisticRegression& _other) = default;

  std::shared_ptr<Predictor> clone() const final {
    return std::make_shared<LogisticRegression>(*this);
  }

  bool is_classification() const final { return true; }

  /// Probabilities of the positive class.
  FloatFeature predict(
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical) const final;

  std::string type() const final { return "LogisticRegression"; }

 private:
  std::string not_fitted_message() const final {
    return "LogisticRegression has not been fitted!";
  }

  std::string not_trained_message() const final {
    return "Cannot retrieve feature importances! Logistic Regression has not "
           "been trained!";
  }

  /// Newton's method on the standardised dense columns.
  void fit_dense(const std::vector<FloatFeature>& _X_numerical,
                 const FloatFeature& _y) final;

  std::vector<double> solve_sparse(
      const Eigen::SparseMatrix<double>& _X,
      const Eigen::Map<const Eigen::VectorXd>& _y) const final;
};

}  // namespace predictors

#endif  // PREDICTORS_LOGISTICREGRESSION_HPP_
