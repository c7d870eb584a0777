// The TCP command server in-process: the engines' notices and log lines,
// the update trigger, and engine starts that must be bounded.

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "monitor/MonitorProcess.hpp"
#include "monitor/config/Version.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/tcp/Server.hpp"
#include "support/EngineClient.hpp"
#include "support/SocketOptions.hpp"

namespace {

using namespace std::chrono_literals;
namespace tcp = monitor::tcp;
namespace views = monitor::views;

class TcpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelto-monitor-tcp-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    Poco::File(root_ + "/projects").createDirectories();
    Poco::File(root_ + "/work").createDirectories();
    auto cfg = std::make_shared<monitor::config::Config>();
    cfg->project_directory_ = root_ + "/projects/";
    cfg->in_memory_ = true;
    cfg->in_memory_given_ = true;
    cfg->monitor_.tcp_first_frame_timeout_ = first_frame_seconds_;
    cfg_ = cfg;
    projects_ = monitor::data::Projects::new_projects(
        cfg, std::make_shared<monitor::config::Environment>(), nullptr,
        "1.3.1");
    server_ = std::make_shared<tcp::Server>();
    server_->projects_ = projects_;
    server_->data_base_table_viewer_ =
        std::make_shared<views::DataBaseTableViewer>(
            views::DataBaseTableViewer{projects_});
    server_->data_frame_lister_ = std::make_shared<views::DataFrameLister>(
        views::DataFrameLister{projects_});
    server_->hyperopt_ = std::make_shared<views::HyperOptRunListener>(
        views::HyperOptRunListener{projects_});
    server_->hyperopt_lister_ = std::make_shared<views::HyperoptLister>(
        views::HyperoptLister{projects_});
    server_->logger_ = std::make_shared<views::Logger>(200);
    server_->pipeline_lister_ = std::make_shared<views::PipelineLister>(
        views::PipelineLister{projects_});
    server_->project_manager_ = std::make_shared<views::ProjectManager>(
        views::ProjectManager{projects_});
    server_->user_manager_ = std::make_shared<views::UserManager>(
        views::UserManager{nullptr, projects_});
    main_ = std::make_shared<views::MainHandler>();
    main_->projects_ = projects_;
    main_->version_ = monitor::config::version_text();
    main_->engine_directory_ = KELTO_BIN_DIR;
    main_->working_directory_ = root_ + "/work";
    server_->main_handler_ = main_;
    port_ = server_->listen(0);
    projects_.actual_tcp_port_->store(port_);
    thread_ = std::thread([s = server_] { s->serve(); });
  }

  void TearDown() override {
    projects_.kill_all();
    server_->close();
    thread_.join();
    Poco::File(root_).remove(true);
  }

  std::vector<std::string> send(const std::string& type,
                                const std::string& body,
                                const std::string& project = "p") {
    kelto::test::Connection conn(port_);
    conn.send_string("{\"type_\":\"" + type + "\",\"project_\":\"" + project +
                     "\",\"body_\":" + body + "}");
    return conn.recv_all();
  }

  void log(const std::string& project, const std::string& line) {
    kelto::test::Connection conn(port_);
    conn.send_string("{\"type_\":\"log\",\"project_\":\"" + project +
                     "\",\"body_\":{}}");
    conn.send_string(line);
    conn.recv_all();
  }

  /// Starts engines from a folder that holds the stand-in under the
  /// engine's file name.
  void use_stand_in_engine() {
    const auto bin = root_ + "/bin";
    Poco::File(bin).createDirectories();
    ASSERT_EQ(
        ::symlink((std::string(KELTO_BIN_DIR) + "/stand_in_engine").c_str(),
                  (bin + "/" + monitor::config::engine_file_name()).c_str()),
        0);
    main_->engine_directory_ = bin;
  }

  monitor::data::StandardVariables vars() {
    return projects_.get_standard_vars("p");
  }

  /// The configuration's `tcpFirstFrameTimeout`.
  double first_frame_seconds_ = 10.0;

  std::string root_;
  std::shared_ptr<monitor::config::Config> cfg_;
  monitor::data::Projects projects_;
  std::shared_ptr<tcp::Server> server_;
  std::shared_ptr<views::MainHandler> main_;
  std::thread thread_;
  int port_ = 0;
};

const std::vector<std::string> kSuccess = {"Success!"};
const std::vector<std::string> kNotRunning = {
    "No project called 'p' is currently running."};

