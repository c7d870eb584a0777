#ifndef MONITOR_DATA_HYPEROPTVIEW_HPP_
#define MONITOR_DATA_HYPEROPTVIEW_HPP_

#include <map>
#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Records.hpp"

/// The table of a project's hyperparameter searches.
namespace monitor::data::hyperoptview {

/// One row per search that has a best score: name, metric, best score
/// (4 significant digits), best pipeline ("--" when the engine cannot
/// load it), "".
struct HyperoptTable {
  std::vector<std::vector<std::string>> data_;
  helpers::JsonValue to_json() const { return helpers::data_rows(data_); }
};

/// The project's search records by name. The caller holds the project's
/// lock for reading while it copies them; the table is then made without
/// it, because loading a pipeline makes the engine post notices that take
/// that lock for writing.
std::map<std::string, api::structs::Hyperopt> copy_searches(
    const StandardVariables& _vars);

/// The table of the searches, asking the engine on `_port` (the project's)
/// for every best pipeline. The filters are not applied. Never fails: a
/// search that cannot be read or scored is left out.
HyperoptTable new_hyperopt_table(
    const std::vector<std::string>& _filters,
    const std::map<std::string, api::structs::Hyperopt>& _searches, int _port);

}  // namespace monitor::data::hyperoptview

#endif  // MONITOR_DATA_HYPEROPTVIEW_HPP_
