// A fitted pipeline's scores, feature statistics and importances.
#ifndef METRICS_SCORES_HPP_
#define METRICS_SCORES_HPP_

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>
#include <vector>

namespace metrics {

/// What a fitted pipeline knows of its quality and its features: metric
/// values per target, the classification curves, feature statistics and
/// importances, feature names, the set scored last and the history of past
/// scorings. A shared record is never changed: updates go to a copy.
class Scores {
 public:
  Scores() = default;

  /// A record folded from the scores JSON.
  explicit Scores(const Poco::JSON::Object& _obj) { from_json_obj(_obj); }

  Scores(const Scores&) = default;
  Scores& operator=(const Scores&) = default;
  ~Scores() = default;

  /// Folds _obj into the record. The metric values are always emptied
  /// first; every other key that _obj lacks leaves its field as it is.
  void from_json_obj(const Poco::JSON::Object& _obj);

  /// Writes the scores JSON (compact) to _fname; returns whether the file
  /// was written completely.
  bool save(const std::string& _fname) const;

  /// The scores JSON: all 24 keys, empty ones included.
  Poco::JSON::Object to_json_obj() const;

  /// Appends a history entry: the present metric values with "date_time_"
  /// (local time) and "set_used_".
  void to_history();

  const std::vector<std::vector<double>>& feature_correlations() const {
    return feature_correlations_;
  }
  const std::vector<std::vector<double>>& feature_importances() const {
    return feature_importances_;
  }
  const std::vector<std::vector<double>>& column_importances() const {
    return column_importances_;
  }
  const std::vector<Poco::JSON::Object::Ptr>& column_descriptions() const {
    return column_descriptions_;
  }
  const std::vector<std::string>& feature_names() const {
    return feature_names_;
  }
  const std::vector<std::vector<double>>& fpr() const { return fpr_; }
  const std::vector<Poco::JSON::Object::Ptr>& history() const {
    return history_;
  }
  const std::vector<std::vector<double>>& lift() const { return lift_; }
  const std::vector<double>& mae() const { return mae_; }
  const std::vector<std::vector<double>>& precision() const {
    return precision_;
  }
  const std::vector<double>& rmse() const { return rmse_; }
  const std::vector<double>& rsquared() const { return rsquared_; }
  const std::string& set_used() const { return set_used_; }
  const std::vector<std::vector<double>>& tpr() const { return tpr_; }

 private:
  std::vector<double> accuracy_;
  std::vector<std::vector<double>> accuracy_curves_;
  std::vector<double> auc_;
  std::vector<std::vector<std::vector<double>>> average_targets_;
  std::vector<Poco::JSON::Object::Ptr> column_descriptions_;
  std::vector<std::vector<double>> column_importances_;
  std::vector<double> cross_entropy_;
  std::vector<std::vector<double>> feature_correlations_;
  std::vector<std::vector<std::int32_t>> feature_densities_;
  std::vector<std::vector<double>> feature_importances_;
  std::vector<std::string> feature_names_;
  std::vector<std::vector<double>> fpr_;
  std::vector<Poco::JSON::Object::Ptr> history_;
  std::vector<std::vector<double>> labels_;
  std::vector<std::vector<double>> lift_;
  std::vector<double> mae_;
  std::vector<std::vector<double>> precision_;
  std::vector<double> prediction_min_;
  std::vector<double> prediction_step_size_;
  std::vector<std::vector<double>> proportion_;
  std::vector<double> rmse_;
  std::vector<double> rsquared_;
  std::string set_used_;
  std::vector<std::vector<double>> tpr_;
};

}  // namespace metrics

#endif  // METRICS_SCORES_HPP_
