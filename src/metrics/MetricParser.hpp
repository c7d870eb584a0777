// Makes a metric from its name.
#ifndef METRICS_METRICPARSER_HPP_
#define METRICS_METRICPARSER_HPP_

#include <memory>
#include <string>

#include "metrics/Metric.hpp"

namespace metrics {

/// Makes a metric from its name.
class MetricParser {
 public:
  /// "accuracy_", "auc_", "cross_entropy_", "mae_", "rmse_" or "rsquared_"
  /// (compared exactly); any other name fails.
  static std::shared_ptr<Metric> parse(const std::string& _name);
};

}  // namespace metrics

#endif  // METRICS_METRICPARSER_HPP_
