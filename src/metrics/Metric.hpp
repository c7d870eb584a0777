// The interface of every metric: predictions and targets in, one value per
// target out.
#ifndef METRICS_METRIC_HPP_
#define METRICS_METRIC_HPP_

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <vector>

#include "helpers/Feature.hpp"

namespace metrics {

using Features = std::vector<helpers::Feature<double, true>>;

/// Compares predictions with targets: one column per target in both vectors,
/// predictions first. Every member of the returned object is an array with
/// one element per target, in target order.
class Metric {
 public:
  Metric() = default;
  virtual ~Metric() = default;

  /// The findings of the metric (see each metric for its members).
  virtual Poco::JSON::Object score(Features _yhat, Features _y) = 0;
};

/// What every metric keeps of its last call: the columns share their storage
/// with the caller's, so keeping them copies no values.
class MetricImpl {
 public:
  MetricImpl() = default;
  ~MetricImpl() = default;

  /// Keeps the arguments of a new call.
  void set(Features _yhat, Features _y) {
    yhat_ = std::move(_yhat);
    y_ = std::move(_y);
  }

  /// The number of rows: those of the first target column (0 without one).
  std::size_t nrows() const { return y_.empty() ? 0 : y_.front().size(); }

  /// The number of targets.
  std::size_t ntargets() const { return y_.size(); }

  /// The target of a row.
  double y(const std::size_t _row, const std::size_t _target) const {
    return y_[_target][_row];
  }

  /// The values of a target column (read once per column, not per row).
  const double* y_data(const std::size_t _target) const {
    return y_[_target].data();
  }

  /// The predictions of a target.
  const double* yhat_data(const std::size_t _target) const {
    return yhat_[_target].data();
  }

  /// The prediction of a row.
  double yhat(const std::size_t _row, const std::size_t _target) const {
    return yhat_[_target][_row];
  }

 private:
  Features y_;
  Features yhat_;
};

}  // namespace metrics

#endif  // METRICS_METRIC_HPP_
