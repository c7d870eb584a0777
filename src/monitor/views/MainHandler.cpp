#include "monitor/views/MainHandler.hpp"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Process.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/data/helpers/ProcessLog.hpp"

namespace monitor::views {

namespace comm = api::communication;

namespace {

void reply(Poco::Net::StreamSocket& conn, const std::string& text) {
  comm::SendString(conn, text);
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

void ValidateProjectName(const std::string& name) {
  if (name.empty()) {
    throw std::runtime_error("Project name cannot be empty!");
  }
  if (name == "." || name == "..") {
    throw std::runtime_error("Invalid project name '" + name +
                             "': '.' and '..' are not allowed.");
  }
  for (const unsigned char c : name) {
    if (c == '/' || c == '\\') {
      throw std::runtime_error(
          "Invalid project name: it must not contain '/' or '\\'.");
    }
    if (c < 0x20 || c == 0x7f) {
      throw std::runtime_error(
          "Invalid project name: it must not contain control characters.");
    }
  }
}

std::string ProjectNameFromBody(const std::string& body) {
  if (body.size() < 3) {
    throw std::runtime_error("Project name cannot be empty!");
  }
  auto name = body.substr(1, body.size() - 2);
  ValidateProjectName(name);
  return name;
}

bool MainHandler::portIsOccupied(int port) {
  try {
    Poco::Net::StreamSocket socket;
    socket.connect(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
        Poco::Timespan(0, 500 * 1000));
    socket.close();
    return true;
  } catch (...) {
    return false;
  }
}

int MainHandler::findFreePort() const {
  for (int port = 1708; port < 10000; ++port) {
    if (!projects.PortTaken(port) && !portIsOccupied(port)) {
      return port;
    }
  }
  throw std::runtime_error("Could not find a free port");
}

std::vector<std::string> MainHandler::listDirectories(
    const std::string& folder) {
  std::vector<std::string> names;
  try {
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
      try {
        if (it->isDirectory()) names.push_back(it.name());
      } catch (...) {
      }
    }
  } catch (...) {
    return {};
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

/// Hands the name of every folder saved under the project's sub-folder
/// `kind` ("pipelines", "hyperopts") to `load`, logging the progress.
void replay(const config::Config& config, const std::string& project,
            const std::string& kind, const comm::Logger* logger,
            const std::function<void(const std::string&)>& load) {
  const auto names = MainHandler::listDirectories(
      data::JoinPath({config.ProjectDirectory, project, kind}));
  if (names.empty()) return;
  if (logger == nullptr) {
    throw std::runtime_error("'logger' cannot be nil");
  }
  logger->Log("Loading " + kind + "...");
  const auto n = names.size();
  for (std::size_t k = 1; k <= n; ++k) {
    try {
      load(names[k - 1]);
    } catch (...) {
      // A pipeline or search that fails to load is skipped.
    }
    logger->Log("Progress: " + std::to_string(k * 100 / n) + "%");
  }
}

}  // namespace

void MainHandler::loadAllPipelines(const std::string& project, int port,
                                   const comm::Logger* logger) const {
  replay(*projects.Config, project, "pipelines", logger,
         [port](const std::string& name) {
           api::pipeline::LoadFromDisc(name, {port});
         });
}

void MainHandler::loadAllHyperopts(const std::string& project, int port,
                                   const comm::Logger* logger) const {
  replay(*projects.Config, project, "hyperopts", logger,
         [port](const std::string& name) {
           api::hyperopt::LoadFromDisc(name, port);
         });
}

std::vector<std::string> MainHandler::engineArguments(
    const std::string& project, int port) const {
  const auto& c = *projects.Config;
  const auto& m = c.Monitor;
  std::vector<std::string> out;
  if (!c.ProjectDirectory.empty()) {
    out.push_back("-project-directory=" + c.ProjectDirectory);
  }
  if (c.InMemoryGiven) {
    out.push_back("-in-memory=" + bool_text(c.InMemory));
  }
  out.push_back("-allow-remote-ips=" + bool_text(m.AllowRemoteIPs));
  out.push_back("-http-port=" + std::to_string(m.HTTPPort));
  out.push_back("-https-port=" + std::to_string(m.HTTPSPort));
  out.push_back("-log=" + bool_text(m.Log));
  const int tcp = projects.ActualTCPPort && projects.ActualTCPPort->load() > 0
                      ? projects.ActualTCPPort->load()
                      : static_cast<int>(m.TCPPort);
  out.push_back("-tcp-port=" + std::to_string(tcp));
  out.push_back("-proxy-url=" + m.ProxyURL);
  out.push_back("-no-login=" + bool_text(m.NoLogin));
  out.push_back("-allow-push-notifications=" +
                bool_text(m.AllowPushNotifications));
  out.push_back("-launch-browser=" + bool_text(m.LaunchBrowser));
  if (appPid >= 0) {
    out.push_back("-app-pid=" + std::to_string(appPid));
  }
  out.push_back("-allow-origin=" + m.AllowedOrigin);
  out.push_back("-project=" + project);
  out.push_back("-engine-port=" + std::to_string(port));
  return out;
}

void MainHandler::SetProject(const std::string& body,
                             Poco::Net::StreamSocket& conn,
                             const comm::Logger* logger) {
  std::string name;
  try {
    name = ProjectNameFromBody(body);
  } catch (const std::exception& ex) {
    reply(conn, ex.what());
    return;
  }

  std::shared_ptr<data::EngineProcess> proc;
  int port = 0;
  {
    std::unique_lock<std::mutex> lock(start_->mtx);
    start_->cv.wait(lock, [&] { return start_->starting.count(name) == 0; });
    int registered_port = -1;
    try {
      registered_port = *projects.GetStandardVars(name).EnginePort;
    } catch (const std::runtime_error&) {
      // not running: start it
    }
    if (registered_port >= 0) {
      lock.unlock();
      reply(conn, "Success!");
      reply(conn, std::to_string(registered_port));
      return;
    }

    const auto file_name = version + "-engine";
    try {
      port = findFreePort();
    } catch (const std::exception& ex) {
      lock.unlock();
      reply(conn, ex.what());
      return;
    }

    const auto program = data::JoinPath({engineDirectory, file_name});
    const auto projects_copy = projects;
    try {
      proc = data::EngineProcess::Start(
          program, engineArguments(name, port), workingDirectory,
          projects.Config->Monitor.Log,
          [projects_copy, name](const data::EngineProcess& p) {
            projects_copy.DropIfEnded(name, p);
          });
    } catch (const std::exception& ex) {
      lock.unlock();
      reply(conn, ex.what());
      return;
    }
    projects.Add(name, proc, port);
    start_->starting.insert(name);
  }
  // Whatever happens below, the start has ended when this goes.
  struct Done {
    StartState& state;
    const std::string& name;
    ~Done() {
      {
        const std::lock_guard<std::mutex> lock(state.mtx);
        state.starting.erase(name);
      }
      state.cv.notify_all();
    }
  };
  const Done done{*start_, name};

  // Wait for the engine to open its port, but not for ever.
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (true) {
    if (proc->WaitFor(std::chrono::milliseconds(0))) {
      projects.DropIfEnded(name, *proc);
      reply(conn, "The engine of project '" + name +
                      "' ended before it opened its port (exit status " +
                      std::to_string(proc->ExitStatus()) + ").");
      return;
    }
    if (api::engine::IsAlive({port}) && !proc->Exited()) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      proc->Interrupt();
      if (!proc->WaitFor(std::chrono::seconds(2))) {
        proc->Kill();
        proc->WaitFor(std::chrono::seconds(5));
      }
      projects.DropIfEnded(name, *proc);
      reply(conn, "The engine of project '" + name +
                      "' did not open its port within " +
                      std::to_string(startTimeout.count() / 1000) +
                      " seconds; it has been stopped.");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  try {
    loadAllPipelines(name, port, logger);
  } catch (const std::exception& ex) {
    reply(conn, ex.what());
  }
  try {
    loadAllHyperopts(name, port, logger);
  } catch (const std::exception& ex) {
    reply(conn, ex.what());
  }
  reply(conn, "Success!");
  reply(conn, std::to_string(port));
}

namespace {

/// Stops the project that the body names; on failure the reply is the
/// error and the result false.
bool stop_named_project(const data::Projects& projects, const std::string& body,
                        Poco::Net::StreamSocket& conn) {
  if (body.size() < 3) {
    reply(conn, "Project name cannot be empty!");
    return false;
  }
  const auto name = body.substr(1, body.size() - 2);
  try {
    projects.Stop(name, true);
  } catch (const std::exception& ex) {
    reply(conn, ex.what());
    return false;
  }
  return true;
}

}  // namespace

void MainHandler::RestartProject(const std::string& body,
                                 Poco::Net::StreamSocket& conn,
                                 const comm::Logger* logger) {
  if (stop_named_project(projects, body, conn)) {
    SetProject(body, conn, logger);
  }
}

void MainHandler::SuspendProject(const std::string& body,
                                 Poco::Net::StreamSocket& conn) {
  if (stop_named_project(projects, body, conn)) {
    reply(conn, "Success!");
  }
}

void MainHandler::DeleteProject(const std::string& body,
                                Poco::Net::StreamSocket& conn) {
  std::string name;
  try {
    name = ProjectNameFromBody(body);
  } catch (const std::exception& ex) {
    reply(conn, ex.what());
    return;
  }
  // A running project is suspended first, so that no engine keeps writing
  // into the folder that is removed.
  if (projects.IsRunning(name)) {
    try {
      projects.Stop(name, true);
    } catch (...) {
    }
  }
  std::string result = "Success!";
  {
    const std::unique_lock<std::shared_mutex> lock(*projects.Lock);
    try {
      const auto& dir = projects.Config->ProjectDirectory;
      if (dir.empty()) {
        throw std::runtime_error(
            "No project directory is configured; nothing was deleted.");
      }
      Poco::File folder(data::ProjectPath(*projects.Config, name));
      if (folder.exists()) {
        folder.remove(true);
      }
    } catch (const Poco::Exception& ex) {
      result = ex.displayText();
    } catch (const std::exception& ex) {
      result = ex.what();
    }
  }
  reply(conn, result);
}

void MainHandler::ListRunningProjects(Poco::Net::StreamSocket& conn) {
  std::string text;
  {
    const std::shared_lock<std::shared_mutex> lock(*projects.Lock);
    Poco::JSON::Array::Ptr names = new Poco::JSON::Array();
    for (const auto& [name, _] : projects.map_locked()) {
      names->add(name);
    }
    auto obj = api::commands::json::new_object();
    obj->set("projects", names);
    text = api::commands::json::stringify(obj);
  }
  reply(conn, "Success!");
  reply(conn, text);
}

void MainHandler::ShutdownLocal() {
  projects.KillAll();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

void MainHandler::ShutdownWhenAppDies(int pid) {
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!Poco::Process::isRunning(pid)) {
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(255);
    }
  }
}

}  // namespace monitor::views