TEST_F(TcpServer, NoticesForAProjectThatIsNotRunning) {
  for (const std::string type :
       {"postdataframe", "removedataframe", "postpipeline", "removepipeline",
        "posthyperopt", "removehyperopt", "postdatabasetables"}) {
    const auto before =
        tcp::get_frontend_update_trigger().get_last_event().mono_;
    std::this_thread::sleep_for(2ms);
    const std::string body =
        type == "postdatabasetables" ? "{}" : "{\"name\": \"x\"}";
    EXPECT_EQ(send(type, body), kNotRunning) << type;
    // Stamped whatever the outcome.
    EXPECT_GT(tcp::get_frontend_update_trigger().get_last_event().mono_, before)
        << type;
  }
}

TEST_F(TcpServer, DataFrameNotices) {
  projects_.add("p", nullptr, 1999);
  EXPECT_EQ(send("postdataframe",
                 R"({"name_":"POP","num_rows_":3,"numerical_":["a"]})"),
            kSuccess);
  EXPECT_EQ(vars().data_frames_map_->at("POP").num_rows_, 3);
  // A second post replaces the record whole.
  EXPECT_EQ(send("postdataframe", R"({"name_":"POP","num_rows_":4})"),
            kSuccess);
  EXPECT_EQ(vars().data_frames_map_->at("POP").num_rows_, 4);
  EXPECT_TRUE(vars().data_frames_map_->at("POP").numerical_.empty());
  // Bad bodies leave the map alone and answer the decoder's message.
  for (const std::string body : {R"({"name_": 5})", "[1]", "\"text\""}) {
    const auto r = send("postdataframe", body);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0], "Success!") << body;
  }
  EXPECT_EQ(vars().data_frames_map_->size(), 1u);
  EXPECT_NE(send("removedataframe", R"({"name": 1})").at(0), "Success!");
  EXPECT_EQ(send("removedataframe", R"({"name": "unknown"})"), kSuccess);
  EXPECT_EQ(vars().data_frames_map_->size(), 1u);
  EXPECT_EQ(send("removedataframe", R"({"name": "POP"})"), kSuccess);
  EXPECT_TRUE(vars().data_frames_map_->empty());
  // Without "name" the record of the empty name goes.
  EXPECT_EQ(send("postdataframe", R"({"num_rows_": 1})"), kSuccess);
  EXPECT_EQ(vars().data_frames_map_->count(""), 1u);
  EXPECT_EQ(send("removedataframe", "{}"), kSuccess);
  EXPECT_TRUE(vars().data_frames_map_->empty());
}

TEST_F(TcpServer, PipelineHyperoptAndDatabaseNotices) {
  projects_.add("p", nullptr, 1999);
  EXPECT_EQ(
      send("postpipeline",
           R"({"name_":"pipe","scores_":{"auc_":[0.5]},"targets_":["y"]})"),
      kSuccess);
  EXPECT_EQ(send("postpipeline", R"({"name_":"pipe","targets_":["z"]})"),
            kSuccess);
  EXPECT_EQ(vars().pipelines_map_->size(), 1u);
  EXPECT_EQ(vars().pipelines_map_->at("pipe").targets_,
            std::vector<std::string>{"z"});
  EXPECT_NE(send("removepipeline", R"({"name": 1})").at(0), "Success!");
  EXPECT_EQ(send("removepipeline", R"({"other": "x"})"),
            std::vector<std::string>{"'name' not found!"});
  EXPECT_EQ(send("removepipeline", R"({"name": "unknown"})"), kSuccess);
  EXPECT_EQ(send("removepipeline", R"({"name": "pipe"})"), kSuccess);
  EXPECT_TRUE(vars().pipelines_map_->empty());

  EXPECT_EQ(send("posthyperopt", R"({"cmd_":{"name_":"h","n_iter_":3}})"),
            kSuccess);
  EXPECT_EQ(send("posthyperopt", R"({"cmd_":{"name_":"h","n_iter_":4}})"),
            kSuccess);
  EXPECT_EQ(vars().hyperopts_map_->at("h").cmd_.n_iter_, 4);
  EXPECT_EQ(send("removehyperopt", "{}"), kSuccess);
  EXPECT_EQ(vars().hyperopts_map_->size(), 1u);
  EXPECT_EQ(send("removehyperopt", R"({"name": "h"})"), kSuccess);
  EXPECT_TRUE(vars().hyperopts_map_->empty());

  EXPECT_EQ(send("postdatabasetables", R"({"default":["a","b"],"x":["c"]})"),
            kSuccess);
  EXPECT_EQ(vars().data_base_tables_->size(), 2u);
  EXPECT_EQ(send("postdatabasetables", R"({"default":["a"]})"), kSuccess);
  EXPECT_EQ(vars().data_base_tables_->size(), 1u);
  EXPECT_EQ(vars().data_base_tables_->at("default"),
            std::vector<std::string>{"a"});
  EXPECT_NE(send("postdatabasetables", R"({"default":"a"})").at(0), "Success!");
  EXPECT_EQ(vars().data_base_tables_->size(), 1u);
}

