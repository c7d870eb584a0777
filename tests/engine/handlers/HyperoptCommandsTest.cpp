// Black-box tests of the hyperparameter-search commands through the
// engine's TCP protocol, with a stand-in monitor that plays the search.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/StandInMonitor.hpp"
#include "support/TextChecks.hpp"

namespace {

namespace fs = std::filesystem;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;

// Binary mode hands back the bytes as they lie on disk, so a file can be compared exactly with a
// reply. A file that cannot be opened gives an empty string and no error: it shows up as a failed
// comparison.
std::string read_file(const std::string& _fname) {
  std::ifstream in(_fname, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HyperoptCommandsTest : public testing::Test {
 protected:
  /// Registers the search "h" of the given kind.
  void add(const std::string& _type = "RandomSearch") {
    auto cmd = make_cmd(_type, "h");
    cmd->set("n_iter_", 2);
    // ASSERT_EQ leaves only this helper when it fails. The failure is recorded, but the calling
    // test goes on with its next line.
    ASSERT_EQ(request(engine_.port(), *cmd), "Success!");
  }

  Poco::JSON::Object::Ptr launch_cmd() {
    auto cmd = make_cmd("Hyperopt.launch", "h");
    cmd->set("population_training_df_",
             parse_object(R"({"type_":"DataFrame","name_":"a"})"));
    cmd->set("population_validation_df_",
             parse_object(R"({"type_":"DataFrame","name_":"b"})"));
    // The array goes in as a shared Array::Ptr, the form in which Poco's JSON objects hold nested
    // arrays.
    cmd->set("peripheral_dfs_",
             Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    return cmd;
  }

  EngineProcess engine_;
};

TEST_F(HyperoptCommandsTest, RegisteredSearchIsRefreshedAsSent) {
  for (const std::string type : {"RandomSearch", "LatinHypercubeSearch",
                                 "GaussianHyperparameterSearch"}) {
    // Each round registers another type under the same name "h", so the refresh also shows that a
    // later registration replaces the earlier one.
    add(type);
    const auto obj = parse_object(
        request(engine_.port(), *make_cmd("Hyperopt.refresh", "h")));
    EXPECT_EQ(obj->getValue<std::string>("type_"), type);
    EXPECT_EQ(obj->getValue<int>("n_iter_"), 2);
  }
  EXPECT_EQ(request(engine_.port(), *make_cmd("Hyperopt.refresh", "nope")),
            "'nope' not found. ");
}

TEST_F(HyperoptCommandsTest, LaunchRelaysTheMonitorAndStoresTheEvaluations) {
  add();
  // The fourth answer, "[]", holds the evaluations. The engine keeps it for the search, so the
  // client below gets three replies out of four answers.
  engine_.monitor()->set_answers("launchhyperopt",
                                 {"log: a", "log: b", "Success!", "[]"});
  EXPECT_EQ(request_all(engine_.port(), *launch_cmd()),
            (std::vector<std::string>{"log: a", "log: b", "Success!"}));

  const auto obj =
      parse_object(request(engine_.port(), *make_cmd("Hyperopt.refresh", "h")));
  // getArray gives a null pointer for a missing key, so it has to be checked before the next line
  // uses it. Launched with no evaluations, the search holds an empty array and not a missing one.
  ASSERT_TRUE(obj->getArray("evaluations_"));
  EXPECT_EQ(obj->getArray("evaluations_")->size(), 0u);
  // The frames belong to the one launch: they reach the monitor in its request, as checked below,
  // but do not become part of the stored search.
  for (const std::string key :
       {"population_training_df_", "population_validation_df_",
        "peripheral_dfs_"}) {
    EXPECT_FALSE(obj->has(key)) << key;
  }
  ASSERT_TRUE(engine_.monitor()->wait_for("posthyperopt"));
  const auto sent = engine_.monitor()->received("launchhyperopt");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("population_training_df_"), std::string::npos);

  // "log:" without its blank is no progress line: it ends the relay as the
  // error, and the search keeps what it had.
  engine_.monitor()->set_answers("launchhyperopt", {"log: c", "log:"});
  EXPECT_EQ(request_all(engine_.port(), *launch_cmd()),
            (std::vector<std::string>{"log: c", "log:"}));
}

// A search the monitor cancelled is stored, saved and posted as cancelled
// with the evaluations made until then; the client is told of the cancel.
// A later launch that ends well is no longer cancelled.
TEST_F(HyperoptCommandsTest, ACancelledLaunchKeepsItsEvaluationsAndIsSaved) {
  add();
  const std::string evaluations =
      R"([{"evaluation":{"point":[],"score":0.5},"pipeline_name":"p1"}])";
  // "Cancelled!" takes the place of "Success!", and the evaluations still follow it.
  engine_.monitor()->set_answers("launchhyperopt",
                                 {"log: a", "Cancelled!", evaluations});
  EXPECT_EQ(
      request_all(engine_.port(), *launch_cmd()),
      (std::vector<std::string>{"log: a", "The search 'h' was cancelled."}));
  // The raw text is kept because it is the yardstick for the rest of the test: the notice to the
  // monitor, the file on disk and the search loaded after the restart must match it byte for byte.
  const auto refreshed =
      request(engine_.port(), *make_cmd("Hyperopt.refresh", "h"));
  const auto obj = parse_object(refreshed);
  EXPECT_TRUE(obj->getValue<bool>("cancelled_"));
  ASSERT_TRUE(obj->getArray("evaluations_"));
  EXPECT_EQ(obj->getArray("evaluations_")->size(), 1u);
  ASSERT_TRUE(engine_.monitor()->wait_for("posthyperopt"));
  // back() needs at least one received notice, which the wait above ensures. The mark stands
  // twice: beside "cmd_" and inside the refreshed text that "cmd_" holds.
  EXPECT_EQ(engine_.monitor()->received("posthyperopt").back().body,
            R"({"cancelled_":true,"cmd_":)" + refreshed + "}");
  // No Hyperopt.save was sent, so the file can only come from the cancelled launch itself.
  EXPECT_EQ(read_file(engine_.project_dir() + "hyperopts/h/obj.json"),
            refreshed);

  // After a restart it loads as it was saved, still cancelled.
  engine_.restart();
  ASSERT_EQ(request(engine_.port(), *make_cmd("Hyperopt.load", "h")),
            "Success!");
  EXPECT_EQ(request(engine_.port(), *make_cmd("Hyperopt.refresh", "h")),
            refreshed);

  engine_.monitor()->set_answers("launchhyperopt", {"Success!", evaluations});
  EXPECT_EQ(request(engine_.port(), *launch_cmd()), "Success!");
  // The key must be gone altogether; a "cancelled_" that is false would fail here too.
  EXPECT_FALSE(
      parse_object(request(engine_.port(), *make_cmd("Hyperopt.refresh", "h")))
          ->has("cancelled_"));
}

// A deleted search leaves the engine and the project's folder, also after a
// restart, and the monitor is told; names that are none are refused.
TEST_F(HyperoptCommandsTest, ADeletedSearchLeavesTheEngineAndTheProject) {
  add();
  ASSERT_EQ(request(engine_.port(), *make_cmd("Hyperopt.save", "h")),
            "Success!");
  // Held only in memory, as a search registered and never launched.
  auto other = make_cmd("RandomSearch", "k");
  ASSERT_EQ(request(engine_.port(), *other), "Success!");
  const auto folder = engine_.project_dir() + "hyperopts/h";
  // Without this check the later one, that the folder is gone, would also pass if the save had
  // never made it.
  ASSERT_TRUE(fs::exists(folder));

  EXPECT_EQ(request(engine_.port(), *make_cmd("Hyperopt.delete", "h")),
            "Success!");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(request(engine_.port(), *make_cmd("Hyperopt.refresh", "h")),
            "'h' not found. ");
  ASSERT_TRUE(engine_.monitor()->wait_for("removehyperopt"));
  // Checked before "k" is deleted below, so that the last notice is still the one about "h".
  EXPECT_EQ(engine_.monitor()->received("removehyperopt").back().body,
            R"({"name":"h"})");
  EXPECT_EQ(request(engine_.port(), *make_cmd("Hyperopt.delete", "k")),
            "Success!");
  EXPECT_EQ(request(engine_.port(), *make_cmd("Hyperopt.delete", "h")),
            "'h' not found. ");

  engine_.restart();
  EXPECT_EQ(
      request(engine_.port(), *make_cmd("Hyperopt.load", "h")),
      "File '" + engine_.project_dir() + "hyperopts/h/obj.json' not found!");
  // Joined to "hyperopts/", an empty name or "." would mean the folder of all searches, ".." the
  // project folder itself, and "a/b" a folder further down. That is why the project folder is
  // checked after the loop.
  for (const std::string name : {"", ".", "..", "a/b"}) {
    EXPECT_NE(request(engine_.port(), *make_cmd("Hyperopt.delete", name)),
              "Success!")
        << name;
  }
  EXPECT_TRUE(fs::exists(engine_.project_dir()));
}

TEST_F(HyperoptCommandsTest, TuneRelaysTheFinalString) {
  // No search "h" is registered in this test. Unlike the evaluations of a launch, the string after
  // "Success!" goes on to the client.
  engine_.monitor()->set_answers("tune",
                                 {"log: x", "Success!", "best-pipeline"});
  EXPECT_EQ(request_all(engine_.port(), *make_cmd("Hyperopt.tune", "h")),
            (std::vector<std::string>{"log: x", "Success!", "best-pipeline"}));
}

TEST_F(HyperoptCommandsTest, SavedSearchLoadsAndIsPosted) {
  add();
  ASSERT_EQ(request(engine_.port(), *make_cmd("Hyperopt.save", "h")),
            "Success!");
  const auto file = engine_.project_dir() + "hyperopts/h/obj.json";
  const auto text = read_file(file);
  // The whole text is compared, so the order of the keys and the lack of blanks are part of what
  // is checked.
  EXPECT_EQ(text, R"({"n_iter_":2,"name_":"h","type_":"RandomSearch"})");

  // Saved again over the old folder: a stray file is gone.
  std::ofstream(engine_.project_dir() + "hyperopts/h/stray") << "x";
  ASSERT_EQ(request(engine_.port(), *make_cmd("Hyperopt.save", "h")),
            "Success!");
  EXPECT_FALSE(fs::exists(engine_.project_dir() + "hyperopts/h/stray"));

  engine_.restart();
  ASSERT_EQ(request(engine_.port(), *make_cmd("Hyperopt.load", "h")),
            "Success!");
  ASSERT_TRUE(engine_.monitor()->wait_for("posthyperopt"));
  EXPECT_EQ(engine_.monitor()->received("posthyperopt").back().body,
            R"({"cmd_":)" + text + "}");
  // Refresh after the load gives the very bytes of the file, so nothing is added or lost on the
  // way through disk and memory.
  EXPECT_EQ(request(engine_.port(), *make_cmd("Hyperopt.refresh", "h")), text);

  EXPECT_EQ(
      request(engine_.port(), *make_cmd("Hyperopt.load", "x")),
      "File '" + engine_.project_dir() + "hyperopts/x/obj.json' not found!");
  for (const std::string name : {"", ".", "..", "a/b"}) {
    EXPECT_NE(request(engine_.port(), *make_cmd("Hyperopt.save", name)),
              "Success!");
  }
}

TEST_F(HyperoptCommandsTest,
       ALaterSearchIsRefusedByNameAndAnUnnumberedOneLoads) {
  add();
  ASSERT_EQ(request(engine_.port(), *make_cmd("Hyperopt.save", "h")),
            "Success!");
  const auto format = engine_.project_dir() + "hyperopts/h/format.txt";
  // The stamp is written without a line end, while the case "1\n" below shows that one is accepted
  // when read.
  EXPECT_EQ(read_file(format), "1");
  struct Case {
    std::string stamp;
    std::string answer;
  };
  // Each case is the content of the format file and the reply to a load. The cases share one saved
  // search: only the stamp changes between them, so a different answer can only come from the
  // stamp.
  const std::vector<Case> cases = {
      {"2",
       "Could not load the hyperparameter search 'h': saved by a newer Kelto "
       "(format 2); this build reads formats up to 1."},
      {"0",
       "Could not load the hyperparameter search 'h': '" + format +
           "' holds '0', which is no format number (a positive whole "
           "number). Write there the format of the build that saved the "
           "search (this build writes 1), or save the search again with that "
           "build."},
      {"1\n", "Success!"},
      // Written by a build before the numbers.
      {"", "Success!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format '" + c.stamp + "'");
    // An empty stamp stands for a missing file, not for an empty one.
    if (c.stamp.empty()) {
      fs::remove(format);
    } else {
      // The unnamed stream is closed at the end of the statement, so the stamp is on disk before
      // the engine is asked to load.
      std::ofstream(format, std::ios::trunc) << c.stamp;
    }
    EXPECT_EQ(request(engine_.port(), *make_cmd("Hyperopt.load", "h")),
              c.answer);
  }
}

}  // namespace
