// Liveness of engines and the monitor's own project commands, sent to its TCP
// port as any client would send them.

#include "monitor/api/engine/Engine.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <stdexcept>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/communication/ProcessLog.hpp"

namespace monitor::api::engine {

namespace comm = api::communication;

namespace {

/// Sends one loop-back command and returns the connection.
Poco::Net::StreamSocket send_tcp(const std::string& _body,
                                 const std::string& _type) {
  auto socket = comm::create_connection_to_engine(comm::tcp_port.load());
  try {
    commands::BasicTCPCommand(_body, _type).send(socket);
  } catch (...) {
    socket.close();
    throw;
  }
  return socket;
}

struct Closer {
  Poco::Net::StreamSocket& socket_;
  ~Closer() { comm::close_socket(socket_); }
};

void set_or_restart(const std::string& _name, const std::string& _type) {
  auto socket = send_tcp(_name, _type);
  const Closer closer{socket};
  const auto reply = comm::log(socket, nullptr);
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }
  const auto port_text = comm::recv_string(socket);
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
  comm::engine_port.store(port);
}

void simple(const std::string& _name, const std::string& _type) {
  auto socket = send_tcp(_name, _type);
  const Closer closer{socket};
  const auto reply = comm::recv_string(socket);
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }
}

std::vector<std::string> list_projects_impl(bool _running_only) {
  auto socket =
      send_tcp("", _running_only ? "listrunningprojects" : "listallprojects");
  const Closer closer{socket};
  const auto reply = comm::recv_string(socket);
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }
  const auto text = comm::recv_string(socket);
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

bool is_alive(const std::vector<int>& _ports) {
  const int port = comm::infer_engine_port(_ports);
  Poco::Net::StreamSocket socket;
  try {
    socket = comm::create_connection_to_engine(port);
  } catch (const std::exception&) {
    return false;
  }
  // A live engine takes the command and closes the connection. One that is
  // dying may still complete the connection in the kernel and then reset
  // it: only the orderly close counts as an answer.
  bool ok = false;
  try {
    commands::BasicCommand("", "is_alive").send(socket);
    socket.setReceiveTimeout(Poco::Timespan(5, 0));
    char byte = 0;
    ok = socket.receiveBytes(&byte, 1) == 0;
  } catch (const std::exception&) {
    ok = false;
  }
  comm::close_socket(socket);
  return ok;
}

Liveness probe(const int _port, const std::chrono::milliseconds _wait) {
  if (_port <= 0 || _port > 65535) {
    return Liveness::refused;
  }
  const auto timeout = Poco::Timespan(
      std::chrono::duration_cast<std::chrono::microseconds>(_wait).count());
  Poco::Net::StreamSocket socket;
  try {
    socket.connect(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_port)),
        timeout);
  } catch (const Poco::TimeoutException&) {
    // The listen queue is full: the engine holds as many connections as
    // it takes, which a dead one does not.
    return Liveness::silent;
  } catch (const std::exception&) {
    return Liveness::refused;
  }
  auto answer = Liveness::refused;
  try {
    commands::BasicCommand("", "is_alive").send(socket);
    socket.setReceiveTimeout(timeout);
    char byte = 0;
    // Only the orderly close is the engine's answer; a reset comes from a
    // port whose engine is gone or going.
    answer = socket.receiveBytes(&byte, 1) == 0 ? Liveness::answers
                                                : Liveness::refused;
  } catch (const Poco::TimeoutException&) {
    answer = Liveness::silent;
  } catch (const std::exception&) {
    answer = Liveness::refused;
  }
  comm::close_socket(socket);
  return answer;
}

void set_project(const std::string& _name) {
  set_or_restart(_name, "setproject");
}

void restart_project(const std::string& _name) {
  set_or_restart(_name, "restartproject");
}

void suspend_project(const std::string& _name) {
  simple(_name, "suspendproject");
}

void delete_project(const std::string& _name) {
  const auto running = list_running_projects();
  for (const auto& r : running) {
    if (r == _name) {
      try {
        suspend_project(_name);
      } catch (const std::exception& ex) {
        // The deletion below suspends a running project itself and
        // answers for both.
        api::communication::log_line("Unable to suspend project '" + _name +
                                     "' before deleting it: " + ex.what());
      }
      break;
    }
  }
  simple(_name, "deleteproject");
}

void shutdown() {
  auto socket = send_tcp("", "shutdownlocal");
  comm::close_socket(socket);
}

std::vector<std::string> list_projects() { return list_projects_impl(false); }

std::vector<std::string> list_running_projects() {
  return list_projects_impl(true);
}

}  // namespace monitor::api::engine
