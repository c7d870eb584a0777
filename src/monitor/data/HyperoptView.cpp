#include "monitor/data/HyperoptView.hpp"

#include <algorithm>

#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/data/helpers/Tables.hpp"

namespace monitor::data::hyperoptview {

std::map<std::string, api::structs::Hyperopt> copy_searches(
    const StandardVariables& _vars) {
  return _vars.hyperopts_map_ ? *_vars.hyperopts_map_
                              : std::map<std::string, api::structs::Hyperopt>();
}

HyperoptTable new_hyperopt_table(
    const std::vector<std::string>& /*_filters*/,
    const std::map<std::string, api::structs::Hyperopt>& _searches,
    const int _port) {
  HyperoptTable table;
  for (const auto& [key, record] : _searches) {
    std::shared_ptr<api::hyperopt::HyperparameterOptimization> search;
    double score = 0.0;
    try {
      search = api::hyperopt::parse(api::commands::command_var(record.cmd_),
                                    {_port});
      score = search->best_score();
    } catch (const std::exception&) {
      // Not fitted, no numeric score or an unknown metric: not listed.
      continue;
    }
    std::string pipeline = "--";
    try {
      pipeline = search->best_pipeline().name();
    } catch (const std::exception&) {
      // A best pipeline that is gone still leaves the search's row.
    }
    table.data_.push_back({record.cmd_.name_, record.cmd_.score_,
                           helpers::round_general(score), pipeline, ""});
  }
  std::sort(table.data_.begin(), table.data_.end(),
            [](const auto& _a, const auto& _b) { return _a[0] < _b[0]; });
  return table;
}

}  // namespace monitor::data::hyperoptview
