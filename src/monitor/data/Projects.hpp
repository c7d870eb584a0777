#ifndef MONITOR_DATA_PROJECTS_HPP_
#define MONITOR_DATA_PROJECTS_HPP_

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "monitor/config/Config.hpp"
#include "monitor/data/EngineProcess.hpp"
#include "monitor/structs/Structs.hpp"

namespace monitor::data {

/// The update service's answer.
struct UpdateData {
  std::string LatestVersion;
  std::string UpdateMessage;
  std::string UpdateMessageHTML;
};

/// The record of one running project. Copies share everything but the
/// process handle's identity (which is shared too: it is a handle).
struct StandardVariables {
  std::shared_ptr<EngineProcess> Cmd;
  std::shared_ptr<const config::Config> Config;
  std::shared_ptr<std::string> CurrentProjectName;
  std::shared_ptr<std::map<std::string, std::vector<std::string>>>
      DataBaseTables;
  std::shared_ptr<std::map<std::string, structs::DataFrame>> DataFramesMap;
  std::shared_ptr<int> EnginePort;
  std::shared_ptr<const config::Environment> Environment;
  std::shared_ptr<std::map<std::string, structs::Hyperopt>> HyperoptsMap;
  std::shared_ptr<std::string> LastPopulationValidation;
  std::shared_ptr<std::shared_mutex> Lock;
  std::shared_ptr<std::map<std::string, structs::Pipeline>> PipelinesMap;
};

/// The registry of running projects. A small value: copies share the lock,
/// the map, the configuration, the environment and the update record.
class Projects {
 public:
  using Map = std::map<std::string, StandardVariables>;

  std::shared_ptr<const config::Config> Config;
  std::shared_ptr<const config::Environment> Environment;
  std::shared_ptr<std::shared_mutex> Lock;
  std::string VersionNumber;
  std::shared_ptr<const data::UpdateData> UpdateData;

  static Projects NewProjects(std::shared_ptr<const config::Config> config,
                              std::shared_ptr<const config::Environment> env,
                              std::shared_ptr<const data::UpdateData> update,
                              std::string version_number);

  /// Registers a started engine (replacing any record of that name).
  void Add(const std::string& project, std::shared_ptr<EngineProcess> cmd,
           int port) const;

  /// A copy of the record, or throws "No project called '...' is currently
  /// running.".
  StandardVariables GetStandardVars(const std::string& project) const;

  bool IsRunning(const std::string& project) const;

  /// Names of the running projects; empty when there are none.
  std::vector<std::string> List() const;

  /// Whether the port is one of the monitor's ports or an engine's port.
  bool PortTaken(int port) const;

  /// SIGINT to the engine, removes the project's tmp/ folder, optionally
  /// waits for the engine to go away, and unregisters the project.
  void Stop(const std::string& project, bool check) const;

  /// Stops every project without waiting.
  void KillAll() const;

  /// Drops the record of a project whose engine process has ended, if the
  /// record still belongs to that process. Returns whether it did.
  bool DropIfEnded(const std::string& project,
                   const EngineProcess& process) const;

  /// The map itself, for callers that hold `Lock`.
  Map& map_locked() const { return *stdVarsMap_; }

  /// The port the monitor's TCP server really listens on (0: not known).
  std::shared_ptr<std::atomic<int>> ActualTCPPort;

  static std::string NotRunning(const std::string& project);

 private:
  std::shared_ptr<Map> stdVarsMap_;
};

/// The path of the project's folder: projectDirectory joined with the name.
std::string ProjectPath(const config::Config& config,
                        const std::string& project);

/// Joins path elements with "/", dropping duplicate separators.
std::string JoinPath(const std::vector<std::string>& parts);

/// Removes the project's tmp/ folder; throws on failure.
void deleteTempDir(const StandardVariables& vars);

struct ListItem {
  std::string Description;
  std::string Title;
  double Value = 0.0;
};

/// Sidebar items: value descending, then title ascending.
struct ListItems : std::vector<ListItem> {
  void Sort();
};

}  // namespace monitor::data

#endif  // MONITOR_DATA_PROJECTS_HPP_
