#ifndef MONITOR_API_HYPEROPT_METRIC_HPP_
#define MONITOR_API_HYPEROPT_METRIC_HPP_

// The metrics that searches and tuning routines optimise.

#include <map>
#include <string>
#include <vector>

/// The metrics that searches and tuning routines optimise.
namespace monitor::api::hyperopt {

class Metric {
 public:
  /// "auc", "mae", "rmse", "accuracy", "rsquared" or "cross_entropy"; any
  /// other text fails with "Unknown scores.Metric: '<text>'".
  static Metric from_string(const std::string& _name);

  const std::string& name() const { return name_; }

  /// "auc", "accuracy" and "rsquared": higher is better.
  bool is_maximised() const;

  /// "auc", "accuracy" and "cross_entropy" select the classification form of
  /// a tuned component.
  bool is_classification() const;

  /// The mean of the scores' list under the metric's name, in the metric's
  /// own direction.
  double mean_of(
      const std::map<std::string, std::vector<double>>& _scores) const;

  /// The value to minimise: the mean, negated for maximised metrics.
  double to_minimise(
      const std::map<std::string, std::vector<double>>& _scores) const {
    const double mean = mean_of(_scores);
    return is_maximised() ? -mean : mean;
  }

 private:
  explicit Metric(std::string _name) : name_(std::move(_name)) {}
  std::string name_;
};

}  // namespace monitor::api::hyperopt

#endif  // MONITOR_API_HYPEROPT_METRIC_HPP_
