#ifndef KELTO_TEST_SUPPORT_STANDINMONITOR_HPP_
#define KELTO_TEST_SUPPORT_STANDINMONITOR_HPP_

// A stand-in monitor for the engine's tests, which keeps the commands it
// receives.

#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelto::test {

/// One command the stand-in monitor received.
struct MonitorMessage {
  std::string type;     // "type_"
  std::string project;  // "project_"
  std::string body;     // "body_" as compact JSON text
  std::string extra;    // the second string of "log" (time and message)
  std::string raw;      // the whole command text
};

/// A TCP server on 127.0.0.1 that speaks the monitor's protocol as far as
/// the engine needs it: "isalive" is answered with "yes" (or the scripted
/// answer), "log" reads its second string and answers "Success!", every
/// other command (notices) is answered "Success!". Everything received is
/// recorded.
class StandInMonitor {
 public:
  /// _port 0 picks a free port.
  explicit StandInMonitor(int _port = 0);
  ~StandInMonitor();

  StandInMonitor(const StandInMonitor&) = delete;
  StandInMonitor& operator=(const StandInMonitor&) = delete;

  int port() const { return port_; }

  /// A copy of everything received so far, in order of arrival.
  std::vector<MonitorMessage> received() const;

  /// The messages of one type.
  std::vector<MonitorMessage> received(const std::string& _type) const;

  /// Waits until a message of that type has arrived (true) or the time-out
  /// has passed (false).
  bool wait_for(const std::string& _type,
                std::chrono::milliseconds _timeout = std::chrono::seconds(10));

  /// Waits until a message of that type whose extra or body text contains
  /// _text has arrived.
  bool wait_for_text(
      const std::string& _type, const std::string& _text,
      std::chrono::milliseconds _timeout = std::chrono::seconds(10));

  /// The answer to "isalive" from now on (default "yes").
  void set_alive_answer(const std::string& _answer);

  /// The strings sent, in order, in answer to every command of that type
  /// from now on (instead of the one "Success!").
  void set_answers(const std::string& _type,
                   const std::vector<std::string>& _answers);
  std::vector<std::string> scripted_answers(const std::string& _type) const;

  /// Called by the connection handler.
  void record(MonitorMessage _msg);
  std::string alive_answer() const;

 private:
  mutable std::mutex mtx_;
  std::condition_variable cond_;
  std::vector<MonitorMessage> received_;
  std::string alive_answer_ = "yes";
  std::map<std::string, std::vector<std::string>> scripted_;
  int port_ = 0;
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::Net::TCPServer> server_;
};

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_STANDINMONITOR_HPP_
