// What the linear and the logistic regression share: fitting on dense or sparse
// inputs, prediction, importances, saving and loading.
#include "predictors/LinearModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>

#include "util/RandomDraws.hpp"
#include "jsonutils/JSON.hpp"
#include "predictors/JSONFile.hpp"
#include "predictors/LinearSolvers.hpp"

namespace predictors {
namespace {}  // namespace

// Standardises the inputs, keeps one weight per scaled column plus a final intercept, and predicts
// with their weighted sum. Fitting takes the dense or the sparse path by whether categorical
// columns are present, with the solvers left to subclasses; prediction makes the same choice and
// repeats the fitted scaling. scaler_ and weights_ are paired by column index, so they must come
// from the same fit or file. Prediction and importances fail while weights_ is empty.
LinearModel::LinearModel(
    const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const PredictorImpl>& _impl,
    const std::vector<Poco::JSON::Object::Ptr>& _dependencies)
    : cmd_(_cmd),
      dependencies_(_dependencies),
      hyperparams_(std::make_shared<const LinearHyperparams>(_cmd)),
      impl_(_impl) {
  // fit, linear_predictor, feature_importances and fingerprint dereference impl_ without a check
  // of their own.
  if (!impl_) {
    throw std::runtime_error("A predictor needs its column record.");
  }
}

// The copy shares the settings and the column record, both const behind their pointers. load()
// points hyperparams_ at a new object, so loading into one model leaves the other's settings
// alone.
LinearModel::LinearModel(const LinearModel& _other)
    : Predictor(_other),
      cmd_(_other.cmd_),
      dependencies_(_other.dependencies_),
      hyperparams_(_other.hyperparams_),
      impl_(_other.impl_),
      scaler_(_other.scaler_),
      weights_(_other.weights_) {}

std::vector<double> LinearModel::initial_weights(const size_t _num_weights) {
  std::mt19937 rng(5489u);
  std::vector<double> weights(_num_weights);
  for (auto& w : weights) {
    w = 2.0 * util::uniform_from_two(&rng) - 1.0;
  }
  return weights;
}

Eigen::MatrixXd LinearModel::scaled_matrix(
    const std::vector<FloatFeature>& _X) const {
  const auto nrows = static_cast<Eigen::Index>(_X.empty() ? 0 : _X[0].size());
  Eigen::MatrixXd X(nrows, static_cast<Eigen::Index>(_X.size()));
  std::vector<double*> out;
  for (Eigen::Index j = 0; j < X.cols(); ++j) {
    // Eigen stores this matrix column by column, so each pointer addresses nrows contiguous
    // doubles for the scaler to fill. Resizing X would invalidate the pointers.
    out.push_back(X.col(j).data());
  }
  scaler_.transform_into(_X, out);
  return X;
}

std::string LinearModel::fit(
    const std::shared_ptr<const logging::AbstractLogger>& _logger,
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical, const FloatFeature& _y,
    const std::optional<std::vector<IntFeature>>& /*_X_categorical_valid*/,
    const std::optional<std::vector<FloatFeature>>& /*_X_numerical_valid*/,
    const std::optional<FloatFeature>& /*_y_valid*/) {
  impl_->check_plausibility(_X_categorical, _X_numerical, _y);
  if (_X_categorical.empty()) {
    fit_dense(_X_numerical, _y);
  } else {
    fit_sparse(_X_categorical, _X_numerical, _y);
  }
  if (_logger) {
    _logger->log("Progress: 100%.");
  }
  return "";
}

Eigen::MatrixXd LinearModel::fit_scaled_matrix(
    const std::vector<FloatFeature>& _X) {
  StandardScaler scaler;
  scaler.fit(_X);
  // scaled_matrix reads scaler_, so the new scaler must be in place before the call. The swap
  // keeps the old one in the local variable, from which the handler restores it if scaling throws.
  std::swap(scaler, scaler_);
  try {
    return scaled_matrix(_X);
  } catch (...) {
    std::swap(scaler, scaler_);
    throw;
  }
}

void LinearModel::fit_sparse(const std::vector<IntFeature>& _X_categorical,
                             const std::vector<FloatFeature>& _X_numerical,
                             const FloatFeature& _y) {
  // The negated range test below also rejects NaN, for which both comparisons are false.
  const double beta1 = hyperparams_->learning_rate_;
  // beta1 = 1 divides 0 by 0 in the bias correction and turns every weight
  // into NaN; a value outside [0, 1) is no decay rate.
  if (!(beta1 >= 0.0 && beta1 < 1.0)) {
    throw std::runtime_error(
        "'learning_rate_' must be at least 0 and below 1.");
  }

  const auto unscaled = impl_->make_csr<double, unsigned int, unsigned long>(
      _X_categorical, _X_numerical);
  StandardScaler scaler;
  scaler.fit(unscaled);
  // The column of ones is added after scaling, so the scaler has no entry for the intercept and
  // weights_ ends up one longer than std_.
  const auto X = solvers::with_intercept(scaler.transform(unscaled));
  const Eigen::Map<const Eigen::VectorXd> y(_y.data(), X.rows());
  auto weights = solve_sparse(X, y);

  // Both members change only after the solver has returned, so a failure before that leaves the
  // previous pair intact.
  scaler_ = std::move(scaler);
  weights_ = std::move(weights);
}

std::vector<double> LinearModel::linear_predictor(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical) const {
  if (weights_.empty()) {
    throw std::runtime_error(not_fitted_message());
  }
  const size_t nrows = impl_->check_plausibility(_X_categorical, _X_numerical);

  if (_X_categorical.empty()) {
    if (_X_numerical.size() + 1 != weights_.size()) {
      throw std::runtime_error("Incorrect number of features! Expected " +
                               std::to_string(weights_.size() - 1) + ", got " +
                               std::to_string(_X_numerical.size()) + ".");
    }
    // The loop below indexes std_ and mean_ without bounds checks, and load() accepts a scaler
    // whose mean_ is empty.
    scaler_.check_dense(_X_numerical.size());
    // Scales on the fly, a block of rows at a time, with the same arithmetic
    // as the scaler: no scaled copy of the input is made.
    constexpr size_t kBlock = 4096;
    std::vector<double> yhat(nrows, 0.0);
    // 10000 rows are taken as 0 to 4095, 4096 to 8191 and 8192 to 9999. Each block passes through
    // all columns before the next begins, so the same short stretch of yhat is reused.
    for (size_t begin = 0; begin < nrows; begin += kBlock) {
      const size_t end = std::min(nrows, begin + kBlock);
      for (size_t j = 0; j < _X_numerical.size(); ++j) {
        const double sd = scaler_.std_[j];
        // A column with standard deviation 0 adds nothing to the prediction; skipping it avoids a
        // division by zero.
        if (sd == 0.0) {
          continue;
        }
        const double w = weights_[j];
        const double mean = scaler_.mean_[j];
        const double* x = _X_numerical[j].data();
        for (size_t i = begin; i < end; ++i) {
          yhat[i] += w * ((x[i] - mean) / sd);
        }
      }
    }
    for (auto& v : yhat) {
      v += weights_.back();
    }
    return yhat;
  }

  const auto X =
      scaler_.transform(impl_->make_csr<double, unsigned int, unsigned long>(
          _X_categorical, _X_numerical));
  // Unlike the matrix in fit_sparse, X has no column of ones, hence the + 1. A wider X would index
  // past the end of weights_.
  if (X.ncols_ + 1 != weights_.size()) {
    throw std::runtime_error(
        "Incorrect number of columns in CSRMatrix! Expected " +
        std::to_string(weights_.size() - 1) + ", got " +
        std::to_string(X.ncols_) + ".");
  }
  std::vector<double> yhat(nrows, weights_.back());
  for (size_t i = 0; i < nrows; ++i) {
    for (auto k = X.indptr_[i]; k < X.indptr_[i + 1]; ++k) {
      yhat[i] += weights_[X.indices_[k]] * X.data_[k];
    }
  }
  return yhat;
}

std::vector<double> LinearModel::feature_importances(const size_t _n) const {
  if (weights_.empty()) {
    throw std::runtime_error(not_trained_message());
  }
  const size_t expected = impl_->num_features();
  if (_n != expected) {
    throw std::runtime_error(
        "Incorrect number of features when retrieving in feature "
        "importances! Expected " +
        std::to_string(expected) + ", got " + std::to_string(_n) + ".");
  }
  std::vector<double> expanded(weights_.size() - 1);
  for (size_t k = 0; k < expanded.size(); ++k) {
    expanded[k] = std::abs(weights_[k]);
  }
  // load() compares the weights with the scaler but not with impl_, so a file from a model with
  // other columns can get this far.
  if (expanded.size() != impl_->num_expanded_columns()) {
    throw std::runtime_error(
        "The model holds " + std::to_string(expanded.size()) +
        " weights, but its columns need " +
        std::to_string(impl_->num_expanded_columns()) + ".");
  }
  std::vector<double> importances(_n, 0.0);
  impl_->compress_importances(expanded, &importances);
  double sum = 0.0;
  for (const double v : importances) {
    sum += v;
  }
  for (auto& v : importances) {
    // All weights zero: no feature matters more than another.
    v = sum > 0.0 ? v / sum : 0.0;
  }
  return importances;
}

Poco::JSON::Object::Ptr LinearModel::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  // The pointer deletes the object it owns, so it gets a heap copy of cmd_ rather than the
  // member's address.
  obj->set("cmd_", Poco::JSON::Object::Ptr(new Poco::JSON::Object(cmd_)));
  obj->set("dependencies_",
           jsonutils::JSON::vector_to_array_ptr_as_is(dependencies_));
  obj->set("impl_", impl_->to_json_obj());
  return obj;
}

