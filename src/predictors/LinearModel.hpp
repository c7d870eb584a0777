// The linear model over standardised inputs that the linear and the logistic
// regression share.
#ifndef PREDICTORS_LINEARMODEL_HPP_
#define PREDICTORS_LINEARMODEL_HPP_

#include <Poco/JSON/Object.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "predictors/LinearHyperparams.hpp"
#include "predictors/Predictor.hpp"
#include "predictors/PredictorImpl.hpp"
#include "predictors/StandardScaler.hpp"

namespace predictors {

/// What the linear and the logistic regression share: a linear model with an
/// intercept over standardised inputs, its settings, the fingerprint, the
/// importances and the saved form. With numerical columns only a model is
/// trained on dense columns; as soon as categorical columns are present,
/// the whole input becomes one sparse matrix (numerical columns first, one
/// one-hot block per categorical column) trained by mini-batches.
class LinearModel : public Predictor {
 public:
  LinearModel(const Poco::JSON::Object& _cmd,
              const std::shared_ptr<const PredictorImpl>& _impl,
              const std::vector<Poco::JSON::Object::Ptr>& _dependencies);

  bool accepts_null() const final { return false; }

  std::vector<double> feature_importances(size_t _n) const final;

  Poco::JSON::Object::Ptr fingerprint() const final;

  /// Trains on the dense columns alone when there are no categorical
  /// columns, else on the sparse matrix. / Returns an empty text; logs
  /// "Progress: 100%." when done.
  std::string fit(
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical, const FloatFeature& _y,
      const std::optional<std::vector<IntFeature>>& _X_categorical_valid,
      const std::optional<std::vector<FloatFeature>>& _X_numerical_valid,
      const std::optional<FloatFeature>& _y_valid) final;

  bool is_fitted() const final { return !weights_.empty(); }

  /// Reads path + ".json".
  void load(const std::string& _path) final;

  /// Writes path + ".json" (checked).
  void save(const std::string& _path) const final;

  bool silent() const final { return true; }

  const StandardScaler& scaler() const { return scaler_; }

  /// The weights of the training columns, the intercept last.
  const std::vector<double>& weights() const { return weights_; }

  /// c + 1 weights drawn from [-1, 1) by a 32-bit Mersenne Twister with its
  /// standard seed, in index order: the same on every fit.
  static std::vector<double> initial_weights(size_t _num_weights);

 protected:
  LinearModel(const LinearModel& _other);

  /// The message of feature_importances on an unfitted model.
  virtual std::string not_trained_message() const = 0;

  /// The message of predict on an unfitted model.
  virtual std::string not_fitted_message() const = 0;

  /// Copies the scaled dense columns into one column-major matrix (the
  /// scaler must have been fitted on as many columns).
  Eigen::MatrixXd scaled_matrix(const std::vector<FloatFeature>& _X) const;

  /// Fits the scaler on the dense columns and returns them scaled; when
  /// scaling fails, the scaler stays as it was.
  Eigen::MatrixXd fit_scaled_matrix(const std::vector<FloatFeature>& _X);

  /// The weights (one per column of the scaled sparse matrix `_X`, whose
  /// last column is the intercept's ones) at the optimum of the model's
  /// objective.
  virtual std::vector<double> solve_sparse(
      const Eigen::SparseMatrix<double>& _X,
      const Eigen::Map<const Eigen::VectorXd>& _y) const = 0;

  /// Trains the weights on the dense columns (no categorical columns).
  virtual void fit_dense(const std::vector<FloatFeature>& _X_numerical,
                         const FloatFeature& _y) = 0;

  /// Fits the scaler on the sparse input and trains the weights on it
  /// (solve_sparse) to the optimum of the same objective as the dense path.
  void fit_sparse(const std::vector<IntFeature>& _X_categorical,
                  const std::vector<FloatFeature>& _X_numerical,
                  const FloatFeature& _y);

  /// The linear predictor (before any link function) for every row: dense
  /// or sparse, as the input asks; fails on an unfitted model and on input
  /// that does not fit the trained columns.
  std::vector<double> linear_predictor(
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical) const;

  /// The JSON object of the command.
  Poco::JSON::Object cmd_;

  /// Fingerprints of everything the predictor depends on.
  std::vector<Poco::JSON::Object::Ptr> dependencies_;

  /// The settings; replaced by load().
  std::shared_ptr<const LinearHyperparams> hyperparams_;

  /// The record shared by the pipeline's predictors.
  std::shared_ptr<const PredictorImpl> impl_;

  /// The standardisation fitted on the training input.
  StandardScaler scaler_;

  /// One weight per training column, the intercept last; empty until fitted.
  std::vector<double> weights_;
};

}  // namespace predictors

#endif  // PREDICTORS_LINEARMODEL_HPP_
