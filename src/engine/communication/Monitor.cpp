// The engine's client of the monitor's TCP port.

#include "engine/communication/Monitor.hpp"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace communication {

std::string Monitor::ctime_now() {
  const std::time_t now = std::time(nullptr);
  char buf[64] = {};
  if (!ctime_r(&now, buf)) {
    return "\n";
  }
  return buf;
}

std::shared_ptr<Poco::Net::StreamSocket> Monitor::connect(
    bool _timeouts) const {
  const Poco::Net::SocketAddress address(
      "127.0.0.1:" + std::to_string(options_.monitor_options_.tcp_port_));
  auto socket = std::make_shared<Poco::Net::StreamSocket>(address);
  if (_timeouts) {
    socket->setReceiveTimeout(Poco::Timespan(30, 0));
    socket->setSendTimeout(Poco::Timespan(30, 0));
  }
  return socket;
}

void Monitor::log(const std::string& _msg) const {
  std::cout << ctime_now() << std::flush;
  std::cout << _msg << "\n" << std::flush;
  std::cout << "\n" << std::flush;
}

std::string Monitor::make_cmd(const std::string& _type,
                              const Poco::JSON::Object& _body) const {
  Poco::JSON::Object cmd;
  cmd.set("body_", Poco::JSON::Object::Ptr(new Poco::JSON::Object(_body)));
  cmd.set("project_", options_.project_);
  cmd.set("type_", _type);
  return jsonutils::JSON::stringify(cmd);
}

std::string Monitor::send_tcp(const std::string& _type,
                              const Poco::JSON::Object& _body,
                              bool _timeouts) const {
  try {
    const auto socket = connect(_timeouts);
    Sender::send_string(make_cmd(_type, _body), socket.get());
    return Receiver::recv_string(socket.get());
  } catch (std::exception& e) {
    return std::string("Connection with the Kelto monitor failed: ") + e.what();
  }
}

void Monitor::notify(const std::string& _type,
                     const Poco::JSON::Object& _body) const {
  const auto reply = send_tcp(_type, _body, true);
  if (reply != "Success!") {
    // One write, so that lines of different threads stay whole.
    std::cout << ("Could not send '" + _type + "' to the monitor: " + reply +
                  "\n")
              << std::flush;
  }
}

void Monitor::start_watchdog(const Monitor& _monitor) {
  std::thread(shutdown_when_monitor_dies, _monitor).detach();
}

void Monitor::shutdown_when_monitor_dies(Monitor _monitor) {
  int misses = 0;
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto reply = _monitor.send_tcp("isalive", Poco::JSON::Object(), true);
    misses = count_misses(reply, misses);
    if (misses >= 3) {
      std::cout << "Monitor seems to have to died. Shutting down..."
                << std::endl;
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
}

}  // namespace communication
}  // namespace engine
