// A project whose engine is busy on every worker is still the same project:
// a real monitor asked for it again (as every client's connect does) answers
// the engine it runs, which has lost nothing, and starts no second one.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/MonitorProcess.hpp"
#include "support/EngineClient.hpp"

namespace kelto::test::monitor {
namespace {

using namespace std::chrono_literals;

/// The commands an engine serves at the same time.
constexpr int kWorkers = 16;

constexpr int kRows = 2'000'000;

/// Loads the frame _name of _rows rows (x = 0, 1, 2, ...) into the engine.
void load_frame(const int _port, const std::string& _name, const int _rows) {
  Connection conn(_port);
  auto cmd = make_cmd("DataFrame.from_json", _name);
  cmd->set("append_", false);
  cmd->set("time_formats_", array({}));
  for (const auto* role :
       {"categorical_", "discrete_", "join_keys_", "targets_", "text_",
        "time_stamps_", "unused_floats_", "unused_strings_"}) {
    cmd->set(role, array({}));
  }
  cmd->set("numerical_", array({"x"}));
  conn.send_command(*cmd);
  std::string json = "{\"x\":[";
  json.reserve(static_cast<std::size_t>(_rows) * 8 + 16);
  for (int i = 0; i < _rows; ++i) {
    if (i > 0) json += ',';
    json += std::to_string(i);
  }
  json += "]}";
  conn.send_string(json);
  ASSERT_EQ(conn.recv_reply(), "Success!");
}

/// A client that asks for the frame through "DataFrame.to_arrow" and reads
/// it slowly, on a small receive buffer: the engine's worker stays on its
/// command for as long as the client reads.
class SlowReader {
 public:
  explicit SlowReader(const int _port) {
    socket_.setReceiveBufferSize(16 << 10);
    socket_.connect(Poco::Net::SocketAddress("127.0.0.1",
                                             static_cast<Poco::UInt16>(_port)));
    socket_.setReceiveTimeout(Poco::Timespan(60, 0));
    const auto text = to_json(*make_cmd("DataFrame.to_arrow", "big"));
    const auto n = static_cast<std::uint32_t>(text.size());
    const char length[4] = {static_cast<char>(n >> 24),
                            static_cast<char>(n >> 16),
                            static_cast<char>(n >> 8), static_cast<char>(n)};
    socket_.sendBytes(length, 4);
    socket_.sendBytes(text.data(), static_cast<int>(text.size()));
  }

  /// Waits for the engine's "Success!", which it sends on the worker just
  /// before the table: from here on the worker serves this client.
  bool served() {
    char head[4 + 8];
    int got = 0;
    while (got < static_cast<int>(sizeof(head))) {
      const int n = socket_.receiveBytes(head + got, sizeof(head) - got);
      if (n <= 0) return false;
      got += n;
    }
    return std::string(head + 4, 8) == "Success!";
  }

  /// Reads a little now and then until stopped.
  void start() {
    thread_ = std::thread([this] {
      std::vector<char> buffer(4 << 10);
      try {
        while (!stop_) {
          if (socket_.receiveBytes(buffer.data(),
                                   static_cast<int>(buffer.size())) <= 0) {
            return;
          }
          std::this_thread::sleep_for(50ms);
        }
      } catch (const std::exception&) {
      }
    });
  }

  ~SlowReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    try {
      socket_.close();
    } catch (...) {
    }
  }

 private:
  Poco::Net::StreamSocket socket_{Poco::Net::SocketAddress::IPv4};
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

/// The rows "DataFrame.nrows" gives for the frame, or the engine's error.
std::vector<std::string> nrows(const int _port, const std::string& _name) {
  return request_all(_port, *make_cmd("DataFrame.nrows", _name));
}

bool real_engine_available() {
  return Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists();
}

TEST(MonitorWithBusyEngine,
     SetProjectAnswersTheSameEngineWhenEveryWorkerIsBusy) {
  if (!real_engine_available()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  MonitorProcess monitor(options);
  const auto first = monitor.command("setproject", "\"p1\"");
  ASSERT_EQ(first.size(), 2u) << monitor.err();
  ASSERT_EQ(first[0], "Success!") << monitor.err();
  const int port = std::stoi(first[1]);
  const int pid = monitor.engine_pid("p1");
  ASSERT_NO_FATAL_FAILURE(load_frame(port, "big", kRows));

  // Every worker serves a slow reader; one client more waits for a worker.
  std::vector<std::unique_ptr<SlowReader>> readers;
  for (int i = 0; i < kWorkers; ++i) {
    readers.push_back(std::make_unique<SlowReader>(port));
  }
  for (auto& reader : readers) {
    ASSERT_TRUE(reader->served());
    reader->start();
  }

  const auto before = std::chrono::steady_clock::now();
  const auto again = monitor.command("setproject", "\"p1\"");
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_EQ(again.size(), 2u) << monitor.err();
  EXPECT_EQ(again[0], "Success!") << monitor.err();
  EXPECT_EQ(again[1], first[1]);
  EXPECT_EQ(monitor.engine_pid("p1"), pid) << monitor.err();
  EXPECT_TRUE(process_alive(pid));
  EXPECT_LT(took, 5s) << "setproject waited for a busy engine";
  EXPECT_EQ(monitor.err().find("no longer running"), std::string::npos)
      << monitor.err();

  // The readers go; their engine is the one that holds the frame.
  readers.clear();
  EXPECT_EQ(nrows(port, "big"),
            (std::vector<std::string>{"Found!", std::to_string(kRows)}));
  EXPECT_EQ(monitor.command("listrunningprojects", "\"\""),
            (std::vector<std::string>{"Success!", "{\"projects\":[\"p1\"]}"}));
}

TEST(MonitorWithBusyEngine, AnEngineThatRunsButAnswersNothingIsNeverReplaced) {
  if (!real_engine_available()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  MonitorProcess monitor(options);
  const auto first = monitor.command("setproject", "\"p1\"");
  ASSERT_EQ(first.size(), 2u) << monitor.err();
  ASSERT_EQ(first[0], "Success!") << monitor.err();
  const int port = std::stoi(first[1]);
  const int pid = monitor.engine_pid("p1");
  ASSERT_NO_FATAL_FAILURE(load_frame(port, "kept", 1000));

  // A stopped engine holds its port (the system takes connections into its
  // listen queue) and its data, but answers nothing.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto refused = monitor.command("setproject", "\"p1\"");
  ASSERT_EQ(refused.size(), 1u) << monitor.err();
  EXPECT_NE(refused[0].find("left running"), std::string::npos) << refused[0];
  EXPECT_NE(refused[0].find(std::to_string(pid)), std::string::npos)
      << refused[0];
  EXPECT_TRUE(process_alive(pid));
  EXPECT_EQ(monitor.engine_pid("p1"), pid) << monitor.err();

  // Once it goes on, it is the project's engine, with its frame.
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_EQ(monitor.command("setproject", "\"p1\""), first) << monitor.err();
  EXPECT_EQ(nrows(port, "kept"), (std::vector<std::string>{"Found!", "1000"}));

  // One that stays stuck is replaced when the project is restarted.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto restarted = monitor.command("restartproject", "\"p1\"");
  ASSERT_EQ(restarted.size(), 2u) << monitor.err();
  EXPECT_EQ(restarted[0], "Success!") << monitor.err();
  EXPECT_TRUE(wait_process_gone(pid, 10s));
  EXPECT_NE(monitor.engine_pid("p1"), pid);
}

}  // namespace
}  // namespace kelto::test::monitor
