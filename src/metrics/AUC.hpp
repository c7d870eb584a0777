// The area under the ROC curve per target, with its downsampled curves.
#ifndef METRICS_AUC_HPP_
#define METRICS_AUC_HPP_

#include <Poco/JSON/Array.h>

#include <utility>
#include <vector>

#include "metrics/Metric.hpp"

namespace metrics {

/// The area under the ROC curve of each target, with its curves downsampled
/// to at most about 100 points: "auc_", "fpr_", "tpr_", "lift_",
/// "precision_" and "proportion_". Depends only on the order of the
/// predictions.
class AUC : public Metric {
 public:
  Poco::JSON::Object score(Features _yhat, Features _y) final;

  /// The kept points of a curve: every step-th point (step 1 below 100
  /// points, else a hundredth), then the last point once more.
  static std::vector<double> downsample(const std::vector<double>& _curve);

 private:
  /// The (prediction, target) pairs of a target, sorted by prediction.
  std::vector<std::pair<double, double>> make_pairs(std::size_t _target) const;

 private:
  MetricImpl impl_;
};

}  // namespace metrics

#endif  // METRICS_AUC_HPP_