TEST_F(TcpServer, LogRingsKeepTheLast200LinesPerProject) {
  const auto before = tcp::get_frontend_update_trigger().get_last_event().mono_;
  for (int i = 1; i <= 250; ++i) {
    log("p", "line " + std::to_string(i));
  }
  log("q", "other");
  std::string expected;
  for (int i = 51; i <= 250; ++i) {
    expected += "line " + std::to_string(i) + "\n\n";
  }
  EXPECT_EQ(server_->logger_->make_log("p"), expected);
  EXPECT_EQ(server_->logger_->make_log("q"), "other\n\n");
  EXPECT_EQ(server_->logger_->make_log("never"), "");
  EXPECT_EQ(tcp::get_frontend_update_trigger().get_last_event().mono_, before);

  // A log command whose line never arrives leaves an empty ring.
  {
    kelto::test::Connection conn(port_);
    conn.send_string(R"({"type_":"log","project_":"r","body_":{}})");
    conn.socket().shutdownSend();
    conn.recv_all();
  }
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (server_->logger_->make_log("r").empty() &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server_->logger_->make_log("r"), "\n\n");
}

/// The server with a first-frame time-out of one second.
class TcpServerQuick : public TcpServer {
 protected:
  TcpServerQuick() { first_frame_seconds_ = 1.0; }
};

TEST_F(TcpServerQuick, ALogLineThatStopsIsGivenUpAfterTheFirstFrameTimeOut) {
  // The engine stops after the command, or in the middle of its line, and
  // keeps its connection open: the monitor lets it go and stores nothing.
  const std::string command = R"({"type_":"log","project_":"p","body_":{}})";
  const std::string line = "a line that stops";
  const auto n = static_cast<char>(line.size());
  for (const auto& sent :
       {std::string(), std::string("\0\0\0", 3) + n + line.substr(0, 6)}) {
    kelto::test::Connection conn(port_);
    conn.send_string(command);
    if (!sent.empty()) {
      conn.socket().sendBytes(sent.data(), static_cast<int>(sent.size()));
    }
    // The connection closes well before the client's own time-out of 60 s.
    EXPECT_EQ(conn.recv_all(), std::vector<std::string>{});
  }
  EXPECT_EQ(server_->logger_->make_log("p"), "\n\n");

  // A line that comes at once is stored.
  log("p", "in time");
  EXPECT_EQ(server_->logger_->make_log("p"), "in time\n\n");
}

