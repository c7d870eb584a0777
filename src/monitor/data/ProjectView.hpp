#ifndef MONITOR_DATA_PROJECTVIEW_HPP_
#define MONITOR_DATA_PROJECTVIEW_HPP_

// The records of the project pages.

#include <string>
#include <vector>

#include "monitor/config/Config.hpp"
#include "monitor/data/helpers/Write.hpp"

/// The records of the project pages.
namespace monitor::data::projectview {

/// {"data": rows}, one row [name, ""] per name, in the order given (an
/// empty list is written as []).
helpers::JsonValue project_rows(const std::vector<std::string>& _names);

struct ProjectProperties {
  std::string current_project_name_;
  bool has_data_frames_ = false;
  bool has_pipelines_ = false;
  bool has_projects_ = false;

  helpers::JsonValue to_json() const;
};

/// What the project's folder holds: sub-folders under data/ and
/// pipelines/, and whether the project directory holds any folder. All
/// false when the project directory cannot be listed.
ProjectProperties new_project_properties(const config::Config& _config,
                                         const std::string& _project);

}  // namespace monitor::data::projectview

#endif  // MONITOR_DATA_PROJECTVIEW_HPP_
