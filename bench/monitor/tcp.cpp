// The monitor's TCP command server in-process: round trips of "isalive",
// engine log lines, pipeline notices of a realistic size, and the start and
// suspension of a project with the stand-in engine (when it is built).
// Usage: bench_monitor_tcp [iterations]

#include <Poco/File.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "monitor/config/Version.hpp"
#include "monitor/tcp/Server.hpp"
#include "support/EngineClient.hpp"

namespace {

namespace views = monitor::views;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  char tmpl[] = "/tmp/kelto-bench-monitor-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  Poco::File(root + "/projects").createDirectories();
  Poco::File(root + "/work").createDirectories();
  Poco::File(root + "/bin").createDirectories();

  auto cfg = std::make_shared<monitor::config::Config>();
  cfg->project_directory_ = root + "/projects/";
  const auto projects = monitor::data::Projects::new_projects(
      cfg, std::make_shared<monitor::config::Environment>(), nullptr, "1.3.1");
  auto server = std::make_shared<monitor::tcp::Server>();
  server->projects_ = projects;
  server->data_base_table_viewer_ =
      std::make_shared<views::DataBaseTableViewer>(
          views::DataBaseTableViewer{projects});
  server->data_frame_lister_ = std::make_shared<views::DataFrameLister>(
      views::DataFrameLister{projects});
  server->hyperopt_ = std::make_shared<views::HyperOptRunListener>(
      views::HyperOptRunListener{projects});
  server->hyperopt_lister_ =
      std::make_shared<views::HyperoptLister>(views::HyperoptLister{projects});
  server->logger_ = std::make_shared<views::Logger>(200);
  server->pipeline_lister_ =
      std::make_shared<views::PipelineLister>(views::PipelineLister{projects});
  server->project_manager_ =
      std::make_shared<views::ProjectManager>(views::ProjectManager{projects});
  server->user_manager_ = std::make_shared<views::UserManager>(
      views::UserManager{nullptr, projects});
  auto main_handler = std::make_shared<views::MainHandler>();
  main_handler->projects_ = projects;
  main_handler->version_ = monitor::config::version_text();
  main_handler->engine_directory_ = root + "/bin";
  main_handler->working_directory_ = root + "/work";
  server->main_handler_ = main_handler;
  const int port = server->listen(0);
  projects.actual_tcp_port_->store(port);
  std::thread serving([server] { server->serve(); });

  {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      kelto::test::Connection conn(port);
      conn.send_string(R"({"type_":"isalive","project_":"","body_":{}})");
      conn.recv_all();
    }
    const double s = seconds_since(start);
    std::printf("isalive round trips: %d in %.3f s (%.0f per s)\n", n, s,
                n / s);
  }
  {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      kelto::test::Connection conn(port);
      conn.send_string(R"({"type_":"log","project_":"p","body_":{}})");
      conn.send_string("Thu Jan  1 00:00:00 2026\nline " + std::to_string(i));
      conn.recv_all();
    }
    const double s = seconds_since(start);
    std::printf("log lines: %d in %.3f s (%.0f per s)\n", n, s, n / s);
  }
  {
    projects.add("p", nullptr, 1);
    // A pipeline summary with 200 features and their scores.
    std::string names, lists;
    for (int i = 0; i < 200; ++i) {
      if (i > 0) {
        names.append(",");
        lists.append(",");
      }
      names.append("\"feature_1_").append(std::to_string(i)).append("\"");
      lists.append("[0.123456789]");
    }
    const std::string body =
        R"({"name_":"pipe","targets_":["y"],"scores_":{"feature_names_":[)" +
        names + R"(],"feature_correlations_":[)" + lists +
        R"(],"feature_importances_":[)" + lists + "]}}";
    const std::string cmd =
        R"({"type_":"postpipeline","project_":"p","body_":)" + body + "}";
    const int m = n / 4 + 1;
    const auto start = Clock::now();
    for (int i = 0; i < m; ++i) {
      kelto::test::Connection conn(port);
      conn.send_string(cmd);
      conn.recv_all();
    }
    const double s = seconds_since(start);
    std::printf("postpipeline (%zu bytes): %d in %.3f s (%.0f per s)\n",
                cmd.size(), m, s, m / s);
    projects.stop("p", false);
  }
  const std::string stand_in = std::string(KELTO_BIN_DIR) + "/stand_in_engine";
  if (Poco::File(stand_in).exists()) {
    ::symlink(stand_in.c_str(),
              (root + "/bin/" + monitor::config::engine_file_name()).c_str());
    const int m = 5;
    double start_total = 0, stop_total = 0;
    for (int i = 0; i < m; ++i) {
      auto start = Clock::now();
      {
        kelto::test::Connection conn(port);
        conn.send_string(
            R"({"type_":"setproject","project_":"","body_":"bench"})");
        const auto replies = conn.recv_all();
        if (replies.empty() || replies[0] != "Success!") {
          std::cerr << "setproject failed\n";
          break;
        }
      }
      start_total += seconds_since(start);
      start = Clock::now();
      {
        kelto::test::Connection conn(port);
        conn.send_string(
            R"({"type_":"suspendproject","project_":"","body_":"bench"})");
        conn.recv_all();
      }
      stop_total += seconds_since(start);
    }
    std::printf("setproject with the stand-in engine: %.3f s on average\n",
                start_total / m);
    std::printf("suspendproject: %.3f s on average\n", stop_total / m);
  }
  server->close();
  serving.join();
  Poco::File(root).remove(true);
  return 0;
}
