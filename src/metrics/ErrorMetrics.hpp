// The error metrics: cross entropy, mean absolute error, root mean squared
// error, R squared.
#ifndef METRICS_ERRORMETRICS_HPP_
#define METRICS_ERRORMETRICS_HPP_

#include <vector>

#include "metrics/Metric.hpp"

namespace metrics {

/// Mean of -ln(1 - p) for target 0 and -ln(p) for target 1:
/// "cross_entropy_". Predictions are not clipped; a value that is not finite
/// is reported as -1. Targets must be 0 or 1.
class CrossEntropy : public Metric {
 public:
  Poco::JSON::Object score(Features _yhat, Features _y) final;

 private:
  MetricImpl impl_;
};

/// Mean absolute error: "mae_".
class MAE : public Metric {
 public:
  Poco::JSON::Object score(Features _yhat, Features _y) final;

 private:
  MetricImpl impl_;
};

/// Root mean squared error: "rmse_".
class RMSE : public Metric {
 public:
  Poco::JSON::Object score(Features _yhat, Features _y) final;

 private:
  MetricImpl impl_;
};

/// Squared Pearson correlation of predictions and targets: "rsquared_"; -1
/// where a variance is 0. Without targets the array is empty.
class RSquared : public Metric {
 public:
  Poco::JSON::Object score(Features _yhat, Features _y) final;

 private:
  MetricImpl impl_;

  /// Per target: sums of yhat, yhat², y, y², yhat·y (blocks of T places),
  /// then the row count.
  std::vector<double> sums_;
};

}  // namespace metrics

#endif  // METRICS_ERRORMETRICS_HPP_
