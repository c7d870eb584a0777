// The records of the project pages.

#include "monitor/data/ProjectView.hpp"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>

#include "monitor/data/Projects.hpp"

namespace monitor::data::projectview {

using helpers::JsonValue;

JsonValue project_rows(const std::vector<std::string>& _names) {
  JsonValue::Array rows;
  for (const auto& name : _names) {
    rows.emplace_back(JsonValue::Array{name, ""});
  }
  return JsonValue(JsonValue::Object{{"data", JsonValue(std::move(rows))}});
}

JsonValue ProjectProperties::to_json() const {
  return JsonValue(
      JsonValue::Object{{"CurrentProjectName", current_project_name_},
                        {"HasDataFrames", has_data_frames_},
                        {"HasPipelines", has_pipelines_},
                        {"HasProjects", has_projects_}});
}

namespace {

/// Whether the folder has a sub-folder; throws when it cannot be listed.
bool has_sub_folder(const std::string& _folder) {
  for (Poco::DirectoryIterator it(_folder), end; it != end; ++it) {
    try {
      if (it->isDirectory()) return true;
    } catch (const Poco::Exception&) {
      continue;  // an entry that went away is no folder
    }
  }
  return false;
}

bool has_sub_folder_or_false(const std::string& _folder) {
  try {
    return has_sub_folder(_folder);
  } catch (const Poco::Exception&) {
    return false;  // a folder that is missing holds nothing
  }
}

}  // namespace

ProjectProperties new_project_properties(const config::Config& _config,
                                         const std::string& _project) {
  ProjectProperties p;
  p.current_project_name_ = _project;
  try {
    p.has_projects_ = has_sub_folder(_config.project_directory_);
  } catch (const Poco::Exception&) {
    return p;  // no project directory: all three flags stay false
  }
  const auto dir = project_path(_config, _project);
  p.has_data_frames_ = has_sub_folder_or_false(join_path({dir, "data"}));
  p.has_pipelines_ = has_sub_folder_or_false(join_path({dir, "pipelines"}));
  return p;
}

}  // namespace monitor::data::projectview
