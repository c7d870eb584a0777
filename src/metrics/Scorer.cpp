// Scores predictions with the metrics of the task.
#include "metrics/Scorer.hpp"

#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "metrics/MetricParser.hpp"

namespace metrics {

// Runs one metric after another on the same columns and merges their members into one object, so a
// key written by two metrics would keep the later value. Each metric is made by name through
// MetricParser just before it scores. The reverse path, get_metrics, filters a full scores object
// down to its filled metric arrays.
Poco::JSON::Object Scorer::score(const bool _is_classification, Features _yhat,
                                 Features _y) {
  static const std::vector<std::string> classification = {"accuracy_", "auc_",
                                                          "cross_entropy_"};
  static const std::vector<std::string> regression = {"mae_", "rmse_",
                                                      "rsquared_"};
  Poco::JSON::Object result;
  for (const auto& name : _is_classification ? classification : regression) {
    const auto obj = MetricParser::parse(name)->score(_yhat, _y);
    for (const auto& [key, value] : obj) {
      result.set(key, value);
    }
  }
  return result;
}

Poco::JSON::Object Scorer::get_metrics(const Poco::JSON::Object& _obj) {
  Poco::JSON::Object result;
  for (const std::string key :
       {"accuracy_", "auc_", "cross_entropy_", "mae_", "rmse_", "rsquared_"}) {
    if (!_obj.has(key)) {
      continue;
    }
    const auto arr = jsonutils::JSON::get_array(_obj, key);
    // An empty array marks a metric that was not computed, so it is left out.
    if (arr->size() > 0) {
      result.set(key, arr);
    }
  }
  return result;
}

}  // namespace metrics
