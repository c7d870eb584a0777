// Black-box tests of the command server: dispatch, refusals, framing limits,
// logging and the monitor watchdog.

#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/StandInMonitor.hpp"
#include "support/TextChecks.hpp"

namespace {

using kelto::test::Connection;
using kelto::test::EngineOptions;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::request;
using kelto::test::request_all;

/// One engine for the tests that do not stop it.
class Dispatch : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share one engine and whatever state
  // earlier ones left in it.
  static void SetUpTestSuite() { engine_ = new EngineProcess(); }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }

  static int port() { return engine_->port(); }

  /// Still serving?
  static void expect_alive() {
    // A full round trip, called at the end of tests that send bad input or drop connections, to
    // show that the shared process survived them.
    EXPECT_EQ(request(port(), *make_cmd("monitor_url", "")),
              "http://localhost:1709/#/");
  }

  static EngineProcess* engine_;
};

// A static member needs this definition outside the class. It stays null until the suite is set
// up, so port() must not be called earlier.
EngineProcess* Dispatch::engine_ = nullptr;

// Sends any text as one framed string, which make_cmd could not do for malformed commands, and
// reads a single reply.
std::string send_raw(int _port, const std::string& _text) {
  Connection conn(_port);
  conn.send_string(_text);
  return conn.recv_string();
}

// The replies are compared in full, including the space after "not found.", since clients see
// exactly these texts. Command names are case-sensitive: "Is_alive" is not "is_alive".
TEST_F(Dispatch, ErrorsOfTheCommandItself) {
  struct Case {
    std::string text;
    std::string reply;
  };
  // The shutdown case lacks its name_, so it must be refused before it takes effect; otherwise the
  // cases after it would find no engine. Pipeline.to_sql lists all its missing keys at once, in
  // alphabetical order.
  const std::vector<Case> cases = {
      {R"({"type_":"no_such_thing","name_":""})",
       "Unknown command: 'no_such_thing'"},
      {R"({"type_":"Is_alive","name_":""})", "Unknown command: 'Is_alive'"},
      {R"({"type_":"dataframe.nrows","name_":"x"})",
       "Unknown command: 'dataframe.nrows'"},
      {R"({"type_":"is_alive"})", "Value named 'name_' not found!"},
      {R"({"type_":"shutdown"})", "Value named 'name_' not found!"},
      {R"({"name_":"x"})", "Value named 'type_' not found!"},
      {R"({"type_":"Pipeline.to_sql","name_":"p"})",
       "Pipeline.to_sql: missing keys 'dialect_', 'nchar_categorical_', "
       "'nchar_join_key_', 'nchar_text_', 'schema_', 'subfeatures_', "
       "'targets_'."},
      {R"({"type_":"Pipeline.fit","name_":"p"})", "'p' not found. "},
      {R"({"type_":"Hyperopt.refresh","name_":"h"})", "'h' not found. "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_raw(port(), c.text), c.reply) << c.text;
  }
  expect_alive();
}

// "[1,2,3]" and "42" are valid JSON but not objects, and the empty text is a frame of length zero.
// The wording of the error is left open; it only must not be "Unknown command", which would mean
// the text had reached the dispatch.
TEST_F(Dispatch, TextThatIsNoJsonObjectGetsAnErrorReply) {
  for (const std::string text :
       {"not json at all", "[1,2,3]", "", "42", "{\"type_\": "}) {
    const auto reply = send_raw(port(), text);
    EXPECT_FALSE(reply.empty()) << text;
    EXPECT_EQ(reply.find("Unknown command"), std::string::npos);
  }
  expect_alive();
}

TEST_F(Dispatch, ServiceCommands) {
  // is_alive: nothing is sent, the connection is closed.
  EXPECT_TRUE(request_all(port(), *make_cmd("is_alive", "")).empty());
  // Reading until the connection closes shows that there is exactly one reply, where request would
  // stop at the first.
  const auto url = request_all(port(), *make_cmd("monitor_url", ""));
  ASSERT_EQ(url.size(), 1u);
  EXPECT_EQ(url[0], "http://localhost:1709/#/");
}

