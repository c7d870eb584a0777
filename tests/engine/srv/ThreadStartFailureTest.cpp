// When the system gives no more threads, a fit that needs worker threads
// fails with a clear error and the engine stays usable: strace, attached to
// a running engine, makes every thread creation fail with EAGAIN (as when a
// process reaches its limit of threads) during one fit; once it detaches,
// the same fit succeeds.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/TextChecks.hpp"
#include "support/OneJoinPipeline.hpp"

namespace {

using kelto::test::array;
using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::with_frames;

/// strace attached to a process, making every thread creation fail.
class NoNewThreads {
 public:
  explicit NoNewThreads(const pid_t _pid) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const auto target = std::to_string(_pid);
      ::execlp("strace", "strace", "-f", "-p", target.c_str(), "-o",
               "/dev/null", "-e", "trace=clone,clone3", "-e",
               "inject=clone,clone3:error=EAGAIN", "-E", "LC_ALL=C",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  ~NoNewThreads() { detach(); }

  /// Waits until strace has attached every thread of the process.
  bool wait_attached(const pid_t _pid) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // A traced thread shows the tracer's pid in its status.
      bool all = true;
      std::size_t seen = 0;
      const auto dir = "/proc/" + std::to_string(_pid) + "/task";
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path() / "status");
        const std::string status{std::istreambuf_iterator<char>(in), {}};
        all = all && status.find("TracerPid:\t" + std::to_string(pid_)) !=
                         std::string::npos;
        ++seen;
      }
      if (all && seen > 0) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void detach() {
    if (pid_ > 0) {
      ::kill(pid_, SIGINT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

void load_json(const int _port, const std::string& _name,
               const std::string& _data,
               const std::vector<std::string>& _numerical,
               const std::vector<std::string>& _targets) {
  Connection conn(_port);
  auto cmd = make_cmd("DataFrame.from_json", _name);
  cmd->set("append_", false);
  cmd->set("time_formats_", array({"%Y-%m-%d"}));
  cmd->set("join_keys_", array({"id"}));
  cmd->set("numerical_", array(_numerical));
  cmd->set("targets_", array(_targets));
  for (const auto key : {"categorical_", "text_", "time_stamps_",
                         "unused_floats_", "unused_strings_"}) {
    cmd->set(key, array({}));
  }
  conn.send_command(*cmd);
  conn.send_string(_data);
  ASSERT_EQ(conn.recv_reply(), "Success!");
}

/// A KiteSpan pipeline whose learner works on four threads.
const std::string PIPELINE = kelto::test::one_join_pipeline(
    "p1", kelto::test::kLinearRegression,
    kelto::test::kitespan_record(R"("COUNT", "SUM")", 2, 4));

std::vector<std::string> fit(const int _port) {
  auto cmd = make_cmd("Pipeline.fit", "p1");
  with_frames(cmd, "population", {"peripheral"});
  return request_all(_port, *cmd);
}

/// The number of threads of the process.
int threads_of(const pid_t _pid) {
  std::ifstream in("/proc/" + std::to_string(_pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) {
      return std::stoi(line.substr(8));
    }
  }
  return -1;
}

}  // namespace

TEST(ThreadStartFailure, AFitWithoutNewThreadsFailsClearlyAndTheNextOneWorks) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot trace programs here (no ptrace).";
  }
  EngineProcess engine;
  std::string population = R"({"id":[)", y = "[", ids = "[", x = "[";
  for (int i = 0; i < 40; ++i) {
    population += std::string(i ? "," : "") + "\"" + std::to_string(i) + "\"";
    y += std::string(i ? "," : "") + std::to_string(i % 7);
    for (int j = 0; j < i % 5; ++j) {
      ids += std::string(ids.size() > 1 ? "," : "") + "\"" + std::to_string(i) +
             "\"";
      x += std::string(x.size() > 1 ? "," : "") + std::to_string(i * j);
    }
  }
  load_json(engine.port(), "population", population + "],\"y\":" + y + "]}", {},
            {"y"});
  load_json(engine.port(), "peripheral",
            "{\"id\":" + ids + "],\"x\":" + x + "]}", {"x"}, {});
  ASSERT_EQ(request(engine.port(), *parse_object(PIPELINE)), "Success!");

  {
    NoNewThreads no_threads(engine.pid());
    ASSERT_TRUE(no_threads.wait_attached(engine.pid()));
    const auto failed = fit(engine.port());
    ASSERT_FALSE(failed.empty());
    EXPECT_NE(failed.back().find(
                  "Could not start a worker thread: Resource temporarily "
                  "unavailable"),
              std::string::npos)
        << failed.back();
  }

  ASSERT_TRUE(engine.running());
  const auto fitted = fit(engine.port());
  ASSERT_FALSE(fitted.empty());
  EXPECT_EQ(fitted.back(), "Trained pipeline.");
}

TEST(ThreadStartFailure, ViewCommandsStartNoThreadsBeyondTheWorkerPool) {
  EngineProcess engine;
  std::string x = "[", ids = "[";
  // Enough rows for the views to be evaluated on several threads.
  for (int i = 0; i < 70000; ++i) {
    x += std::string(i ? "," : "") + std::to_string(i);
    ids += std::string(i ? "," : "") + "\"" + std::to_string(i % 9) + "\"";
  }
  load_json(engine.port(), "df", "{\"id\":" + ids + "],\"x\":" + x + "]}",
            {"x"}, {});
  const auto column = R"({"type_":"FloatColumn","name_":"x","df_name_":"df"})";
  const auto view = parse_object(
      R"({"type_":"View","base_":{"type_":"DataFrame","name_":"df"},
        "added_":{"col_":{"type_":"FloatColumnView","operator_":"plus",
          "operand1_":)" +
      std::string(column) + R"(,"operand2_":)" + column +
      R"(},"name_":"x2","role_":"numerical","subroles_":[],"unit_":""},
        "dropped_":[],"subselection_":{"type_":"BooleanColumnView",
          "operator_":"greater","operand1_":)" +
      column +
      R"(,"operand2_":{"type_":"FloatColumnView","operator_":"const",
          "value_":3}}})");
  const auto round = [&](const int _i) {
    auto content = make_cmd("View.get_content", "v");
    content->set("view_", view);
    Poco::JSON::Array::Ptr cols(new Poco::JSON::Array());
    cols->add(parse_object(column));
    content->set("cols_", cols);
    content->set("draw_", 1);
    content->set("start_", 0);
    content->set("length_", 10);
    content->set("force_", true);
    ASSERT_FALSE(request_all(engine.port(), *content).empty());
    auto csv = make_cmd("View.to_csv", "v");
    csv->set("view_", view);
    csv->set("fname_", engine.root() + "/view-" + std::to_string(_i));
    csv->set("batch_size_", 0);
    csv->set("quotechar_", "\"");
    csv->set("sep_", ",");
    EXPECT_EQ(request(engine.port(), *csv), "Success!");
    auto frame = make_cmd("DataFrame.from_view", "v");
    frame->set("view_", view);
    frame->set("append_", false);
    EXPECT_EQ(request(engine.port(), *frame), "Success!");
  };
  // The first round starts the engine's worker pool; no later one may add
  // threads that stay.
  const int before = threads_of(engine.pid());
  round(0);
  const int after_first = threads_of(engine.pid());
  for (int i = 1; i <= 12; ++i) {
    round(i);
  }
  EXPECT_GT(after_first, before);
  EXPECT_LE(threads_of(engine.pid()), after_first + 2);
}
