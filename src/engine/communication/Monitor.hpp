#ifndef ENGINE_COMMUNICATION_MONITOR_HPP_
#define ENGINE_COMMUNICATION_MONITOR_HPP_

// The engine's client of the monitor's TCP port.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <string>

#include "engine/config/Options.hpp"

namespace engine {
namespace communication {

/// The engine's client of the monitor's TCP port. Every call opens its own
/// connection.
class Monitor {
 public:
  /// The process that started the engine (the monitor, when it started
  /// it) is noted here, for the watchdog.
  explicit Monitor(const config::Options& _options);

  /// Opens a connection to the monitor; with _timeouts the send and receive
  /// time-outs are 30 s.
  std::shared_ptr<Poco::Net::StreamSocket> connect(bool _timeouts) const;

  /// Writes the time and the message to standard output only.
  void log(const std::string& _msg) const;

  /// The compact JSON text {"body_":...,"project_":...,"type_":...}.
  std::string make_cmd(const std::string& _type,
                       const Poco::JSON::Object& _body) const;

  /// Sends one command and returns the monitor's reply, or a text that
  /// begins "Connection with the Kelto monitor failed: " when it fails.
  std::string send_tcp(const std::string& _type,
                       const Poco::JSON::Object& _body,
                       bool _timeouts = true) const;

  /// Sends a notice (such as "postdataframe" or "removedataframe") to the
  /// monitor. Every notice of the engine goes through here, with one failure
  /// policy: a monitor that cannot be reached or does not answer "Success!"
  /// is reported on standard output, and the notice never throws, so the
  /// command that sent it and its reply to the client are unaffected.
  void notify(const std::string& _type, const Poco::JSON::Object& _body) const;

  /// Starts the watchdog on a detached thread with its own copy of the
  /// client. main calls this once, right after making the client.
  static void start_watchdog(const Monitor& _monitor);

  /// The watchdog: asks "isalive" every 3 s and ends the process after
  /// three answers in a row other than "yes". It also ends the process, at
  /// once, when the process that started it has gone (the engine then has
  /// a new parent): a monitor started again on the same port would answer
  /// "yes" to an engine that it never started and does not know.
  static void shutdown_when_monitor_dies(Monitor _monitor);

  /// Whether the process that started this one has gone (never, when it
  /// was started by the init process).
  bool parent_gone() const;

  /// The watchdog's count of misses after a reply: 0 after exactly "yes",
  /// one more after anything else (the engine ends at 3).
  static int count_misses(const std::string& _reply, int _misses) {
    return _reply == "yes" ? 0 : _misses + 1;
  }

  /// The options this client was made with.
  const config::Options& options() const { return options_; }

  /// The local time as ctime renders it (24 characters and a line break).
  static std::string ctime_now();

 private:
  config::Options options_;

  /// The parent process at start-up.
  int parent_pid_ = 0;
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_MONITOR_HPP_
