// The monitor: reads its configuration, keeps the registry of running
// projects, starts one engine per opened project and answers its TCP
// commands; the HTTP listener serves in the calling thread.

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <unistd.h>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/authentication/Authenticator.hpp"
#include "monitor/views/Browser.hpp"
#include "monitor/config/Config.hpp"
#include "monitor/config/Flags.hpp"
#include "monitor/config/Version.hpp"
#include "monitor/data/Projects.hpp"
#include "monitor/data/UpdateData.hpp"
#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/Monitors.hpp"
#include "monitor/tcp/Server.hpp"
#include "monitor/tcp/WebSocket.hpp"
#include "monitor/authentication/Track.hpp"
#include "monitor/views/Handlers.hpp"
#include "monitor/views/Logger.hpp"
#include "monitor/views/MainHandler.hpp"
#include "monitor/views/Routes.hpp"

namespace {

using namespace monitor;

std::atomic<int> g_signal{0};

/// HTTP connections served at once (each on a thread of its own).
constexpr int MAX_HTTP_CONNECTIONS = 1024;

void on_signal(int _sig) { g_signal.store(_sig); }

/// The folder of the monitor's own program file.
std::string program_directory(const char* _argv0) {
  std::string path = _argv0 != nullptr ? _argv0 : "";
  if (path.find('/') == std::string::npos) {
    char buf[4096];
    const auto n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) {
      buf[n] = '\0';
      path = buf;
    }
  }
  Poco::Path p(path);
  p.makeAbsolute();
  return p.parent().toString();
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  const auto version = config::version_text();

  // The configuration and the environment are read before anything
  // starts; a bad one ends the monitor. The flags come first, so that -h
  // prints them from any folder.
  auto outcome = config::make_config(args);
  if (outcome.action_ == config::ConfigOutcome::Action::exit) {
    std::cout << outcome.stdout_text_ << std::flush;
    std::cerr << outcome.stderr_text_ << std::flush;
    return outcome.exit_status_;
  }
  auto environment = std::make_shared<config::Environment>();
  try {
    environment->get_from_file("../environment.json");
  } catch (const std::exception& ex) {
    api::communication::log_line(ex.what());
    return 0;
  }
  auto cfg = std::make_shared<config::Config>(outcome.made_.config_);
  const auto app_pid = outcome.made_.app_pid_;

  // A failed update check offers no update; it never stops the start.
  const auto update = data::new_update_data(*environment);

  const auto projects = data::Projects::new_projects(cfg, environment, update,
                                                     config::VERSION_NUMBER);

  auto cpu_monitor = std::make_shared<data::logview::CPUMonitor>(100);
  std::thread([cpu_monitor] { cpu_monitor->monitor_cpu_usage(); }).detach();
  auto memory_monitor = std::make_shared<data::logview::MemoryMonitor>(100);
  std::thread([memory_monitor] {
    memory_monitor->monitor_memory_usage();
  }).detach();

  std::shared_ptr<authentication::Authenticator> authenticator;
  try {
    authenticator =
        std::make_shared<authentication::Authenticator>(*cfg, *environment);
  } catch (const std::exception& ex) {
    // Without its keys the monitor can neither check users nor keep
    // sessions.
    api::communication::log_line(ex.what());
    return 1;
  }

  auto authentication_checker = std::make_shared<views::AuthenticationChecker>(
      views::AuthenticationChecker{authenticator});
  auto cached_file_server = std::make_shared<views::CachedFileServer>(
      views::CachedFileServer{projects});
  auto column_viewer =
      std::make_shared<views::ColumnViewer>(views::ColumnViewer{projects});
  auto cookie_setter = std::make_shared<views::CookieSetter>(
      views::CookieSetter{authenticator, projects});
  auto csrf_error_handler = std::make_shared<views::CSRFErrorHandler>(
      views::CSRFErrorHandler{projects});
  auto data_frame_lister = std::make_shared<views::DataFrameLister>(
      views::DataFrameLister{projects});
  auto data_base_table_lister = std::make_shared<views::DataBaseTableLister>(
      views::DataBaseTableLister{projects});
  auto data_base_table_viewer = std::make_shared<views::DataBaseTableViewer>(
      views::DataBaseTableViewer{projects});
  auto data_frame_viewer = std::make_shared<views::DataFrameViewer>(
      views::DataFrameViewer{projects});
  auto feature_viewer =
      std::make_shared<views::FeatureViewer>(views::FeatureViewer{projects});
  auto http_endpoint =
      std::make_shared<views::HTTPEndpoint>(views::HTTPEndpoint{projects});
  auto hyperopt_run_listener = std::make_shared<views::HyperOptRunListener>(
      views::HyperOptRunListener{projects});
  auto hyperopt_lister =
      std::make_shared<views::HyperoptLister>(views::HyperoptLister{projects});
  auto logger = std::make_shared<views::Logger>(200);
  auto main_handler = std::make_shared<views::MainHandler>();
  main_handler->args_ = args;
  main_handler->authenticator_ = authenticator;
  main_handler->projects_ = projects;
  main_handler->version_ = version;
  main_handler->engine_directory_ = program_directory(argc > 0 ? argv[0] : "");
  main_handler->working_directory_ = Poco::Path::current();
  main_handler->app_pid_ = app_pid;
  auto observer = std::make_shared<views::Observer>(views::Observer{projects});
  auto pipeline_lister =
      std::make_shared<views::PipelineLister>(views::PipelineLister{projects});
  auto pipeline_viewer =
      std::make_shared<views::PipelineViewer>(views::PipelineViewer{projects});
  auto project_manager =
      std::make_shared<views::ProjectManager>(views::ProjectManager{projects});
  auto terminal_handler = std::make_shared<views::TerminalHandler>(
      views::TerminalHandler{cpu_monitor, memory_monitor, projects});
  auto user_manager = std::make_shared<views::UserManager>(
      views::UserManager{authenticator, projects});
  auto tester = std::make_shared<views::Tester>();

