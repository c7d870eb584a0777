// A save that is cut off at any moment leaves a loadable object: the engine
// runs under strace, which kills it just before its k-th rename (the steps
// that put a save in place), for every k until the save gets through; a new
// engine on the same project then loads the object, in its earlier or in its
// new version. Each save is tried on a file system that exchanges folders in
// one step and, with renameat2 failing as where the file system lacks the
// exchange, on one that does not.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/TextChecks.hpp"
#include "support/OneJoinPipeline.hpp"

namespace {

namespace fs = std::filesystem;
using kelto::test::array;
using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;

/// Whether strace can trace a program here (it needs ptrace).
bool strace_works() {
  return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
}

/// The command line that runs the engine under strace and kills it when it
/// enters its k-th rename; with _no_exchange, renameat2 fails with EINVAL
/// and only the plain renames count.
std::vector<std::string> kill_at_rename(const int _k, const bool _no_exchange) {
  // Leak checks cannot run under a tracer; the engine is killed anyway.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> cmd = {
      "env",
      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0",
      "strace",
      "-f",
      "-o",
      "/dev/null",
      "-e",
      "trace=rename,renameat,renameat2"};
  const auto kill = ":signal=SIGKILL:when=" + std::to_string(_k);
  if (_no_exchange) {
    cmd.insert(cmd.end(), {"-e", "inject=renameat2:error=EINVAL", "-e",
                           "inject=rename,renameat" + kill});
  } else {
    cmd.insert(cmd.end(), {"-e", "inject=rename,renameat,renameat2" + kill});
  }
  return cmd;
}

/// Kills the engine that runs under the tracer _tracer and waits for both.
void kill_traced(EngineProcess* _engine) {
  const auto pid = std::to_string(_engine->pid());
  std::ifstream in("/proc/" + pid + "/task/" + pid + "/children");
  pid_t child = 0;
  while (in >> child) {
    ::kill(child, SIGKILL);
  }
  ASSERT_TRUE(_engine->wait_exit(std::chrono::seconds(20)));
}

/// What one kind of object needs: making its first version in a plain
/// engine, making the second version and saving it (the reply), and
/// loading it in a fresh engine on the project's folder (empty when it
/// loads as one of the two).
struct SavedObject {
  std::function<void(int)> save_first;
  std::function<std::string(int)> save_second;
  std::function<std::string(int, const std::string&)> check_loaded;
};

/// Saves the object's second version in an engine that is killed before
/// its k-th rename, for k = 1, 2, ... until a save gets through, and checks
/// after each kill that a new engine loads the object.
void survives_every_kill(const SavedObject& _object, const bool _no_exchange) {
  if (!strace_works()) {
    GTEST_SKIP() << "strace cannot trace programs here (no ptrace).";
  }
  EngineProcess engine;
  _object.save_first(engine.port());
  bool through = false;
  for (int k = 1; k <= 12 && !through; ++k) {
    SCOPED_TRACE("killed before rename " + std::to_string(k) +
                 (_no_exchange ? " (no exchange)" : ""));
    engine.set_wrapper(kill_at_rename(k, _no_exchange));
    engine.restart();
    try {
      through = _object.save_second(engine.port()) == "Success!";
    } catch (const std::exception&) {
      // The connection closed: the engine was killed.
    }
    if (through) {
      kill_traced(&engine);
    } else {
      ASSERT_TRUE(engine.wait_exit(std::chrono::seconds(20)));
    }
    engine.set_wrapper({});
    engine.restart();
    EXPECT_EQ(_object.check_loaded(engine.port(), engine.project_dir()), "");
    if (testing::Test::HasFailure()) {
      return;
    }
  }
  EXPECT_TRUE(through) << "The save never got through.";
  // Nothing parked stays in the project.
  const auto tmp = engine.project_dir() + "tmp";
  if (fs::exists(tmp)) {
    for (const auto& entry : fs::directory_iterator(tmp)) {
      EXPECT_NE(entry.path().filename().string().rfind("parked-", 0), 0u)
          << entry.path();
    }
  }
}

// ----------------------------------------------------------------------------

