#ifndef MONITOR_DATA_PROJECTS_HPP_
#define MONITOR_DATA_PROJECTS_HPP_

// The monitor's register of projects and their engines, and the update
// service's answer.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "monitor/config/Config.hpp"
#include "monitor/data/EngineProcess.hpp"
#include "monitor/data/ProjectLock.hpp"
#include "monitor/api/Structs.hpp"

namespace monitor::data {

/// The update service's answer.
struct UpdateData {
  std::string latest_version_;
  std::string update_message_;
  std::string update_message_html_;
};

/// The saved pipelines and searches that the start of a project could not
/// load, one line each ("Unable to load pipelines 'p' of project 'x': ..."),
/// so that the project's pages show them. Shared by the copies of a
/// project's record; the replay writes while pages read.
class LoadFailures {
 public:
  void add(const std::string& _line) {
    const std::lock_guard<std::mutex> lock(mtx_);
    lines_.push_back(_line);
  }
  std::vector<std::string> lines() const {
    const std::lock_guard<std::mutex> lock(mtx_);
    return lines_;
  }

 private:
  mutable std::mutex mtx_;
  std::vector<std::string> lines_;
};

/// The record of one running project. Copies share everything but the
/// process handle's identity (which is shared too: it is a handle).
struct StandardVariables {
  std::shared_ptr<EngineProcess> cmd_;
  std::shared_ptr<const config::Config> config_;
  std::shared_ptr<std::string> current_project_name_;
  std::shared_ptr<std::map<std::string, std::vector<std::string>>>
      data_base_tables_;
  std::shared_ptr<std::map<std::string, api::structs::DataFrame>>
      data_frames_map_;
  std::shared_ptr<int> engine_port_;
  std::shared_ptr<const config::Environment> environment_;
  std::shared_ptr<std::map<std::string, api::structs::Hyperopt>> hyperopts_map_;
  std::shared_ptr<std::string> last_population_validation_;
  std::shared_ptr<ProjectLock> lock_;
  std::shared_ptr<std::map<std::string, api::structs::Pipeline>> pipelines_map_;
  /// What the project's start could not load (null in records made by
  /// hand).
  std::shared_ptr<LoadFailures> load_failures_;
};

/// The registry of running projects. A small value: copies share the lock,
/// the map, the configuration, the environment and the update record.
class Projects {
 public:
  using Map = std::map<std::string, StandardVariables>;

  std::shared_ptr<const config::Config> config_;
  std::shared_ptr<const config::Environment> environment_;
  std::shared_ptr<std::shared_mutex> lock_;
  std::string version_number_;
  std::shared_ptr<const data::UpdateData> update_data_;

  static Projects new_projects(std::shared_ptr<const config::Config> _config,
                               std::shared_ptr<const config::Environment> _env,
                               std::shared_ptr<const data::UpdateData> _update,
                               std::string _version_number);

  /// Registers a started engine (replacing any record of that name).
  void add(const std::string& _project, std::shared_ptr<EngineProcess> _cmd,
           int _port) const;

  /// A copy of the record, or throws "No project called '...' is currently
  /// running.".
  StandardVariables get_standard_vars(const std::string& _project) const;

  bool is_running(const std::string& _project) const;

  /// The port of the project's engine once the engine answers on it
  /// (api::engine::probe). A record whose engine has ended (also one whose
  /// end has not been collected yet) is dropped, and nothing is returned;
  /// so is one whose port has refused connections for 10 s, after its
  /// engine was stopped. An engine that runs and takes the probe without
  /// answering it for 10 s (busy or stuck) is left running and registered,
  /// and the error says so: its data is never given up for a new engine.
  std::optional<int> live_engine_port(const std::string& _project) const;

  /// The first port from config.json's `engine.port` (1708 when it is not
  /// set) up to 9999 (up to 65535 when it starts higher) that is neither
  /// the monitor's nor an engine's and that nothing else uses.
  int find_free_engine_port() const;

  /// Names of the running projects; empty when there are none.
  std::vector<std::string> list() const;

  /// Whether the port is one of the monitor's ports or an engine's port.
  bool port_taken(int _port) const;

  /// SIGINT to the engine, removes the project's tmp/ folder, optionally
  /// waits for the engine to go away, and unregisters the project.
  void stop(const std::string& _project, bool _check) const;

  /// Stops every project without waiting.
  void kill_all() const;

  /// Drops the record of a project whose engine process has ended, if the
  /// record still belongs to that process. Returns whether it did.
  bool drop_if_ended(const std::string& _project,
                     const EngineProcess& _process) const;

  /// The map itself, for callers that hold `lock_`.
  Map& map_locked() const { return *std_vars_map_; }

  /// The port the monitor's TCP server really listens on (0: not known).
  std::shared_ptr<std::atomic<int>> actual_tcp_port_;

  static std::string not_running(const std::string& _project);

 private:
  std::shared_ptr<Map> std_vars_map_;
};

/// The path of the project's folder: projectDirectory joined with the name.
std::string project_path(const config::Config& _config,
                         const std::string& _project);

/// Joins path elements with "/", dropping duplicate separators.
std::string join_path(const std::vector<std::string>& _parts);

/// Removes the project's tmp/ folder; throws on failure.
void delete_temp_dir(const StandardVariables& _vars);

struct ListItem {
  std::string description_;
  std::string title_;
  double value_ = 0.0;
};

/// Sidebar items: value descending, then title ascending.
struct ListItems : std::vector<ListItem> {
  void sort();
};

}  // namespace monitor::data

#endif  // MONITOR_DATA_PROJECTS_HPP_
