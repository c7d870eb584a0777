// Scores predictions with the metrics of the task.
#ifndef METRICS_SCORER_HPP_
#define METRICS_SCORER_HPP_

#include <Poco/JSON/Object.h>

#include "metrics/Metric.hpp"

namespace metrics {

/// Scores predictions with the metrics of the task and picks the plain
/// metric values out of a scores object.
class Scorer {
 public:
  /// Classification runs "accuracy_", "auc_" and "cross_entropy_",
  /// regression "mae_", "rmse_" and "rsquared_"; their members are merged.
  static Poco::JSON::Object score(bool _is_classification, Features _yhat,
                                  Features _y);

  /// The non-empty arrays among the six metric values of _obj.
  static Poco::JSON::Object get_metrics(const Poco::JSON::Object& _obj);
};

}  // namespace metrics

#endif  // METRICS_SCORER_HPP_