void LinearModel::save(const std::string& _path) const {
  Poco::JSON::Object obj;
  // The settings lie at the top level because load() builds LinearHyperparams from the whole
  // object. An unfitted model can be saved too, with an empty weight list.
  obj.set("learning_rate_", hyperparams_->learning_rate_);
  obj.set("reg_lambda_", hyperparams_->reg_lambda_);
  obj.set("scaler_", scaler_.to_json_obj());
  obj.set("weights_", jsonutils::JSON::vector_to_array_ptr(weights_));
  JSONFile::save(_path + ".json", obj);
}

void LinearModel::load(const std::string& _path) {
  const auto fname = _path + ".json";
  const auto obj = JSONFile::load(fname);
  // Everything is read before anything is replaced, so that a broken file
  // leaves the predictor as it was.
  auto hyperparams = std::make_shared<const LinearHyperparams>(*obj);
  const auto scaler_obj = jsonutils::JSON::get_object(*obj, "scaler_");
  StandardScaler scaler(*scaler_obj);
  auto weights = jsonutils::JSON::array_to_vector<double>(
      jsonutils::JSON::get_array(*obj, "weights_"));
  const bool dense = !scaler.mean_.empty();
  // Three entries in std_ need four weights. An empty mean_ skips the comparison of means, and an
  // empty weight list, as an unfitted model has, skips both checks.
  if (!weights.empty() &&
      (scaler.std_.size() + 1 != weights.size() ||
       (dense && scaler.mean_.size() != scaler.std_.size()))) {
    throw std::runtime_error("File '" + fname +
                             "' is inconsistent: 'weights_' must hold one "
                             "entry more than 'scaler_'.'std_'.");
  }
  hyperparams_ = std::move(hyperparams);
  scaler_ = std::move(scaler);
  weights_ = std::move(weights);
}

}  // namespace predictors