/// Loads a frame "f" of _n rows with a categorical column (categories the
/// encodings first see here) and saves it.
std::string save_frame(const int _port, const int _n) {
  Connection conn(_port);
  auto cmd = make_cmd("DataFrame.from_json", "f");
  cmd->set("append_", false);
  cmd->set("time_formats_", array({"%Y-%m-%d"}));
  cmd->set("categorical_", array({"c"}));
  cmd->set("numerical_", array({"x"}));
  for (const auto key : {"join_keys_", "targets_", "text_", "time_stamps_",
                         "unused_floats_", "unused_strings_"}) {
    cmd->set(key, array({}));
  }
  conn.send_command(*cmd);
  std::string c = "[", x = "[";
  for (int i = 0; i < _n; ++i) {
    c += std::string(i ? "," : "") + "\"cat" + std::to_string(i) + "\"";
    x += std::string(i ? "," : "") + std::to_string(i);
  }
  conn.send_string(R"({"c":)" + c + R"(],"x":)" + x + "]}");
  if (conn.recv_reply() != "Success!") {
    return "DataFrame.from_json failed";
  }
  return request(_port, *make_cmd("DataFrame.save", "f"));
}

SavedObject data_frame() {
  return SavedObject{
      .save_first =
          [](const int _port) { ASSERT_EQ(save_frame(_port, 2), "Success!"); },
      .save_second = [](const int _port) { return save_frame(_port, 3); },
      .check_loaded = [](const int _port, const std::string&) -> std::string {
        const auto loaded = request(_port, *make_cmd("DataFrame.load", "f"));
        if (loaded != "Success!") {
          return loaded;
        }
        const auto text =
            request_all(_port, *make_cmd("DataFrame.get_string", "f"));
        const auto all = [&text] {
          std::string s;
          for (const auto& t : text) s += t;
          return s;
        }();
        // Every category of the version that loaded is known by name.
        const bool two = all.find("cat1") != std::string::npos &&
                         all.find("cat2") == std::string::npos;
        const bool three = all.find("cat2") != std::string::npos;
        return two || three ? "" : "Unexpected content: " + all;
      }};
}

// ----------------------------------------------------------------------------

std::string pipeline_json() { return kelto::test::one_join_pipeline("p1"); }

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

SavedObject pipeline() {
  return SavedObject{
      .save_first =
          [](const int _port) {
            load_json(_port, "population",
                      R"({"id":["1","2","3"],"y":[10,0,5]})", {}, {"y"});
            load_json(_port, "peripheral",
                      R"({"id":["1","1","2","3","3"],"x":[5,7,1,4,9]})", {"x"},
                      {});
            ASSERT_EQ(request(_port, *parse_object(pipeline_json())),
                      "Success!");
            auto fit = make_cmd("Pipeline.fit", "p1");
            fit->set("population_df_", parse_object(
                                           R"({"type_":"DataFrame",
                                               "name_":"population"})"));
            Poco::JSON::Array::Ptr peripheral(new Poco::JSON::Array());
            peripheral->add(
                parse_object(R"({"type_":"DataFrame","name_":"peripheral"})"));
            fit->set("peripheral_dfs_", peripheral);
            ASSERT_EQ(request_all(_port, *fit).back(), "Trained pipeline.");
            ASSERT_EQ(request(_port, *make_cmd("Pipeline.save", "p1")),
                      "Success!");
          },
      .save_second =
          [](const int _port) {
            const auto loaded =
                request(_port, *make_cmd("Pipeline.load", "p1"));
            return loaded != "Success!"
                       ? loaded
                       : request(_port, *make_cmd("Pipeline.save", "p1"));
          },
      .check_loaded = [](const int _port, const std::string&) -> std::string {
        const auto loaded = request(_port, *make_cmd("Pipeline.load", "p1"));
        return loaded == "Success!" ? "" : loaded;
      }};
}

// ----------------------------------------------------------------------------

std::string add_search(const int _port, const int _n_iter) {
  auto cmd = make_cmd("RandomSearch", "h");
  cmd->set("n_iter_", _n_iter);
  return request(_port, *cmd);
}

SavedObject search() {
  return SavedObject{
      .save_first =
          [](const int _port) {
            ASSERT_EQ(add_search(_port, 2), "Success!");
            ASSERT_EQ(request(_port, *make_cmd("Hyperopt.save", "h")),
                      "Success!");
          },
      .save_second =
          [](const int _port) {
            const auto added = add_search(_port, 3);
            return added != "Success!"
                       ? added
                       : request(_port, *make_cmd("Hyperopt.save", "h"));
          },
      .check_loaded = [](const int _port, const std::string&) -> std::string {
        const auto loaded = request(_port, *make_cmd("Hyperopt.load", "h"));
        if (loaded != "Success!") {
          return loaded;
        }
        const auto text = request(_port, *make_cmd("Hyperopt.refresh", "h"));
        const bool known = text.find(R"("n_iter_":2)") != std::string::npos ||
                           text.find(R"("n_iter_":3)") != std::string::npos;
        return known ? "" : "Unexpected search: " + text;
      }};
}

