// The monitor's register of projects and their engines, and the update
// service's answer.

#include "monitor/data/Projects.hpp"

#include <Poco/File.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "monitor/api/engine/Engine.hpp"
#include "monitor/data/EngineFolder.hpp"
#include "monitor/api/communication/ProcessLog.hpp"

namespace monitor::data {

std::string Projects::not_running(const std::string& _project) {
  return "No project called '" + _project + "' is currently running.";
}

namespace {
void remove_temp_dir(const StandardVariables& _vars);
}  // namespace

Projects Projects::new_projects(std::shared_ptr<const config::Config> _config,
                                std::shared_ptr<const config::Environment> _env,
                                std::shared_ptr<const data::UpdateData> _update,
                                std::string _version_number) {
  Projects p;
  p.config_ = std::move(_config);
  p.environment_ = std::move(_env);
  p.lock_ = std::make_shared<std::shared_mutex>();
  p.version_number_ = std::move(_version_number);
  p.update_data_ = std::move(_update);
  p.actual_tcp_port_ = std::make_shared<std::atomic<int>>(0);
  p.std_vars_map_ = std::make_shared<Map>();
  return p;
}

void Projects::add(const std::string& _project,
                   std::shared_ptr<EngineProcess> _cmd, int _port) const {
  const std::unique_lock<std::shared_mutex> lock(*lock_);
  StandardVariables vars;
  vars.cmd_ = std::move(_cmd);
  vars.config_ = config_;
  vars.current_project_name_ = std::make_shared<std::string>(_project);
  vars.data_base_tables_ =
      std::make_shared<std::map<std::string, std::vector<std::string>>>();
  vars.data_frames_map_ =
      std::make_shared<std::map<std::string, api::structs::DataFrame>>();
  vars.engine_port_ = std::make_shared<int>(_port);
  vars.environment_ = environment_;
  vars.hyperopts_map_ =
      std::make_shared<std::map<std::string, api::structs::Hyperopt>>();
  vars.last_population_validation_ = std::make_shared<std::string>();
  vars.lock_ = std::make_shared<ProjectLock>();
  vars.pipelines_map_ =
      std::make_shared<std::map<std::string, api::structs::Pipeline>>();
  vars.load_failures_ = std::make_shared<LoadFailures>();
  const int pid = vars.cmd_ ? vars.cmd_->pid() : 0;
  (*std_vars_map_)[_project] = std::move(vars);
  api::communication::log_line("Launched project '" + _project +
                               "'. Port: " + std::to_string(_port) +
                               ", PID: " + std::to_string(pid) + ".");
}

StandardVariables Projects::get_standard_vars(
    const std::string& _project) const {
  const std::shared_lock<std::shared_mutex> lock(*lock_);
  const auto it = std_vars_map_->find(_project);
  if (it == std_vars_map_->end()) {
    throw std::runtime_error(not_running(_project));
  }
  return it->second;
}

bool Projects::is_running(const std::string& _project) const {
  const std::shared_lock<std::shared_mutex> lock(*lock_);
  return std_vars_map_->count(_project) > 0;
}

namespace {

/// How long a registered engine that does not answer is waited for: one
/// that ends meanwhile, or no longer listens on its port, gives way to a
/// new one.
constexpr auto kAnswerWait = std::chrono::seconds(10);

/// How long one probe waits for the engine's answer. An engine answers the
/// probe apart from its commands, so a live one answers at once however
/// busy it is.
constexpr auto kProbeWait = std::chrono::seconds(2);

}  // namespace

std::optional<int> Projects::live_engine_port(
    const std::string& _project) const {
  std::shared_ptr<EngineProcess> process;
  int port = 0;
  {
    const std::shared_lock<std::shared_mutex> lock(*lock_);
    const auto it = std_vars_map_->find(_project);
    if (it == std_vars_map_->end()) return std::nullopt;
    process = it->second.cmd_;
    port = *it->second.engine_port_;
  }
  // A port is answered only once the engine behind it answers: one that
  // was killed a moment ago may not have ended yet, and its port takes
  // connections no one serves. The engine is told dead by its process and
  // by a port that refuses; one whose process runs and whose port takes
  // the probe without answering it is busy or stuck, and holds the
  // project's data: it is never stopped here, and no second engine starts
  // on its folder.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  std::string why = "has ended";
  for (;;) {
    if (process && process->has_ended()) break;
    const auto answer = api::engine::probe(port, kProbeWait);
    if (answer == api::engine::Liveness::answers &&
        !(process && process->has_ended())) {
      return port;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (answer == api::engine::Liveness::silent) {
        throw std::runtime_error(
            "The engine of project '" + _project + "'" +
            (process ? " (PID " + std::to_string(process->pid()) + ")" : "") +
            " runs but has not answered on its port " + std::to_string(port) +
            " for " + std::to_string(kAnswerWait.count()) +
            " seconds. It was left running with its data; try again later, "
            "or restart the project (restartproject) if it stays so.");
      }
      why = "no longer listens on its port " + std::to_string(port) +
            " and was stopped";
      if (process) {
        process->interrupt();
        if (!process->wait_for(std::chrono::seconds(2))) {
          process->kill();
          process->wait_for(std::chrono::seconds(5));
        }
      }
      break;
    }
    if (process) {
      process->wait_for(std::chrono::milliseconds(100));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  const std::unique_lock<std::shared_mutex> lock(*lock_);
  const auto it = std_vars_map_->find(_project);
  if (it != std_vars_map_->end() && it->second.cmd_ == process) {
    remove_temp_dir(it->second);
    std_vars_map_->erase(it);
    api::communication::log_line("The engine of project '" + _project + "' " +
                                 why + "; the project is no longer running.");
  }
  return std::nullopt;
}

int Projects::find_free_engine_port() const {
  const auto first = static_cast<int>(config_->engine_port_);
  const int end = first < 10000 ? 10000 : 65536;
  for (int port = first; port < end; ++port) {
    if (!port_taken(port) && !port_in_use(port)) {
      return port;
    }
  }
  throw std::runtime_error("Could not find a free port");
}

std::vector<std::string> Projects::list() const {
  const std::shared_lock<std::shared_mutex> lock(*lock_);
  std::vector<std::string> names;
  for (const auto& [name, _] : *std_vars_map_) {
    names.push_back(name);
  }
  return names;
}

bool Projects::port_taken(int _port) const {
  const auto& m = config_->monitor_;
  if (_port == m.http_port_ || _port == m.https_port_ || _port == m.tcp_port_) {
    return true;
  }
  if (actual_tcp_port_ && _port == actual_tcp_port_->load()) {
    return true;
  }
  const std::shared_lock<std::shared_mutex> lock(*lock_);
  for (const auto& [_, vars] : *std_vars_map_) {
    if (*vars.engine_port_ == _port) {
      return true;
    }
  }
  return false;
}

std::string join_path(const std::vector<std::string>& _parts) {
  std::string path;
  for (const auto& part : _parts) {
    if (part.empty()) continue;
    if (path.empty()) {
      path = part;
    } else {
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      std::size_t start = 0;
      while (start < part.size() && part[start] == '/') ++start;
      if (path.back() != '/') path += '/';
      path += part.substr(start);
    }
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string project_path(const config::Config& _config,
                         const std::string& _project) {
  return join_path({_config.project_directory_, _project});
}

void delete_temp_dir(const StandardVariables& _vars) {
  const auto path = join_path(
      {_vars.config_->project_directory_, *_vars.current_project_name_, "tmp"});
  Poco::File dir(path);
  if (dir.exists()) {
    dir.remove(true);
  }
}

namespace {

/// Removes the project's tmp/ folder as a project stops. A folder that
/// cannot be removed does not keep the project running; it is logged and
/// goes the next time.
void remove_temp_dir(const StandardVariables& _vars) {
  try {
    delete_temp_dir(_vars);
  } catch (const std::exception& ex) {
    api::communication::log_line(
        "Unable to remove the tmp/ folder of project '" +
        *_vars.current_project_name_ + "': " + ex.what());
  }
}

}  // namespace

void Projects::stop(const std::string& _project, bool _check) const {
  const std::unique_lock<std::shared_mutex> lock(*lock_);
  const auto it = std_vars_map_->find(_project);
  if (it == std_vars_map_->end()) {
    throw std::runtime_error(not_running(_project));
  }
  const auto vars = it->second;
  if (vars.cmd_) {
    vars.cmd_->interrupt();
  }
  remove_temp_dir(vars);
  if (_check) {
    for (int i = 0; i < 10; ++i) {
      // An engine whose process has ended is gone, whatever its port says.
      if (vars.cmd_ && vars.cmd_->exited()) break;
      bool alive = false;
      try {
        alive = api::engine::is_alive({*vars.engine_port_});
      } catch (const std::exception&) {
        alive = false;  // no answer: the engine is gone
      }
      if (!alive) break;
      if (vars.cmd_ && vars.cmd_->wait_for(std::chrono::milliseconds(100)))
        break;
      if (!vars.cmd_)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The engine clears tmp/ itself while it stops; remove it once more
    // after the wait, so nothing it wrote on its way out is left behind.
    remove_temp_dir(vars);
  }
  std_vars_map_->erase(_project);
  api::communication::log_line("Suspended project '" + _project + "'.");
}

void Projects::kill_all() const {
  for (const auto& name : list()) {
    try {
      stop(name, false);
    } catch (const std::exception& ex) {
      // Ended on its own since the list was made; the others still stop.
      api::communication::log_line(ex.what());
    }
  }
}

bool Projects::drop_if_ended(const std::string& _project,
                             const EngineProcess& _process) const {
  const std::unique_lock<std::shared_mutex> lock(*lock_);
  const auto it = std_vars_map_->find(_project);
  if (it == std_vars_map_->end() || it->second.cmd_.get() != &_process) {
    return false;
  }
  remove_temp_dir(it->second);
  std_vars_map_->erase(it);
  api::communication::log_line("The engine of project '" + _project +
                               "' has ended (exit status " +
                               std::to_string(_process.exit_status()) +
                               "); the project is no longer running.");
  return true;
}

void ListItems::sort() {
  // Values that are not numbers are ordered explicitly (after all others),
  // so that the comparison stays a strict weak order.
  std::sort(begin(), end(), [](const ListItem& _a, const ListItem& _b) {
    const bool a_nan = std::isnan(_a.value_);
    const bool b_nan = std::isnan(_b.value_);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && _a.value_ != _b.value_) return _a.value_ > _b.value_;
    return _a.title_ < _b.title_;
  });
}

}  // namespace monitor::data
