// A stand-in for kelto-engine whose behaviour the monitor's tests script
// through the environment variable KELTO_STAND_IN_ENGINE:
//   serve  (default) listens on -engine-port=, answers Pipeline.load and
//          Hyperopt.load with "Success!" (is_alive with nothing), sends one
//          "log" line to the monitor's -tcp-port= and exits on SIGINT;
//   exit   ends at once with status 3;
//   port-taken-once
//          the first time in a working directory: a child process takes
//          -engine-port= (as another program may between the monitor's
//          check and the engine's bind) and holds it for 10 s at most (until
//          the working directory is removed), and the
//          stand-in ends with status 1 as an engine that cannot bind;
//          after that as serve;
//   silent never listens and ignores SIGINT; it ends by itself after a
//          minute, so that it cannot outlive a test that failed to stop it.
// It writes its arguments, one per line, to stand_in_engine.<project>.args
// and every command it receives ("type_ name_") to
// stand_in_engine.<project>.log, both in its working directory.

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Framing.hpp"

namespace {

std::atomic<bool> g_stop{false};

void on_sigint(int) { g_stop.store(true); }

std::string flag(const std::vector<std::string>& args,
                 const std::string& name) {
  const std::string prefix = "-" + name + "=";
  std::string value;
  for (const auto& a : args) {
    if (a.rfind(prefix, 0) == 0) value = a.substr(prefix.size());
  }
  return value;
}

void send_log(int tcp_port, const std::string& project,
              const std::string& msg) {
  try {
    Poco::Net::StreamSocket s;
    s.connect(Poco::Net::SocketAddress("127.0.0.1",
                                       static_cast<Poco::UInt16>(tcp_port)));
    Poco::JSON::Object cmd(Poco::JSON_PRESERVE_KEY_ORDER);
    cmd.set("type_", "log");
    cmd.set("project_", project);
    cmd.set("body_", Poco::JSON::Object());
    std::ostringstream out;
    cmd.stringify(out);
    kelto::test::send_string(s, out.str());
    kelto::test::send_string(s, msg);
    s.close();
  } catch (...) {
    // A monitor that went away misses this log line; the stand-in goes on.
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto project = flag(args, "project");
  {
    std::ofstream out("stand_in_engine." + project + ".args");
    for (const auto& a : args) out << a << "\n";
  }
  const char* mode_env = std::getenv("KELTO_STAND_IN_ENGINE");
  const std::string mode = mode_env != nullptr ? mode_env : "serve";

  if (mode == "exit") {
    return 3;
  }
  if (mode == "port-taken-once" &&
      !std::ifstream("stand_in_engine." + project + ".port-taken")) {
    std::ofstream("stand_in_engine." + project + ".port-taken") << "1\n";
    const int port = std::atoi(flag(args, "engine-port").c_str());
    const pid_t child = ::fork();
    if (child == 0) {
      // Another program: not in the engine's process group, and holding
      // none of its output.
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      for (const int fd : {0, 1, 2}) ::dup2(null, fd);
      Poco::Net::ServerSocket holder;
      holder.bind(Poco::Net::SocketAddress("127.0.0.1",
                                           static_cast<Poco::UInt16>(port)),
                  true);
      holder.listen(64);
      // It answers nothing: every connection is closed at once.
      const auto end =
          std::chrono::steady_clock::now() + std::chrono::seconds(10);
      const auto marker = "stand_in_engine." + project + ".port-taken";
      // Until the test's folder (the working directory) is gone.
      while (std::chrono::steady_clock::now() < end &&
             std::ifstream(marker).good()) {
        if (holder.poll(Poco::Timespan(0, 100 * 1000),
                        Poco::Net::Socket::SELECT_READ)) {
          holder.acceptConnection().close();
        }
      }
      ::_exit(0);
    }
    // The engine ends once the port is taken.
    for (int i = 0; i < 100 && child > 0; ++i) {
      try {
        Poco::Net::StreamSocket probe;
        probe.connect(Poco::Net::SocketAddress(
            "127.0.0.1", static_cast<Poco::UInt16>(port)));
        break;
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return 1;
  }
  if (mode == "silent") {
    std::signal(SIGINT, SIG_IGN);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }

  std::signal(SIGINT, on_sigint);
  const int port = std::atoi(flag(args, "engine-port").c_str());
  const int tcp_port = std::atoi(flag(args, "tcp-port").c_str());
  Poco::Net::ServerSocket server;
  server.bind(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
      true);
  server.listen(64);
  send_log(tcp_port, project,
           "stand-in engine started on port " + std::to_string(port));
  const Poco::Timespan tick(0, 100 * 1000);
  while (!g_stop.load()) {
    if (!server.poll(tick, Poco::Net::Socket::SELECT_READ)) continue;
    try {
      Poco::Net::StreamSocket conn = server.acceptConnection();
      conn.setReceiveTimeout(Poco::Timespan(10, 0));
      const auto text = kelto::test::recv_string(conn);
      Poco::JSON::Parser parser;
      const auto obj = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
      const auto type = obj->optValue<std::string>("type_", "");
      const auto name = obj->optValue<std::string>("name_", "");
      {
        std::ofstream log("stand_in_engine." + project + ".log", std::ios::app);
        log << type << " " << name << "\n";
      }
      if (type == "Pipeline.load" || type == "Hyperopt.load") {
        kelto::test::send_string(conn, "Success!");
      } else if (type != "is_alive") {
        kelto::test::send_string(conn, "Unknown command: '" + type + "'");
      }
      conn.close();
    } catch (...) {
      // A client that left early gets no answer; serve the next one.
    }
  }
  return 0;
}