  auto web_socket = std::make_shared<tcp::WebSocket>(
      cfg->monitor_.get_allowed_origin(), cpu_monitor, memory_monitor);

  // The monitor ends when the application that started it is gone.
  if (app_pid != -1) {
    std::thread([pid = static_cast<int>(app_pid)] {
      views::MainHandler::shutdown_when_app_dies(pid);
    }).detach();
  }

  views::RouteRecords records;
  records.authentication_checker_ = authentication_checker;
  records.cached_file_server_ = cached_file_server;
  records.cookie_setter_ = cookie_setter;
  records.logger_ = logger;
  records.main_handler_ = main_handler;
  records.observer_ = observer;
  records.project_manager_ = project_manager;
  records.terminal_handler_ = terminal_handler;
  records.user_manager_ = user_manager;
  records.web_socket_ = [web_socket](views::AuthenticatedRequest& _q,
                                     Poco::Net::HTTPServerResponse& _s) {
    web_socket->ws(_q, _s);
  };
  records.projects_ = projects;
  const auto routes = views::make_routes(records);

  // The port of the loop-back project commands.
  api::communication::tcp_port.store(static_cast<int>(cfg->monitor_.tcp_port_));

  std::thread([uid = authenticator->user_id(), run = authenticator->run_id(),
               url = environment->monitor_.event_url_] {
    authentication::track::event(uid, "Launched monitor", uid, run, url);
  }).detach();

  // The monitor stops its engines when it is interrupted or terminated.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::thread([projects] {
    while (g_signal.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int sig = g_signal.load();
    projects.kill_all();
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }).detach();

  std::cerr << "Kelto - Automated Feature Learning for Relational Data and "
               "Time Series.\n"
            << "version:  " << version << "\n\n"
            << std::flush;

  if (cfg->monitor_.launch_browser_) {
    views::browser::start_browser(cfg->monitor_);
  }

  auto server = std::make_shared<tcp::Server>();
  server->data_base_table_viewer_ = data_base_table_viewer;
  server->data_frame_lister_ = data_frame_lister;
  server->hyperopt_ = hyperopt_run_listener;
  server->hyperopt_lister_ = hyperopt_lister;
  server->logger_ = logger;
  server->main_handler_ = main_handler;
  server->pipeline_lister_ = pipeline_lister;
  server->project_manager_ = project_manager;
  server->projects_ = projects;
  server->user_manager_ = user_manager;
  try {
    const int port = server->listen(static_cast<int>(cfg->monitor_.tcp_port_));
    projects.actual_tcp_port_->store(port);
    api::communication::tcp_port.store(port);
  } catch (const std::exception& ex) {
    // Without its TCP port the monitor can serve neither engines nor its
    // own project commands.
    api::communication::log_line(ex.what());
    return 1;
  }
  std::thread([server] { server->serve(); }).detach();

  // The HTTP server serves in this thread for as long as the monitor runs.
  try {
    // The ports were checked when the configuration was read.
    const auto port = static_cast<Poco::UInt16>(cfg->monitor_.http_port_);
    Poco::Net::ServerSocket http_socket;
    // The address may be reused (a port in TIME_WAIT), the port is not
    // shared: a second monitor on the same port must fail here.
    http_socket.bind(cfg->monitor_.allow_remote_ips_
                         ? Poco::Net::SocketAddress("0.0.0.0", port)
                         : Poco::Net::SocketAddress("127.0.0.1", port),
                     true, false);
    http_socket.listen(1024);
    // One thread per connection; a websocket holds its thread for as long
    // as the page is open. Idle connections close after 60 s.
    auto params = new Poco::Net::HTTPServerParams();
    params->setMaxThreads(MAX_HTTP_CONNECTIONS);
    params->setMaxQueued(MAX_HTTP_CONNECTIONS);
    params->setKeepAlive(true);
    params->setMaxKeepAliveRequests(0);
    params->setKeepAliveTimeout(Poco::Timespan(60, 0));
    params->setTimeout(Poco::Timespan(60, 0));
    static Poco::ThreadPool pool(4, MAX_HTTP_CONNECTIONS);
    Poco::Net::HTTPServer http(
        new views::RequestFactory(
            routes, authenticator,
            views::AccessRules::from_config(cfg->monitor_)),
        pool, http_socket, params);
    http.start();
    // Only now that the pages are served is their address true. A monitor
    // that opened a browser has said where it sent it.
    if (!cfg->monitor_.launch_browser_) {
      views::browser::print_addresses(std::cerr, cfg->monitor_);
    }
    while (true) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  } catch (const Poco::Exception& ex) {
    api::communication::log_line("Unable to start up HTTP server at port " +
                                 std::to_string(cfg->monitor_.http_port_) +
                                 " - " + ex.displayText());
    projects.kill_all();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
}