TEST_F(TcpServer, TheRealEngineLogsIntoItsProjectRing) {
  if (!Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists()) {
    GTEST_SKIP() << "kelto-engine not built";
  }
  const auto replies = send("setproject", "\"p\"");
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_EQ(replies[0], "Success!");
  const auto port = replies[1];
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::string text;
  while (std::chrono::steady_clock::now() < end) {
    text = server_->logger_->make_log("p");
    if (text.find("launched successfully") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(
      text.find("The Kelto engine launched successfully on port " + port + "."),
      std::string::npos)
      << text;
  EXPECT_EQ(send("suspendproject", "\"p\""), kSuccess);
}

TEST_F(TcpServer, AnEngineThatNeverListensIsStoppedAfterTheBound) {
  ASSERT_NO_FATAL_FAILURE(use_stand_in_engine());
  main_->start_timeout_ = 2s;
  ::setenv("KELTO_STAND_IN_ENGINE", "silent", 1);
  const auto replies = send("setproject", "\"p\"");
  ::unsetenv("KELTO_STAND_IN_ENGINE");
  ASSERT_EQ(replies.size(), 1u) << ::testing::PrintToString(replies);
  EXPECT_NE(replies[0].find("did not open its port within 2 seconds"),
            std::string::npos)
      << replies[0];
  EXPECT_FALSE(projects_.is_running("p"));

  // A program that cannot be started is reported and nothing registered.
  main_->engine_directory_ = root_ + "/missing";
  const auto r2 = send("setproject", "\"p\"");
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_NE(r2[0].find("fork/exec " + root_ + "/missing/"), std::string::npos)
      << r2[0];
  EXPECT_NE(r2[0].find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(projects_.is_running("p"));
}

}  // namespace

namespace {

TEST_F(TcpServer, LoopBackProjectCommands) {
  namespace engine = monitor::api::engine;
  namespace comm = monitor::api::communication;
  ASSERT_NO_FATAL_FAILURE(use_stand_in_engine());
  comm::tcp_port.store(port_);

  EXPECT_TRUE(engine::list_running_projects().empty());
  comm::engine_port.store(1);
  engine::set_project("lb");
  const int engine_port = comm::engine_port.load();
  EXPECT_EQ(*projects_.get_standard_vars("lb").engine_port_, engine_port);
  EXPECT_TRUE(engine::is_alive());
  EXPECT_TRUE(engine::is_alive({engine_port}));
  EXPECT_THROW(engine::is_alive({engine_port, engine_port}),
               std::runtime_error);
  EXPECT_EQ(engine::list_running_projects(), std::vector<std::string>{"lb"});

  // A second set_project of a running project only sets the port.
  comm::engine_port.store(1);
  engine::set_project("lb");
  EXPECT_EQ(comm::engine_port.load(), engine_port);

  try {
    engine::set_project("a/b");
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_NE(std::string(ex.what()).find("Invalid project name"),
              std::string::npos);
  }
  Poco::File(root_ + "/projects/lb/data").createDirectories();
  engine::delete_project("lb");
  EXPECT_FALSE(projects_.is_running("lb"));
  EXPECT_FALSE(Poco::File(root_ + "/projects/lb").exists());
  try {
    engine::suspend_project("lb");
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "No project called 'lb' is currently running.");
  }
  Poco::File(root_ + "/projects/b").createDirectories();
  Poco::File(root_ + "/projects/a").createDirectories();
  std::ofstream(root_ + "/projects/file") << "x";
  EXPECT_EQ(engine::list_projects(), (std::vector<std::string>{"a", "b"}));
}

// Replies of several writes (the engines' log relays, project commands)
// leave at once, not after the client's delayed acknowledgement of the
// first write.
TEST_F(TcpServer, AcceptedConnectionsSendWithoutDelay) {
  kelto::test::Connection conn(port_);
  // Accepted within a turn of the server's loop.
  std::optional<bool> without_delay;
  for (int i = 0; i < 100 && !without_delay; ++i) {
    without_delay =
        kelto::test::peer_sends_without_delay(::getpid(), conn.socket());
    if (!without_delay) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(without_delay.has_value()) << "the connection was not accepted";
  EXPECT_TRUE(*without_delay);
}

TEST_F(TcpServer, AnOccupiedPortIsSkipped) {
  const int first = main_->find_free_port();
  Poco::Net::ServerSocket blocker(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(first)));
  EXPECT_GT(main_->find_free_port(), first);
}

TEST(TcpCommands, EveryNameIsListedOnceWithWhetherItChangesAProject) {
  // The names are the protocol: engines and clients send exactly these.
  const std::map<std::string, bool> expected = {
      {"cancelhyperopt", false},
      {"deleteallusers", true},
      {"deleteproject", true},
      {"exit", false},
      {"getversion", false},
      {"isalive", false},
      {"launchhyperopt", false},
      {"listallprojects", false},
      {"listrunningprojects", false},
      {"loadproject", false},
      {"log", false},
      {"postdatabasetables", true},
      {"postdataframe", true},
      {"posthyperopt", true},
      {"postpipeline", true},
      {"removedataframe", true},
      {"removehyperopt", true},
      {"removepipeline", true},
      {"restartproject", true},
      {"saveproject", false},
      {"setproject", true},
      {"shutdownlocal", false},
      {"suspendproject", true},
      {"tune", false},
  };
  std::map<std::string, bool> actual;
  for (const auto& [name, command] : tcp::commands()) {
    EXPECT_NE(command.run_, nullptr) << name;
    actual[name] = command.changes_projects_;
  }
  EXPECT_EQ(actual, expected);
}

}  // namespace
