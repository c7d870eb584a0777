// The interface of every predictor: fit, predict, importances, saving, as
// feature selector or final predictor.
#ifndef PREDICTORS_PREDICTOR_HPP_
#define PREDICTORS_PREDICTOR_HPP_

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/Feature.hpp"
#include "logging/AbstractLogger.hpp"

namespace predictors {

using FloatFeature = helpers::Feature<double, true>;
using IntFeature = helpers::Feature<int, true>;

/// A model trained on the features of a pipeline: used as a feature selector
/// (ranking features by importance) or as a final predictor. Every input is
/// given as categorical columns (already encoded by the shared
/// PredictorImpl) and numerical columns (the learners' selected features,
/// then the plain numerical columns). Predictors are held through shared
/// owners; a fitted predictor is only read, so it may be shared between
/// threads.
class Predictor {
 public:
  Predictor() = default;
  virtual ~Predictor() = default;

  /// Whether null values may occur in the input columns.
  virtual bool accepts_null() const = 0;

  /// A deep copy (fitted state included); the copy shares the record.
  virtual std::shared_ptr<Predictor> clone() const = 0;

  /// One importance per feature position, summing to 1; _n must be the
  /// record's feature count.
  virtual std::vector<double> feature_importances(size_t _n) const = 0;

  /// The identity of the unfitted predictor in its context: its command,
  /// its dependencies and the record. Fitted state never enters it.
  virtual Poco::JSON::Object::Ptr fingerprint() const = 0;

  /// Trains the predictor; progress goes to the logger, which may be empty.
  /// The validation set is optional and, when given, needs all three parts.
  virtual std::string fit(
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical, const FloatFeature& _y,
      const std::optional<std::vector<IntFeature>>& _X_categorical_valid,
      const std::optional<std::vector<FloatFeature>>& _X_numerical_valid,
      const std::optional<FloatFeature>& _y_valid) = 0;

  /// Whether the predictions are probabilities of a two-class target.
  virtual bool is_classification() const = 0;

  /// Whether fitted state exists.
  virtual bool is_fitted() const = 0;

  /// Restores the fitted state that save() wrote for the same path.
  virtual void load(const std::string& _path) = 0;

  /// One prediction per row.
  virtual FloatFeature predict(
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical) const = 0;

  /// Writes the fitted state to a file or files derived from the path;
  /// every write is checked.
  virtual void save(const std::string& _path) const = 0;

  /// Whether the progress lines go to the client only.
  virtual bool silent() const = 0;

  /// Short type name used in progress messages.
  virtual std::string type() const = 0;

 protected:
  Predictor(const Predictor&) = default;
  Predictor& operator=(const Predictor&) = default;
};

}  // namespace predictors

#endif  // PREDICTORS_PREDICTOR_HPP_
