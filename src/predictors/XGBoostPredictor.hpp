// The gradient-boosting predictor over the library's C interface.
#ifndef PREDICTORS_XGBOOSTPREDICTOR_HPP_
#define PREDICTORS_XGBOOSTPREDICTOR_HPP_

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "predictors/Predictor.hpp"
#include "predictors/PredictorImpl.hpp"
#include "predictors/XGBoostC.hpp"
#include "predictors/XGBoostHyperparams.hpp"
#include "predictors/XGBoostMatrix.hpp"

namespace predictors {

/// The early stopping of the boosting loop: training ends once the
/// validation score has not improved (become lower) for as many iterations
/// as the patience says. A NaN score never improves.
class XGBoostEarlyStopping {
 public:
  explicit XGBoostEarlyStopping(uint64_t _rounds) : rounds_(_rounds) {}

  /// Records the score of one iteration; true when training should stop.
  bool stop_after(double _score);

 private:
  double best_ = std::numeric_limits<double>::max();
  uint64_t since_best_ = 0;
  uint64_t rounds_;
};

/// Gradient boosting of trees or linear models through the library's C
/// interface. Missing values are NaN on every path. The trained model lives
/// only as the library's model bytes: every prediction, importance and save
/// restores a booster from them, so a fitted predictor holds no library
/// handle and const operations may run side by side.
class XGBoostPredictor final : public Predictor {
 public:
  XGBoostPredictor(const Poco::JSON::Object& _cmd,
                   const std::shared_ptr<const PredictorImpl>& _impl,
                   const std::vector<Poco::JSON::Object::Ptr>& _dependencies);

  XGBoostPredictor(const XGBoostPredictor& _other) = default;

  bool accepts_null() const final { return false; }

  std::shared_ptr<Predictor> clone() const final {
    return std::make_shared<XGBoostPredictor>(*this);
  }

  /// Total gains per feature position (one-hot blocks summed), normalised.
  std::vector<double> feature_importances(size_t _n) const final;

  Poco::JSON::Object::Ptr fingerprint() const final;

  /// Returns "\nXGBoost: Trained <n_estimators_> trees." (or "linear
  /// models.").
  std::string fit(
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical, const FloatFeature& _y,
      const std::optional<std::vector<IntFeature>>& _X_categorical_valid,
      const std::optional<std::vector<FloatFeature>>& _X_numerical_valid,
      const std::optional<FloatFeature>& _y_valid) final;

  bool is_classification() const final {
    return hyperparams_.is_classification();
  }

  bool is_fitted() const final { return !model_.empty(); }

  /// Reads a model file in the library's format.
  void load(const std::string& _path) final;

  FloatFeature predict(
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical) const final;

  /// Writes the model file at the path, in the library's format.
  void save(const std::string& _path) const final;

  bool silent() const final { return hyperparams_.silent_; }

  std::string type() const final { return "XGBoost"; }

  /// A matrix built from batches of numerical features; the library's cache
  /// goes into a fresh folder inside _cache_parent.
  XGBoostMatrix convert_to_memory_mapped_dmatrix_dense(
      const std::vector<FloatFeature>& _numerical,
      const std::optional<FloatFeature>& _target,
      const std::filesystem::path& _cache_parent) const;

  /// A matrix built from batches of categorical and numerical features.
  XGBoostMatrix convert_to_memory_mapped_dmatrix_sparse(
      const std::vector<IntFeature>& _categorical,
      const std::vector<FloatFeature>& _numerical,
      const std::optional<FloatFeature>& _target,
      const std::filesystem::path& _cache_parent) const;

  /// The in-memory matrix of the input (dense with numerical features only,
  /// sparse otherwise), labelled when a target is given.
  XGBoostMatrix make_matrix(const std::vector<IntFeature>& _X_categorical,
                            const std::vector<FloatFeature>& _X_numerical,
                            const std::optional<FloatFeature>& _y) const;

  /// One prediction per row of the matrix, from the fitted model.
  std::vector<double> predict_matrix(const XGBoostMatrix& _matrix,
                                     uint64_t _nrows) const;

  /// The model bytes.
  const std::vector<char>& model() const { return model_; }

 private:
  void add_target(const XGBoostMatrix& _matrix, const FloatFeature& _y) const;

  XGBoostC::BoosterPtr allocate_booster(
      const std::vector<DMatrixHandle>& _matrices) const;

  /// A booster restored from the model bytes, for the given matrices.
  XGBoostC::BoosterPtr reload_booster(
      const std::vector<DMatrixHandle>& _matrices) const;

  XGBoostMatrix convert_to_in_memory_dmatrix_dense(
      const std::vector<FloatFeature>& _X_numerical) const;

  XGBoostMatrix convert_to_in_memory_dmatrix_sparse(
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical) const;

  double evaluate_iter(const XGBoostMatrix& _valid, BoosterHandle _booster,
                       int _i) const;

  void fit_handle(const std::shared_ptr<const logging::AbstractLogger>& _logger,
                  const XGBoostMatrix& _train,
                  const std::optional<XGBoostMatrix>& _valid,
                  BoosterHandle _booster) const;

  /// Adds the gains (trees) or absolute weights (linear models) of one dump
  /// text to the importances per matrix column.
  void parse_dump(const std::string& _dump,
                  std::vector<double>* _importances) const;

  void set_hyperparameters(BoosterHandle _booster, bool _external) const;

  /// The model bytes of a trained booster.
  static std::vector<char> store(BoosterHandle _booster);

  /// The JSON object of the command.
  Poco::JSON::Object cmd_;

  /// Fingerprints of everything the predictor depends on.
  std::vector<Poco::JSON::Object::Ptr> dependencies_;

  XGBoostHyperparams hyperparams_;

  /// The record shared by the pipeline's predictors.
  std::shared_ptr<const PredictorImpl> impl_;

  /// The library's model bytes; empty until fit or load succeeds.
  std::vector<char> model_;
};

}  // namespace predictors

#endif  // PREDICTORS_XGBOOSTPREDICTOR_HPP_