// ----------------------------------------------------------------------------

std::string save_container(const int _port, const int _version) {
  auto cmd = make_cmd("DataContainer.save", "c");
  cmd->set("container_",
           parse_object(R"({"v":)" + std::to_string(_version) + "}"));
  return request(_port, *cmd);
}

SavedObject data_container() {
  return SavedObject{
      .save_first =
          [](const int _port) {
            ASSERT_EQ(save_container(_port, 1), "Success!");
          },
      .save_second = [](const int _port) { return save_container(_port, 2); },
      .check_loaded = [](const int _port,
                         const std::string& _project) -> std::string {
        // Nothing but the containers themselves in their folder.
        for (const auto& entry :
             fs::directory_iterator(_project + "data_containers")) {
          if (entry.path().filename() != "c.json") {
            return "Left behind: " + entry.path().string();
          }
        }
        const auto replies =
            request_all(_port, *make_cmd("DataContainer.load", "c"));
        const bool known = replies.size() == 2 && (replies[1] == R"({"v":1})" ||
                                                   replies[1] == R"({"v":2})");
        std::string all;
        for (const auto& r : replies) all += r + " ";
        return known ? "" : "Unexpected container: " + all;
      }};
}

}  // namespace

// ----------------------------------------------------------------------------

TEST(SaveInterrupted, ADataFrameSaveKilledAtAnyRenameLeavesALoadableFrame) {
  survives_every_kill(data_frame(), false);
}

TEST(SaveInterrupted, ADataFrameSaveKilledAtAnyRenameWithoutExchangeToo) {
  survives_every_kill(data_frame(), true);
}

TEST(SaveInterrupted, APipelineSaveKilledAtAnyRenameLeavesALoadablePipeline) {
  survives_every_kill(pipeline(), false);
}

TEST(SaveInterrupted, APipelineSaveKilledAtAnyRenameWithoutExchangeToo) {
  survives_every_kill(pipeline(), true);
}

TEST(SaveInterrupted, ASearchSaveKilledAtAnyRenameLeavesALoadableSearch) {
  survives_every_kill(search(), false);
}

TEST(SaveInterrupted, ASearchSaveKilledAtAnyRenameWithoutExchangeToo) {
  survives_every_kill(search(), true);
}

TEST(SaveInterrupted, ADataContainerSaveKilledAtAnyRenameLeavesNothingBeside) {
  survives_every_kill(data_container(), false);
}

// Everything a save wrote reaches the disk before the save moves it into
// place: under strace, every file of the saved folder and the folder itself
// are flushed (fsync) before the rename that puts them in place.
TEST(SaveInterrupted, EveryFileOfASaveIsFlushedBeforeItMovesIntoPlace) {
  if (!strace_works()) {
    GTEST_SKIP() << "strace cannot trace programs here (no ptrace).";
  }
  EngineProcess engine;
  ASSERT_EQ(save_frame(engine.port(), 2), "Success!");
  const auto log = engine.root() + "/strace.log";
  const char* asan = std::getenv("ASAN_OPTIONS");
  engine.set_wrapper(
      {"env",
       "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0",
       "strace", "-f", "-y", "-o", log, "-e",
       "trace=fsync,rename,renameat,renameat2"});
  engine.restart();
  ASSERT_EQ(save_frame(engine.port(), 3), "Success!");
  kill_traced(&engine);

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  // The last exchange or rename onto the frame's folder puts the save in
  // place; the files it moved are the ones flushed under its tmp/ folder.
  const auto target = "data/f\"";
  std::size_t placed = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("rename") != std::string::npos &&
        lines[i].find(target) != std::string::npos) {
      placed = i;
    }
  }
  ASSERT_LT(placed, lines.size()) << "No rename onto the frame's folder.";
  const auto flushed = [&](const std::string& _name) {
    for (std::size_t i = 0; i < placed; ++i) {
      if (lines[i].find("fsync(") != std::string::npos &&
          lines[i].find("/tmp/save-") != std::string::npos &&
          lines[i].find(_name + ">") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  std::size_t files = 0;
  for (const auto& entry :
       fs::directory_iterator(engine.project_dir() + "data/f")) {
    EXPECT_TRUE(flushed("/" + entry.path().filename().string()))
        << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u);
}
