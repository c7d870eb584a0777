/*
 * Starts a monitor process in a temporary directory, on loopback ports picked at run time, and has
 * it start a project whose engine port is kept. The constructor links the programs, writes the
 * configuration, launches the monitor, polls it until it answers and then sends the project
 * command; each step needs the ones before it. The free functions talk to the running processes:
 * one sends a command over TCP and collects the replies, one posts over HTTP, and one reads a
 * process's figures from /proc. Destruction stops the monitor and deletes the directory.
 */
#ifndef BENCH_MONITOR_BENCHMONITOR_HPP_
#define BENCH_MONITOR_BENCHMONITOR_HPP_

// A real monitor and a real engine in a temporary layout for the monitor's
// benchmarks, with the requests they send it.

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/config/Version.hpp"

namespace bench_monitor {

namespace comm = monitor::api::communication;

// Binding to port 0 makes the system choose an unused port. The socket closes on return, which
// frees the number for the monitor to bind.
inline int free_port() {
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  return s.address().port();
}

// The temporary stream is closed at the end of the statement, so the text has been written out
// before the caller goes on, for instance to launch the monitor.
inline void write_text(const std::string& _path, const std::string& _text) {
  std::ofstream(_path, std::ios::binary) << _text;
}

/// A status line of /proc/<pid>/status in kibibytes.
inline long status_kib(int _pid, const std::string& _key) {
  std::ifstream in("/proc/" + std::to_string(_pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The colon belongs to the match, so that "Cpus_allowed" does not find "Cpus_allowed_list".
    if (line.rfind(_key + ":", 0) == 0) {
      // Skips the key and its colon; atol passes over the blanks and stops at the unit, so "VmRSS:
      // 5120 kB" gives 5120.
      return std::atol(line.c_str() + _key.size() + 1);
    }
  }
  // Reached when the key is missing or the process no longer exists.
  return -1;
}

// Opens a new connection for each command. _body is inserted as raw JSON, so a string has to bring
// its own quotes, as "\"bench\"" does. Failures to connect or send reach the caller, which the
// constructor's polling relies on; a failure to receive just ends the list of replies.
inline std::vector<std::string> command(int _tcp, const std::string& _type,
                                        const std::string& _body) {
  Poco::Net::StreamSocket s;
  s.connect(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_tcp)));
  comm::send_string(s, "{\"type_\":\"" + _type + "\",\"body_\":" + _body + "}");
  std::vector<std::string> out;
  try {
    while (true) out.push_back(comm::recv_string(s));
  } catch (const std::exception&) {
    // The monitor closed the connection after its last reply.
  }
  return out;
}

inline std::pair<int, std::string> post(int _port, const std::string& _target,
                                        const std::string& _body) {
  Poco::Net::HTTPClientSession session("127.0.0.1",
                                       static_cast<Poco::UInt16>(_port));
  // Allows 600 seconds, so that slow requests can finish.
  session.setTimeout(Poco::Timespan(600, 0));
  Poco::Net::HTTPRequest request("POST", _target, "HTTP/1.1");
  // Has to be set before the request is sent, as the length goes out in the header and tells the
  // server where the body ends.
  request.setContentLength(static_cast<std::streamsize>(_body.size()));
  session.sendRequest(request) << _body;
  Poco::Net::HTTPResponse response;
  auto& in = session.receiveResponse(response);
  std::ostringstream text;
  Poco::StreamCopier::copyStream(in, text);
  // An HTTP error status is returned like any other, so callers have to check it.
  return {static_cast<int>(response.getStatus()), text.str()};
}

/// A monitor with the real engine in a temporary layout, and one running
/// project "bench".
class Monitor {
 public:
  /// `_settings` are more keys of the config's "monitor" object (each
  /// after a comma), `_args` the monitor's flags.
  Monitor(const std::string& _bin, const std::string& _settings,
          const std::vector<std::string>& _args) {
    root_ = Poco::TemporaryFile::tempName();
    for (const auto* sub : {"/work", "/projects", "/bin"}) {
      Poco::File(root_ + sub).createDirectories();
    }
    const auto engine = monitor::config::engine_file_name();
    // A relative link target would be resolved from root_/bin, so _bin should be an absolute path.
    // The engine's link takes the name that the monitor's configuration gives.
    if (::symlink((_bin + "/monitor").c_str(),
                  (root_ + "/bin/monitor").c_str()) != 0 ||
        ::symlink((_bin + "/kelto-engine").c_str(),
                  (root_ + "/bin/" + engine).c_str()) != 0) {
      throw std::runtime_error("could not link the programs");
    }
    tcp_ = free_port();
    // The first probe has already released its port, so the system may hand out the same number
    // again; the loop draws until the two differ.
    http_ = free_port();
    while (http_ == tcp_) http_ = free_port();
    write_text(root_ + "/config.json",
               "{\"projectDirectory\":\"" + root_ +
                   "/projects/\",\"inMemory\":true,\"monitor\":{\"httpPort\":" +
                   std::to_string(http_) +
                   ",\"httpsPort\":" + std::to_string(http_ + 1) +
                   ",\"tcpPort\":" + std::to_string(tcp_) + _settings + "}}");
    write_text(root_ + "/environment.json",
               "{\"monitor\":{\"eventURL\":\"\",\"baseURL\":\"\"}}");
    handle_ = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch(root_ + "/bin/monitor", _args, root_ + "/work",
                              nullptr, nullptr, nullptr));
    comm::tcp_port.store(tcp_);
    // Up to 300 tries with pauses of 100 ms, about 30 seconds in all. If the monitor never
    // listens, the command after the loop throws.
    for (int i = 0; i < 300; ++i) {
      try {
        if (command(tcp_, "isalive", "{}") == std::vector<std::string>{"yes"}) {
          break;
        }
      } catch (const std::exception&) {
        // Not listening yet.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto started = command(tcp_, "setproject", "\"bench\"");
    // The last two replies count: "Success!" and then the engine's port. The size check comes
    // first because the index would otherwise wrap around.
    if (started.size() < 2 || started[started.size() - 2] != "Success!") {
      throw std::runtime_error("the project did not start");
    }
    engine_port_ = std::stoi(started.back());
  }
  ~Monitor() {
    ::kill(handle_->id(), SIGTERM);
    // Waits for the process to end before its directory is deleted, so that the monitor is not
    // still using the files. Removing the links leaves the linked programs in place.
    Poco::Process::wait(*handle_);
    Poco::File(root_).remove(true);
  }
  int pid() const { return handle_->id(); }
  int http() const { return http_; }
  int engine_port() const { return engine_port_; }

 private:
  std::string root_;
  int tcp_ = 0;
  int http_ = 0;
  int engine_port_ = 0;
  // A pointer, because the handle exists only once the process has been launched.
  std::unique_ptr<Poco::ProcessHandle> handle_;
};

}  // namespace bench_monitor

#endif  // BENCH_MONITOR_BENCHMONITOR_HPP_
