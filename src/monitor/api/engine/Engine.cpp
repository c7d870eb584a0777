#include "monitor/api/engine/Engine.hpp"

#include <stdexcept>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"

namespace monitor::api::engine {

namespace comm = api::communication;

namespace {

/// Sends one loop-back command and returns the connection.
Poco::Net::StreamSocket send_tcp(const std::string& body,
                                 const std::string& type) {
  auto socket = comm::CreateConnectionToEngine(comm::TCPPort.load());
  try {
    commands::BasicTCPCommand(body, type).Send(socket);
  } catch (...) {
    socket.close();
    throw;
  }
  return socket;
}

struct Closer {
  Poco::Net::StreamSocket& socket;
  ~Closer() {
    try {
      socket.close();
    } catch (...) {
    }
  }
};

void set_or_restart(const std::string& name, const std::string& type) {
  auto socket = send_tcp(name, type);
  const Closer closer{socket};
  const auto reply = comm::Log(socket, nullptr);
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }
  const auto port_text = comm::RecvString(socket);
  std::size_t pos = 0;
  int port = 0;
  try {
    port = std::stoi(port_text, &pos);
  } catch (const std::exception&) {
    pos = 0;
  }
  if (pos == 0 || pos != port_text.size()) {
    throw std::runtime_error("strconv.Atoi: parsing \"" + port_text +
                             "\": invalid syntax");
  }
  comm::EnginePort.store(port);
}

void simple(const std::string& name, const std::string& type) {
  auto socket = send_tcp(name, type);
  const Closer closer{socket};
  const auto reply = comm::RecvString(socket);
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }
}

std::vector<std::string> list_projects_impl(bool running_only) {
  auto socket =
      send_tcp("", running_only ? "listrunningprojects" : "listallprojects");
  const Closer closer{socket};
  const auto reply = comm::RecvString(socket);
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }
  const auto text = comm::RecvString(socket);
  commands::json::ObjectPtr obj;
  try {
    obj = commands::json::parse_object(text);
  } catch (const std::exception&) {
    obj = commands::json::new_object();
  }
  const auto* projects = commands::json::find(*obj, "projects");
  if (projects == nullptr) {
    throw std::runtime_error("Response contains no field named 'projects'");
  }
  std::vector<std::string> names;
  if (!projects->isEmpty()) {
    commands::json::read(*projects, "projects", &names);
  }
  return names;
}

}  // namespace

bool IsAlive(const std::vector<int>& ports) {
  const int port = comm::InferEnginePort(ports);
  Poco::Net::StreamSocket socket;
  try {
    socket = comm::CreateConnectionToEngine(port);
  } catch (const std::exception&) {
    return false;
  }
  bool ok = true;
  try {
    commands::BasicCommand("", "is_alive").Send(socket);
  } catch (const std::exception&) {
    ok = false;
  }
  try {
    socket.close();
  } catch (...) {
  }
  return ok;
}

void SetProject(const std::string& name) { set_or_restart(name, "setproject"); }

void RestartProject(const std::string& name) {
  set_or_restart(name, "restartproject");
}

void SuspendProject(const std::string& name) { simple(name, "suspendproject"); }

void DeleteProject(const std::string& name) {
  const auto running = ListRunningProjects();
  for (const auto& r : running) {
    if (r == name) {
      try {
        SuspendProject(name);
      } catch (...) {
      }
      break;
    }
  }
  simple(name, "deleteproject");
}

void Shutdown() {
  auto socket = send_tcp("", "shutdownlocal");
  try {
    socket.close();
  } catch (...) {
  }
}

std::vector<std::string> ListProjects() { return list_projects_impl(false); }

std::vector<std::string> ListRunningProjects() {
  return list_projects_impl(true);
}

}  // namespace monitor::api::engine
