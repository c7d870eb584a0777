// Makes a metric from its name.
#include "metrics/MetricParser.hpp"

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "metrics/AUC.hpp"
#include "metrics/Accuracy.hpp"
#include "metrics/ErrorMetrics.hpp"

namespace metrics {

// Looks a metric name up in a table of makers and returns the new metric. The table is built once,
// on the first call, and then shared by later calls, while each successful lookup makes an object
// of its own. An unknown name ends in an exception, never in a null pointer.
std::shared_ptr<Metric> MetricParser::parse(const std::string& _name) {
  using Maker = std::function<std::shared_ptr<Metric>()>;
  static const std::vector<std::pair<std::string, Maker>> metrics = {
      {"accuracy_", [] { return std::make_shared<Accuracy>(); }},
      {"auc_", [] { return std::make_shared<AUC>(); }},
      {"cross_entropy_", [] { return std::make_shared<CrossEntropy>(); }},
      {"mae_", [] { return std::make_shared<MAE>(); }},
      {"rmse_", [] { return std::make_shared<RMSE>(); }},
      {"rsquared_", [] { return std::make_shared<RSquared>(); }}};
  for (const auto& [name, make] : metrics) {
    if (name == _name) {
      return make();
    }
  }
  throw std::runtime_error("Metric of type '" + _name + "' not known!");
}

}  // namespace metrics
