// The project commands and the data-frame commands of the project handler:
// loading, saving and deleting data frames in the project folder, and
// listing and deleting projects.

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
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
#include "engine/handlers/FileHandler.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "engine/handlers/Reply.hpp"
#include "jsonutils/JSON.hpp"
#include "engine/utils/Getter.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace engine {
namespace handlers {

namespace {

using utils::Getter;

/// The names of the folders in _dir, in listing order.
std::vector<std::string> list_folders(const std::string& _dir) {
  if (!Poco::File(_dir).exists()) {
    throw std::runtime_error("The folder '" + _dir + "' does not exist.");
  }
  std::vector<std::string> names;
  for (Poco::DirectoryIterator it(_dir), end; it != end; ++it) {
    if (it->isDirectory()) {
      names.push_back(it.name());
    }
  }
  return names;
}

template <class MapType>
Poco::JSON::Array names_of(const MapType& _map) {
  Poco::JSON::Array names;
  for (const auto& [name, _] : _map) {
    names.add(name);
  }
  return names;
}

Poco::JSON::Array to_array(const std::vector<std::string>& _vec) {
  Poco::JSON::Array arr;
  for (const auto& str : _vec) {
    arr.add(str);
  }
  return arr;
}

}  // namespace

// ----------------------------------------------------------------------------

void ProjectManager::load_data_frame(const std::string& _name,
                                     Poco::Net::StreamSocket* _socket) {
  FileHandler::check_name(_name, "Data frame");

  multithreading::WeakWriteLock weak_write_lock(params_.read_write_lock_);

  auto df =
      FileHandler::load(*params_.data_frames_, params_.categories_,
                        params_.join_keys_encoding_, params_.options_, _name);

  df.create_indices();

  weak_write_lock.upgrade();

  (*params_.data_frames_)[_name] = df;

  const auto summary = df.to_monitor();

  weak_write_lock.unlock();

  reply::success(_socket);

  params_.monitor_->notify("postdataframe", summary);
}

// ----------------------------------------------------------------------------

void ProjectManager::save_data_frame(const std::string& _name,
                                     Poco::Net::StreamSocket* _socket) {
  FileHandler::check_name(_name, "Data frame");

  multithreading::WeakWriteLock weak_write_lock(params_.read_write_lock_);

  const auto& df = Getter::get(_name, params_.data_frames_.get());

  FileHandler::save(df, params_.categories_, params_.join_keys_encoding_,
                    params_.options_, _name);

  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::delete_data_frame(const std::string& _name,
                                       const Poco::JSON::Object& _cmd,
                                       Poco::Net::StreamSocket* _socket) {
  FileHandler::check_name(_name, "Data frame");

  multithreading::WriteLock write_lock(params_.read_write_lock_);

  FileHandler::remove<containers::DataFrame>(
      _name, params_.options_.project_directory(), _cmd,
      params_.data_frames_.get());

  write_lock.unlock();

  reply::success(_socket);

  Poco::JSON::Object body;
  body.set("name", _name);
  params_.monitor_->notify("removedataframe", body);
}

// ----------------------------------------------------------------------------

void ProjectManager::list_data_frames(Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);

  Poco::JSON::Object obj;
  obj.set("in_memory", names_of(*params_.data_frames_));
  obj.set(
      "on_disk",
      to_array(list_folders(params_.options_.project_directory() + "data/")));

  read_lock.unlock();

  reply::success(obj, _socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::list_hyperopts(Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  Poco::JSON::Object obj;
  obj.set("names", names_of(*params_.hyperopts_));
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
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  Poco::JSON::Object obj;
  obj.set("projects",
          to_array(list_folders(params_.options_.all_projects_directory_)));
  read_lock.unlock();

  reply::success(obj, _socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::delete_project(const std::string& _name,
                                    Poco::Net::StreamSocket* _socket) {
  multithreading::WriteLock project_lock(params_.project_lock_);
  multithreading::WriteLock write_lock(params_.read_write_lock_);

  if (_name.empty()) {
    throw std::runtime_error("Project name can not be an empty string!");
  }

  FileHandler::check_name(_name, "Project");

  const auto root = params_.options_.all_projects_directory_;

  const auto target = root + _name + "/";

  // check_name keeps the target one folder directly inside the root; a
  // symbolic link is removed itself, never what it points to.
  if (!std::filesystem::exists(std::filesystem::symlink_status(target))) {
    throw std::runtime_error("Project '" + _name + "' does not exist.");
  }
  std::filesystem::remove_all(std::filesystem::path(root) / _name);

  reply::success(_socket);

  write_lock.unlock();
  project_lock.unlock();

  if (target == params_.options_.project_directory()) {
    std::cout << std::flush;
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

// ----------------------------------------------------------------------------

void ProjectManager::project_name(Poco::Net::StreamSocket* _socket) {
  reply::text(params_.options_.project_, _socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::temp_dir(Poco::Net::StreamSocket* _socket) {
  reply::text(params_.options_.temp_dir(), _socket);
}

}  // namespace handlers
}  // namespace engine
