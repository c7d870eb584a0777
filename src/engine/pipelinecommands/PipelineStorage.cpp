// The pipeline commands that keep pipelines and data containers in the
// project folder, or drop them: remove, save, load and copy a pipeline, save
// and load a data container.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "engine/commands/FileHandler.hpp"
#include "engine/pipelinecommands/PipelineCommands.hpp"
#include "engine/pipelinecommands/PipelineFolder.hpp"
#include "engine/pipelinecommands/PipelineSQL.hpp"
#include "jsonutils/JSON.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"
#include "multithreading/WriteLock.hpp"
#include "util/Getter.hpp"
#include "util/SaveFolder.hpp"

namespace engine {
namespace pipelinecommands {

void remove_pipeline(const PipelineStore& _store, const std::string& _name,
                     const bool _mem_only) {
  commands::FileHandler::check_name(_name, "Pipeline");
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  util::Getter::get(_name, _store.pipelines_.get());
  _store.pipelines_->erase(_name);
  const auto project_dir = _store.options_.project_directory();
  if (_mem_only || project_dir.empty()) {
    return;
  }
  // check_name keeps the target one folder directly inside "pipelines/"; a
  // symbolic link is removed itself, never what it points to.
  std::filesystem::remove_all(std::filesystem::path(project_dir) / "pipelines" /
                              _name);
  // The texts that only the deleted pipeline referred to leave the
  // project's encoding files, after its folder (as for a deleted frame).
  commands::FileHandler::save_encodings(project_dir, _store.categories_.ptr(),
                                        _store.join_keys_encoding_.ptr(), {});
}

// ----------------------------------------------------------------------------

void save_pipeline(const PipelineStore& _store, const std::string& _name) {
  commands::FileHandler::check_name(_name, "Pipeline");
  multithreading::WeakWriteLock weak_write_lock(_store.read_write_lock_);
  const auto pipeline = util::Getter::get(_name, _store.pipelines_.get());
  if (!pipeline.fitted()) {
    throw std::runtime_error(
        "The pipeline could not be saved. It has not been fitted.");
  }
  const auto project_dir = _store.options_.project_directory();
  // The encodings before the folder is moved in: they gain the texts of the
  // codes its fitted parts refer to, and keep what they held.
  save_pipeline_folder(
      pipeline, project_dir + "pipelines/", _name, _store.options_.temp_dir(),
      pipeline_to_saved_sql(_store, pipeline), [&](const std::string& _dir) {
        commands::FileHandler::save_encodings(
            project_dir, _store.categories_.ptr(),
            _store.join_keys_encoding_.ptr(),
            commands::FileHandler::codes_in_pipeline_folder(
                _dir, _store.categories_.ptr().get()));
      });
}

// ----------------------------------------------------------------------------

Poco::JSON::Object load_pipeline(const PipelineStore& _store,
                                 const std::string& _name) {
  commands::FileHandler::check_name(_name, "Pipeline");
  const auto folder =
      _store.options_.project_directory() + "pipelines/" + _name + "/";
  const auto pipeline = load_pipeline_folder(
      folder,
      LoadTrackers{.fe_tracker_ = _store.fe_tracker_,
                   .pred_tracker_ = _store.pred_tracker_,
                   .preprocessor_tracker_ = _store.preprocessor_tracker_});
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  _store.pipelines_->insert_or_assign(_name, pipeline);
  write_lock.unlock();
  return pipeline.to_monitor(_name);
}

// ----------------------------------------------------------------------------

Poco::JSON::Object copy_pipeline(const PipelineStore& _store,
                                 const std::string& _name,
                                 const std::string& _other) {
  commands::FileHandler::check_name(_name, "Pipeline");
  const auto pipeline = get_pipeline(_store, _other);
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  _store.pipelines_->insert_or_assign(_name, pipeline);
  write_lock.unlock();
  return pipeline.to_monitor(_name);
}

// ----------------------------------------------------------------------------

void save_data_container(const PipelineStore& _store, const std::string& _name,
                         const Poco::JSON::Object& _container) {
  commands::FileHandler::check_name(_name, "Data container");
  multithreading::WeakWriteLock weak_write_lock(_store.read_write_lock_);
  // Written under tmp/ and renamed over the old file: a failed write or a
  // crash leaves the earlier container as it was and nothing beside it.
  util::write_file_into_place(jsonutils::JSON::stringify(_container),
                              _store.options_.project_directory() +
                                  "data_containers/" + _name + ".json",
                              _store.options_.temp_dir(),
                              "the data container '" + _name + "'");
}

// ----------------------------------------------------------------------------

std::string load_data_container(const PipelineStore& _store,
                                const std::string& _name) {
  commands::FileHandler::check_name(_name, "Data container");
  multithreading::ReadLock read_lock(_store.read_write_lock_);
  const auto fname = _store.options_.project_directory() + "data_containers/" +
                     _name + ".json";
  std::ifstream in(fname, std::ios::binary);
  if (!in) {
    throw std::runtime_error("File '" + fname + "' not found!");
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace pipelinecommands
}  // namespace engine
