// The staged tuning routines of the feature learners and the predictors.

#include "monitor/tuning/Tuning.hpp"

#include <array>
#include <stdexcept>
#include <utility>

namespace monitor::tuning {

const helpers::Routine* find_routine(const std::string& _what) {
  // "what_" is compared as a whole and with its case.
  static const std::array<std::pair<const char*, helpers::Routine>, 10> kTable =
      {{{"KiteSpan", kitespan::routine()},
        {"KiteSpanTimeSeries", kitespan::routine()},
        {"Quillan", quillan::routine()},
        {"QuillanTimeSeries", quillan::routine()},
        {"Dravik", dravik::routine()},
        {"DravikTimeSeries", dravik::routine()},
        {"Vesko", vesko::routine()},
        {"VeskoTimeSeries", vesko::routine()},
        {"Linear", linear::routine()},
        {"XGBoost", xgboost::routine()}}};
  for (const auto& [name, routine] : kTable) {
    if (_what == name) {
      return &routine;
    }
  }
  return nullptr;
}

api::pipeline::Pipeline launch(const api::commands::Tune& _cmd, int _port,
                               const api::communication::Logger* _logger) {
  const auto* routine = find_routine(_cmd.what_);
  if (!routine) {
    throw std::runtime_error("Unknown tuning routine: '" + _cmd.what_ + "'");
  }
  return helpers::tune(*routine, _cmd, _port, _logger);
}

}  // namespace monitor::tuning
