// The best accuracy over cuts of the predictions per target, with its curve.
#ifndef METRICS_ACCURACY_HPP_
#define METRICS_ACCURACY_HPP_

#include "metrics/Metric.hpp"

namespace metrics {

/// The best share of correctly classified rows over 200 cuts of the
/// predictions, binned between their smallest and largest value:
/// "accuracy_", "accuracy_curves_" (200 points per target),
/// "prediction_min_" and "prediction_step_size_". Targets must be 0 or 1.
class Accuracy : public Metric {
 public:
  static constexpr std::size_t kNumBins = 200;

  Poco::JSON::Object score(Features _yhat, Features _y) final;

 private:
  MetricImpl impl_;
};

}  // namespace metrics

#endif  // METRICS_ACCURACY_HPP_
