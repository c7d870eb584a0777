// The project commands and the data-frame commands of the project handler:
// loading, saving and deleting data frames in the project folder, and
// listing and deleting projects.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/commands/FileHandler.hpp"
#include "engine/commands/Projects.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "engine/handlers/Reply.hpp"
#include "jsonutils/JSON.hpp"
#include "util/Names.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace engine {
namespace handlers {

namespace {

// Serves the project-level commands: a method does its work through the commands layer or directly
// on what params_ holds, then writes the answer to the client's socket. When that work fails, it
// throws before a reply is written, so "Success!" goes out only once the work is done. Methods
// that pass params_.frames() on hand over the data lock with it and take none here, while the
// hyperopt and pipeline listings and the project deletion lock for themselves. Follow-up steps,
// such as telling the monitor, come after the reply.
template <class MapType>
Poco::JSON::Array names_of(const MapType& _map) {
  Poco::JSON::Array names;
  // The maps passed in here are std::maps, so the names come out in ascending order: keys "b" and
  // "a" give ["a","b"]. An empty map gives an empty array.
  for (const auto& [name, _] : _map) {
    names.add(name);
  }
  return names;
}

}  // namespace

// ----------------------------------------------------------------------------

void ProjectManager::load_data_frame(const std::string& _name,
                                     Poco::Net::StreamSocket* _socket) {
  commands::FileHandler::check_name(_name, "Data frame");

  // A frame that a transform stored with its features keeps its build
  // history on disk: once loaded, fits and transforms on the same data find
  // the features in it again.
  const auto tracker = params_.data_frame_tracker_;
  // The callback holds tracker by reference, so it is valid only while this method runs. A frame
  // without a build history is not added to the tracker.
  const auto summary = commands::load_data_frame(
      params_.frames(), _name, [&tracker](const containers::DataFrame& _df) {
        if (_df.build_history()) {
          tracker->add(_df);
        }
      });

  reply::success(_socket);

  // Not reached when loading throws, so the monitor is not told of a frame that failed to load.
  params_.monitor_->notify("postdataframe", summary);
}

// ----------------------------------------------------------------------------

void ProjectManager::save_data_frame(const std::string& _name,
                                     Poco::Net::StreamSocket* _socket) {
  commands::FileHandler::check_name(_name, "Data frame");

  commands::save_data_frame(params_.frames(), _name);

  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::delete_data_frame(const std::string& _name,
                                       const Poco::JSON::Object& _cmd,
                                       Poco::Net::StreamSocket* _socket) {
  commands::FileHandler::check_name(_name, "Data frame");

  // A missing key counts as false, so a client that wants the deletion limited this way must send
  // the key as true.
  const bool mem_only =
      _cmd.has("mem_only_")
          ? jsonutils::JSON::get_value<bool>(_cmd, "mem_only_")
          : false;

  commands::delete_data_frame(params_.frames(), _name, mem_only);

  reply::success(_socket);

  remove("dataframe", _name);
}

// ----------------------------------------------------------------------------

void ProjectManager::list_data_frames(Poco::Net::StreamSocket* _socket) {
  reply::success(commands::list_data_frames(params_.frames()), _socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::list_hyperopts(Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  Poco::JSON::Object obj;
  obj.set("names", names_of(*params_.hyperopts_));
  // The names have been copied into obj, so the lock can go before the socket is written; a slow
  // client would otherwise hold up writers waiting for the data lock.
  read_lock.unlock();

  reply::success(obj, _socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::list_pipelines(Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  Poco::JSON::Object obj;
  obj.set("names", names_of(*params_.pipelines_));
  read_lock.unlock();

  reply::success(obj, _socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::list_projects(Poco::Net::StreamSocket* _socket) {
  Poco::JSON::Object obj;
  obj.set("projects", jsonutils::JSON::vector_to_array(
                          commands::list_projects(params_.frames())));

  reply::success(obj, _socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::delete_project(const std::string& _name,
                                    Poco::Net::StreamSocket* _socket) {
  // The project lock is taken before the data lock; a thread taking them the other way round could
  // deadlock with this one. As a write lock it also waits for commands that hold the project lock
  // for reading.
  multithreading::WriteLock project_lock(params_.project_lock_);
  multithreading::WriteLock write_lock(params_.read_write_lock_);

  // With an empty name the path removed below would be the root itself, and remove_all would take
  // the folders of all projects with it.
  if (_name.empty()) {
    throw std::runtime_error("Project name can not be an empty string!");
  }

  util::check_project_name(_name);

  const auto root = params_.options_.all_projects_directory_;

  // Plain concatenation, so the root must end in a slash: "/p/" and "a" give "/p/a/". The closing
  // slash is needed for the comparison with project_directory() at the end.
  const auto target = root + _name + "/";

  // check_name keeps the target one folder directly inside the root; a
  // symbolic link is removed itself, never what it points to.
  if (!std::filesystem::exists(std::filesystem::symlink_status(target))) {
    throw std::runtime_error("Project '" + _name + "' does not exist.");
  }
  std::filesystem::remove_all(std::filesystem::path(root) / _name);

  // Sent before the comparison below, because the process may end there and the client would be
  // left without an answer.
  reply::success(_socket);

  write_lock.unlock();
  project_lock.unlock();

  // Deleting the project that this process itself works on ends the process with status 0; after
  // deleting another project it carries on.
  if (target == params_.options_.project_directory()) {
    // _Exit runs no destructors or atexit handlers and need not flush open streams, so buffered
    // output is written out by hand first.
    std::cout << std::flush;
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

// ----------------------------------------------------------------------------

void ProjectManager::project_name(Poco::Net::StreamSocket* _socket) {
  // The client reads a single string here, with no "Success!" ahead of it as in the list commands.
  reply::text(params_.options_.project_, _socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::temp_dir(Poco::Net::StreamSocket* _socket) {
  reply::text(params_.options_.temp_dir(), _socket);
}

}  // namespace handlers
}  // namespace engine
