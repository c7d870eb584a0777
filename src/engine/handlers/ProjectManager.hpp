#ifndef ENGINE_HANDLERS_PROJECTMANAGER_HPP_
#define ENGINE_HANDLERS_PROJECTMANAGER_HPP_

// The project handler: the project commands and loading, saving and deleting
// data frames in the project folder (pipelines, hyperparameter searches and
// data containers will be kept here too).

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <string>

#include "engine/handlers/ProjectManagerParams.hpp"

namespace engine {
namespace handlers {

/// The project handler: the project commands and loading, saving and
/// deleting data frames in the project folder (pipelines, hyperparameter
/// searches and data containers will be kept here too). Made once, for the
/// one project this engine serves. Its commands follow the shape described
/// at DataFrameManager.
class ProjectManager {
 public:
  /// Copies the record and sets the handler up for its project (fails with
  /// "Project name can not be an empty string!" for an empty name).
  explicit ProjectManager(const ProjectManagerParams& _params);

  ~ProjectManager() = default;

  // Commands of the dispatch table.
  void delete_data_frame(const std::string& _name,
                         const Poco::JSON::Object& _cmd,
                         Poco::Net::StreamSocket* _socket);
  void delete_project(const std::string& _name,
                      Poco::Net::StreamSocket* _socket);
  void list_data_frames(Poco::Net::StreamSocket* _socket);
  void list_hyperopts(Poco::Net::StreamSocket* _socket);
  void list_pipelines(Poco::Net::StreamSocket* _socket);
  void list_projects(Poco::Net::StreamSocket* _socket);
  void load_data_frame(const std::string& _name,
                       Poco::Net::StreamSocket* _socket);
  void project_name(Poco::Net::StreamSocket* _socket);
  void save_data_frame(const std::string& _name,
                       Poco::Net::StreamSocket* _socket);
  void temp_dir(Poco::Net::StreamSocket* _socket);

 private:
  /// Creates the project folder, clears everything under the data lock and
  /// loads the project's saved encodings.
  void set_project(const std::string& _project_name);

  /// Forgets everything the shared objects hold (the caller holds the write
  /// lock on the data lock).
  void clear();

  /// Sends the notice "remove" + _kind with the body {"name": _name}.
  void remove(const std::string& _kind, const std::string& _name) const;

 private:
  ProjectManagerParams params_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_PROJECTMANAGER_HPP_
