#include "monitor/data/Projects.hpp"

#include <Poco/File.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "monitor/api/engine/Engine.hpp"
#include "monitor/data/helpers/ProcessLog.hpp"

namespace monitor::data {

std::string Projects::NotRunning(const std::string& project) {
  return "No project called '" + project + "' is currently running.";
}

Projects Projects::NewProjects(std::shared_ptr<const config::Config> config,
                               std::shared_ptr<const config::Environment> env,
                               std::shared_ptr<const data::UpdateData> update,
                               std::string version_number) {
  Projects p;
  p.Config = std::move(config);
  p.Environment = std::move(env);
  p.Lock = std::make_shared<std::shared_mutex>();
  p.VersionNumber = std::move(version_number);
  p.UpdateData = std::move(update);
  p.ActualTCPPort = std::make_shared<std::atomic<int>>(0);
  p.stdVarsMap_ = std::make_shared<Map>();
  return p;
}

void Projects::Add(const std::string& project,
                   std::shared_ptr<EngineProcess> cmd, int port) const {
  const std::unique_lock<std::shared_mutex> lock(*Lock);
  StandardVariables vars;
  vars.Cmd = std::move(cmd);
  vars.Config = Config;
  vars.CurrentProjectName = std::make_shared<std::string>(project);
  vars.DataBaseTables =
      std::make_shared<std::map<std::string, std::vector<std::string>>>();
  vars.DataFramesMap =
      std::make_shared<std::map<std::string, structs::DataFrame>>();
  vars.EnginePort = std::make_shared<int>(port);
  vars.Environment = Environment;
  vars.HyperoptsMap =
      std::make_shared<std::map<std::string, structs::Hyperopt>>();
  vars.LastPopulationValidation = std::make_shared<std::string>();
  vars.Lock = std::make_shared<std::shared_mutex>();
  vars.PipelinesMap =
      std::make_shared<std::map<std::string, structs::Pipeline>>();
  const int pid = vars.Cmd ? vars.Cmd->pid() : 0;
  (*stdVarsMap_)[project] = std::move(vars);
  helpers::LogLine("Launched project '" + project +
                   "'. Port: " + std::to_string(port) +
                   ", PID: " + std::to_string(pid) + ".");
}

StandardVariables Projects::GetStandardVars(const std::string& project) const {
  const std::shared_lock<std::shared_mutex> lock(*Lock);
  const auto it = stdVarsMap_->find(project);
  if (it == stdVarsMap_->end()) {
    throw std::runtime_error(NotRunning(project));
  }
  return it->second;
}

bool Projects::IsRunning(const std::string& project) const {
  const std::shared_lock<std::shared_mutex> lock(*Lock);
  return stdVarsMap_->count(project) > 0;
}

std::vector<std::string> Projects::List() const {
  const std::shared_lock<std::shared_mutex> lock(*Lock);
  std::vector<std::string> names;
  for (const auto& [name, _] : *stdVarsMap_) {
    names.push_back(name);
  }
  return names;
}

bool Projects::PortTaken(int port) const {
  const auto& m = Config->Monitor;
  if (port == m.HTTPPort || port == m.HTTPSPort || port == m.TCPPort) {
    return true;
  }
  if (ActualTCPPort && port == ActualTCPPort->load()) {
    return true;
  }
  const std::shared_lock<std::shared_mutex> lock(*Lock);
  for (const auto& [_, vars] : *stdVarsMap_) {
    if (*vars.EnginePort == port) {
      return true;
    }
  }
  return false;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) {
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

std::string ProjectPath(const config::Config& config,
                        const std::string& project) {
  return JoinPath({config.ProjectDirectory, project});
}

void deleteTempDir(const StandardVariables& vars) {
  const auto path = JoinPath(
      {vars.Config->ProjectDirectory, *vars.CurrentProjectName, "tmp"});
  Poco::File dir(path);
  if (dir.exists()) {
    dir.remove(true);
  }
}

void Projects::Stop(const std::string& project, bool check) const {
  const std::unique_lock<std::shared_mutex> lock(*Lock);
  const auto it = stdVarsMap_->find(project);
  if (it == stdVarsMap_->end()) {
    throw std::runtime_error(NotRunning(project));
  }
  const auto vars = it->second;
  if (vars.Cmd) {
    vars.Cmd->Interrupt();
  }
  try {
    deleteTempDir(vars);
  } catch (...) {
  }
  if (check) {
    for (int i = 0; i < 10; ++i) {
      // An engine whose process has ended is gone, whatever its port says.
      if (vars.Cmd && vars.Cmd->Exited()) break;
      bool alive = false;
      try {
        alive = api::engine::IsAlive({*vars.EnginePort});
      } catch (...) {
        alive = false;
      }
      if (!alive) break;
      if (vars.Cmd && vars.Cmd->WaitFor(std::chrono::milliseconds(100))) break;
      if (!vars.Cmd)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The engine clears tmp/ itself while it stops; remove it once more
    // after the wait, so nothing it wrote on its way out is left behind.
    try {
      deleteTempDir(vars);
    } catch (...) {
    }
  }
  stdVarsMap_->erase(project);
  helpers::LogLine("Suspended project '" + project + "'.");
}

void Projects::KillAll() const {
  for (const auto& name : List()) {
    try {
      Stop(name, false);
    } catch (...) {
    }
  }
}

bool Projects::DropIfEnded(const std::string& project,
                           const EngineProcess& process) const {
  const std::unique_lock<std::shared_mutex> lock(*Lock);
  const auto it = stdVarsMap_->find(project);
  if (it == stdVarsMap_->end() || it->second.Cmd.get() != &process) {
    return false;
  }
  try {
    deleteTempDir(it->second);
  } catch (...) {
  }
  stdVarsMap_->erase(it);
  helpers::LogLine("The engine of project '" + project +
                   "' has ended (exit status " +
                   std::to_string(process.ExitStatus()) +
                   "); the project is no longer running.");
  return true;
}

void ListItems::Sort() {
  // Values that are not numbers are ordered explicitly (after all others),
  // so that the comparison stays a strict weak order.
  std::sort(begin(), end(), [](const ListItem& a, const ListItem& b) {
    const bool a_nan = std::isnan(a.Value);
    const bool b_nan = std::isnan(b.Value);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.Value != b.Value) return a.Value > b.Value;
    return a.Title < b.Title;
  });
}

}  // namespace monitor::data