// Checks only that the dispatch knows each name. Most commands fail here for lack of keys or
// objects, and any such error passes. A new command needs an entry in the list and a higher count
// below.
TEST_F(Dispatch, EveryCommandNameIsKnown) {
  const std::vector<std::string> names = {
      "delete_project",
      "list_data_frames",
      "list_hyperopts",
      "list_pipelines",
      "list_projects",
      "monitor_url",
      "project_name",
      "set_s3_access_key_id",
      "set_s3_secret_access_key",
      "temp_dir",
      "DataFrame.add_categorical_column",
      "DataFrame.add_column",
      "DataFrame.append",
      "DataFrame.calc_categorical_column_plots",
      "DataFrame.calc_column_plots",
      "DataFrame.concat",
      "DataFrame.delete",
      "DataFrame.freeze",
      "DataFrame.from_arrow",
      "DataFrame.from_db",
      "DataFrame.from_json",
      "DataFrame.from_query",
      "DataFrame.from_view",
      "DataFrame.get",
      "DataFrame.get_content",
      "DataFrame.get_html",
      "DataFrame.get_string",
      "DataFrame.last_change",
      "DataFrame.load",
      "DataFrame.nbytes",
      "DataFrame.nrows",
      "DataFrame.read_csv",
      "DataFrame.read_parquet",
      "DataFrame.read_s3",
      "DataFrame.refresh",
      "DataFrame.remove_column",
      "DataFrame.save",
      "DataFrame.summarize",
      "DataFrame.to_arrow",
      "DataFrame.to_csv",
      "DataFrame.to_db",
      "DataFrame.to_parquet",
      "DataFrame.to_s3",
      "FloatColumn",
      "FloatColumn.aggregate",
      "FloatColumn.get",
      "FloatColumn.get_content",
      "FloatColumn.get_nrows",
      "FloatColumn.get_subroles",
      "FloatColumn.get_unit",
      "FloatColumn.set_subroles",
      "FloatColumn.set_unit",
      "FloatColumn.unique",
      "StringColumn",
      "StringColumn.get",
      "StringColumn.get_content",
      "StringColumn.get_nrows",
      "StringColumn.get_subroles",
      "StringColumn.get_unit",
      "StringColumn.set_subroles",
      "StringColumn.set_unit",
      "StringColumn.unique",
      "BooleanColumn.get",
      "BooleanColumn.get_content",
      "BooleanColumn.get_nrows",
      "View.get_content",
      "View.get_nrows",
      "View.to_arrow",
      "View.to_csv",
      "View.to_db",
      "View.to_parquet",
      "View.to_s3",
      "Database.copy_table",
      "Database.describe_connection",
      "Database.drop_table",
      "Database.execute",
      "Database.get",
      "Database.get_colnames",
      "Database.get_content",
      "Database.get_nrows",
      "Database.list_connections",
      "Database.list_tables",
      "Database.new",
      "Database.read_csv",
      "Database.read_s3",
      "Database.refresh",
      "Database.sniff_csv",
      "Database.sniff_s3",
      "Database.sniff_table",
      "Pipeline",
      "Pipeline.check",
      "Pipeline.column_importances",
      "Pipeline.copy",
      "Pipeline.delete",
      "Pipeline.deploy",
      "Pipeline.feature_correlations",
      "Pipeline.feature_importances",
      "Pipeline.fit",
      "Pipeline.lift_curve",
      "Pipeline.load",
      "Pipeline.precision_recall_curve",
      "Pipeline.refresh",
      "Pipeline.refresh_all",
      "Pipeline.roc_curve",
      "Pipeline.save",
      "Pipeline.to_sql",
      "Pipeline.transform",
      "GaussianHyperparameterSearch",
      "Hyperopt.delete",
      "Hyperopt.launch",
      "Hyperopt.load",
      "Hyperopt.refresh",
      "Hyperopt.save",
      "Hyperopt.tune",
      "LatinHypercubeSearch",
      "RandomSearch",
      "DataContainer.load",
      "DataContainer.save"};
  // With "is_alive" and "shutdown": all 120 names.
  EXPECT_EQ(names.size() + 2, 120u);
  // Each command gets a connection of its own, so input left unread by one cannot be taken for the
  // next.
  for (const auto& name : names) {
    // A name that no frame, pipeline or connection has: nothing changes.
    Connection conn(port());
    conn.send_command(*make_cmd(name, "kelto-test-no-such-object"));
    // Commands that read further input see the end of the stream.
    conn.socket().shutdownSend();
    // There may be no reply at all; then nothing is compared and the final check that the engine
    // still serves has to suffice.
    const auto replies = conn.recv_all();
    for (const auto& reply : replies) {
      EXPECT_EQ(reply.find("Unknown command"), std::string::npos) << name;
    }
  }
  expect_alive();
}

TEST_F(Dispatch, PeersOtherThanLocalhostAreRefused) {
  // Nothing is read from such a peer, so the client sends nothing either
  // (unread data would turn the engine's close into a reset).
  Connection conn(port(), "127.0.0.2");
  const auto replies = conn.recv_all();
  ASSERT_EQ(replies.size(), 1u);
  // The client's port is picked by the system, so only the text before and after the number is
  // fixed.
  EXPECT_TRUE(kelto::test::is_text_number_text(
      replies[0], "Illegal connection attempt from 127.0.0.2:",
      "! Only connections from localhost (127.0.0.1) are allowed!"))
      << replies[0];
  expect_alive();
}

// The smallest 32-bit value is written as -2147483647 - 1 because 2147483648 does not fit an int.
// (1 << 30) + 1 is the first length above the limit.
TEST_F(Dispatch, AnnouncedLengthsAreChecked) {
  // A negative length, one above 1 GiB, and the largest 32-bit length.
  for (const std::int32_t len :
       {-1, -2147483647 - 1, (1 << 30) + 1, 2147483647}) {
    Connection conn(port());
    // Only the length goes out and no bytes follow, so the engine must answer from the length
    // alone. If it waited for the text, this test would hang or time out.
    kelto::test::send_int32(conn.socket(), len);
    const auto reply = conn.recv_string();
    EXPECT_NE(reply.find("Refused to receive a string of " +
                         std::to_string(len) + " bytes"),
              std::string::npos)
        << reply;
  }
  expect_alive();
}

