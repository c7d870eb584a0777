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

#include <unistd.h>

#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace communication {

// Talks to the monitor on this machine with one connection per JSON command, and ends the engine
// when the monitor is gone. send_tcp builds the text with make_cmd, opens a socket with connect
// and returns either the reply or a failure text, so its callers compare strings instead of
// catching exceptions: notify expects "Success!", the watchdog "yes". The parent's process id is
// taken at construction and travels with each copy, so the client must be made while the starting
// process still runs.
Monitor::Monitor(const config::Options& _options)
    : options_(_options), parent_pid_(static_cast<int>(::getppid())) {}

// When a parent exits, the kernel gives its children a new one, so a changed getppid shows that it
// has gone. A noted id of 0 or 1 switches the test off.
bool Monitor::parent_gone() const {
  return parent_pid_ > 1 && static_cast<int>(::getppid()) != parent_pid_;
}

std::string Monitor::ctime_now() {
  const std::time_t now = std::time(nullptr);
  char buf[64] = {};
  // ctime_r writes into the caller's buffer, so threads share no static text as they would with
  // ctime; it needs at least 26 bytes.
  if (!ctime_r(&now, buf)) {
    return "\n";
  }
  return buf;
}

std::shared_ptr<Poco::Net::StreamSocket> Monitor::connect(
    bool _timeouts) const {
  const Poco::Net::SocketAddress address(
      "127.0.0.1:" + std::to_string(options_.monitor_options_.tcp_port_));
  // This constructor connects at once and throws on failure. The time-outs set below therefore
  // cover sending and receiving, not the connecting itself.
  auto socket = std::make_shared<Poco::Net::StreamSocket>(address);
  // A command of several writes leaves at once, not after the monitor's
  // delayed acknowledgement of the first.
  socket->setNoDelay(true);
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
  // The Ptr deletes what it holds, so it gets a heap copy and never the caller's _body.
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
  // The thread gets its own copy because, once detached, it may outlive the caller's object.
  std::thread(shutdown_when_monitor_dies, _monitor).detach();
}

void Monitor::shutdown_when_monitor_dies(Monitor _monitor) {
  const auto shut_down = []() {
    std::cout << "Monitor seems to have to died. Shutting down..." << std::endl;
    std::fflush(nullptr);
    // _Exit runs no destructors or exit handlers, which could pull objects away from threads still
    // at work. It need not flush open streams either, hence the fflush before it.
    std::_Exit(0);
  };
  // The parent is looked at every half second, the monitor asked every 3 s.
  constexpr int TICKS_PER_QUESTION = 6;
  int misses = 0;
  while (true) {
    for (int tick = 0; tick < TICKS_PER_QUESTION; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (_monitor.parent_gone()) {
        shut_down();
      }
    }
    const auto reply = _monitor.send_tcp("isalive", Poco::JSON::Object(), true);
    // Only misses in a row count: "yes", failure, failure, "yes" gives 0, 1, 2, 0. With
    // connections refused at once, the third miss comes after about 9 s (3 rounds of 6 x 500 ms).
    misses = count_misses(reply, misses);
    if (misses >= 3) {
      shut_down();
    }
  }
}

}  // namespace communication
}  // namespace engine
