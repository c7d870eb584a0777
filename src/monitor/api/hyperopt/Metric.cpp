// The metrics that searches and tuning routines optimise.

#include "monitor/api/hyperopt/Metric.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace monitor::api::hyperopt {

namespace {

// One row of the lookup table behind Metric: a name is checked once when a Metric is made, and
// each later question about direction or form searches the table again by that name.
struct MetricInfo {
  const char* name;
  bool maximised;
  bool classification;
};

// The size must equal the number of rows: a missing row would leave a null name, which the
// comparison in info cannot take.
constexpr std::array<MetricInfo, 6> kMetrics = {{
    {"auc", true, true},
    {"mae", false, false},
    {"rmse", false, false},
    {"accuracy", true, true},
    {"rsquared", true, false},
    {"cross_entropy", false, true},
}};

const MetricInfo& info(const std::string& _name) {
  const auto it =
      std::find_if(kMetrics.begin(), kMetrics.end(),
                   [&](const MetricInfo& _m) { return _name == _m.name; });
  if (it == kMetrics.end()) {
    throw std::runtime_error("Unknown scores.Metric: '" + _name + "'");
  }
  return *it;
}

}  // namespace

Metric Metric::from_string(const std::string& _name) {
  // Called only for its exception, so a Metric never holds a name that later lookups fail on.
  info(_name);
  return Metric(_name);
}

bool Metric::is_maximised() const { return info(name_).maximised; }

bool Metric::is_classification() const { return info(name_).classification; }

double Metric::mean_of(
    const std::map<std::string, std::vector<double>>& _scores) const {
  const auto it = _scores.find(name_);
  if (it == _scores.end()) {
    throw std::runtime_error("scores contain no field named '" + name_ + "'");
  }
  // An empty list would otherwise give 0.0 / 0, which is NaN.
  if (it->second.empty()) {
    throw std::runtime_error("'" + name_ + "' contains an empty array");
  }
  double sum = 0.0;
  for (const double v : it->second) {
    sum += v;
  }
  return sum / static_cast<double>(it->second.size());
}

}  // namespace monitor::api::hyperopt