// Each block ends the life of its connection, which closes the socket at exactly that point.
TEST_F(Dispatch, ClientsThatGoAwayDoNotDisturbTheEngine) {
  {
    // Announces 100 bytes, sends 3, leaves.
    Connection conn(port());
    kelto::test::send_int32(conn.socket(), 100);
    kelto::test::send_bytes(conn.socket(), "abc", 3);
  }
  {
    // Sends a command and leaves before the reply.
    Connection conn(port());
    conn.send_command(*make_cmd("monitor_url", ""));
  }
  {
    // Connects and leaves.
    Connection conn(port());
  }
  // The engine notices the lost clients in its own time, so the test waits for the message before
  // it checks that the engine still serves.
  ASSERT_TRUE(engine_->wait_for_output(
      "Error: Broken pipe while attempting to receive data."));
  expect_alive();
}

TEST_F(Dispatch, ManyClientsAtOnce) {
  std::vector<std::thread> threads;
  // The threads only count, and the check is made once at the end: 24 threads with 10 requests
  // each give 240. A wrong reply therefore shows as a lower count.
  std::atomic<int> ok = 0;
  for (int t = 0; t < 24; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (request(port(), *make_cmd("monitor_url", "")) ==
            "http://localhost:1709/#/") {
          ++ok;
        }
      }
    });
  }
  // All threads must be joined before ok is read and before it goes out of scope, as they hold
  // references to it.
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok.load(), 240);
}

TEST_F(Dispatch, LogsReachTheMonitorWithTheTime) {
  auto* monitor = engine_->monitor();
  ASSERT_NE(monitor, nullptr);
  const std::string launch = "The Kelto engine launched successfully on port " +
                             std::to_string(port()) + ".";
  // Logs arrive asynchronously, so the list of received messages is read only after the launch
  // line is known to be there.
  ASSERT_TRUE(monitor->wait_for_text("log", launch));
  // The loop skips messages without the launch line; without this flag it could pass having
  // checked nothing.
  bool found = false;
  for (const auto& msg : monitor->received("log")) {
    if (msg.extra.find(launch) == std::string::npos) {
      continue;
    }
    found = true;
    EXPECT_EQ(msg.raw, R"({"body_":{},"project_":"test","type_":"log"})");
    // A ctime line has 24 characters and a line feed, so the first 25 characters are the time and
    // the message starts at index 25.
    EXPECT_TRUE(kelto::test::is_ctime_line(msg.extra.substr(0, 25)))
        << msg.extra;
    EXPECT_EQ(msg.extra.substr(25), launch);
  }
  EXPECT_TRUE(found);
  // Commands are logged as they arrive.
  request(port(), *make_cmd("monitor_url", "logged-name"));
  // The name serves only as a mark to search for in the log; the reply to the command is not
  // looked at.
  EXPECT_TRUE(monitor->wait_for_text("log", "logged-name"));
  // The console shows the same: time line, message, blank line.
  EXPECT_NE(engine_->output().find("\n" + launch + "\n\n"), std::string::npos);
}

// Uses an engine and a monitor of its own, because the engine ends during the test.
TEST(Watchdog, EngineEndsWhenTheMonitorSaysNoThreeTimes) {
  kelto::test::StandInMonitor monitor;
  EngineOptions opts;
  opts.monitor_port = monitor.port();
  EngineProcess engine(opts);
  // Set after the engine is up, so that the refusals meet a running engine and not its launch.
  monitor.set_alive_answer("no");
  // The 40 seconds are only an upper bound for the watchdog's checks. An empty result means that
  // the engine was still running, and its output is then printed.
  const auto status = engine.wait_exit(std::chrono::seconds(40));
  ASSERT_TRUE(status.has_value()) << engine.output();
  // Status 0 means an orderly end, not a crash or a signal.
  EXPECT_EQ(*status, 0);
  EXPECT_NE(
      engine.output().find("Monitor seems to have to died. Shutting down..."),
      std::string::npos);
  // At least three, not exactly: questions answered before the switch to "no" are counted too.
  EXPECT_GE(monitor.received("isalive").size(), 3u);
}

TEST(Watchdog, EngineServesWithoutAReachableMonitorUntilTheWatchdogEndsIt) {
  // A monitor port where nobody listens: logs fail, commands still work.
  EngineOptions opts;
  opts.monitor_port = kelto::test::free_port();
  EngineProcess engine(opts);
  // These requests must finish before the watchdog gives up, so nothing slow may be put between
  // the start and here. The URL does not depend on the monitor port set above.
  EXPECT_EQ(request(engine.port(), *make_cmd("monitor_url", "")),
            "http://localhost:1709/#/");
  EXPECT_EQ(request(engine.port(), *make_cmd("Pipeline.fit", "p")),
            "'p' not found. ");
  // An unreachable monitor leads to the same orderly end as one that answers "no".
  const auto status = engine.wait_exit(std::chrono::seconds(40));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
