// The project handler: the project commands and loading, saving and deleting
// data frames in the project folder (pipelines, hyperparameter searches and
// data containers will be kept here too).

#include "engine/handlers/ProjectManager.hpp"

#include <stdexcept>
#include <vector>

#include "engine/commands/FileHandler.hpp"
#include "multithreading/WriteLock.hpp"
#include "util/Names.hpp"

namespace engine {
namespace handlers {

ProjectManager::ProjectManager(const ProjectManagerParams& _params)
    : params_(_params) {
  // Runs inside the constructor, so a project that cannot be set up throws and leaves no handler
  // behind.
  set_project(params_.project_name_);
}

void ProjectManager::set_project(const std::string& _project_name) {
  if (_project_name.empty()) {
    throw std::runtime_error("Project name can not be an empty string!");
  }
  // Checked before the folder is created, so a refused name leaves nothing on disk.
  util::check_project_name(_project_name);
  commands::FileHandler::create_project_directory(
      params_.options_.project_directory());
  // Held to the end, so clearing and reloading the encodings form one step for other users of the
  // lock.
  multithreading::WriteLock lock(params_.read_write_lock_);
  clear();
  commands::FileHandler::load_encodings(params_.options_.project_directory(),
                                        params_.categories_.get(),
                                        params_.join_keys_encoding_.get());
}

void ProjectManager::clear() {
  std::vector<std::string> names;
  for (const auto& [name, _] : *params_.data_frames_) {
    names.push_back(name);
  }
  for (const auto& name : names) {
    remove("dataframe", name);
  }
  // Without this the frame names would be announced a second time, as pipelines.
  names.clear();
  for (const auto& [name, _] : *params_.pipelines_) {
    names.push_back(name);
  }
  for (const auto& name : names) {
    remove("pipeline", name);
  }
  // The shared objects are emptied in place, not replaced, so others holding them see the change.
  params_.data_frames_->clear();
  params_.hyperopts_->clear();
  params_.pipelines_->clear();
  params_.categories_->clear();
  params_.join_keys_encoding_->clear();
  params_.data_frame_tracker_->clear();
  params_.fe_tracker_->clear();
  params_.pred_tracker_->clear();
}

void ProjectManager::remove(const std::string& _kind,
                            const std::string& _name) const {
  Poco::JSON::Object body;
  body.set("name", _name);
  // remove("pipeline", "x") sends "removepipeline" with {"name": "x"}, the same notice as
  // PipelineManager::delete_pipeline.
  params_.monitor_->notify("remove" + _kind, body);
}

}  // namespace handlers
}  // namespace engine
