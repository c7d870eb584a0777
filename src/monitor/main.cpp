// The monitor: reads its configuration, keeps the registry of running
// projects, starts one engine per opened project and answers its TCP
// commands; the HTTP listener serves in the calling thread.

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Path.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/authentication/Authenticator.hpp"
#include "monitor/views/BundleLeftovers.hpp"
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
#include "monitor/views/RequestTimes.hpp"
#include "monitor/views/Routes.hpp"

namespace {

using namespace monitor;

std::atomic<int> g_signal{0};

/// Seconds after which an idle HTTP thread ends (the server's own
/// threads, and the pool's threads under them).
constexpr int HTTP_THREAD_IDLE_SECONDS = 3;

/// Answers 503 to a connection that finds every HTTP thread busy and the
/// queue before them full, instead of leaving it to wait without end or
/// closing it without a word.
class BusyRefusal : public Poco::Net::TCPServerConnectionFilter {
 public:
  BusyRefusal(const Poco::Net::TCPServer& _server, int _queue)
      : server_(_server), queue_(_queue) {}

  bool accept(const Poco::Net::StreamSocket& _socket) override {
    if (server_.queuedConnections() < queue_) return true;
    refuse(_socket);
    return false;
  }

 private:
  /// Sends the refusal without waiting (it runs on the accepting thread):
  /// what the client sent so far is read first, so that closing the
  /// socket sends no reset that could drop the answer.
  static void refuse(const Poco::Net::StreamSocket& _socket) {
    static const std::string body =
        "The monitor serves too many connections at once; try again soon.\n";
    static const std::string answer =
        "HTTP/1.1 503 Service Unavailable\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Retry-After: 5\r\n"
        "Connection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    try {
      Poco::Net::StreamSocket socket(_socket);
      socket.setBlocking(false);
      char buf[4096];
      for (int i = 0; i < 16 && socket.available() > 0; ++i) {
        if (socket.receiveBytes(buf, sizeof(buf)) <= 0) break;
      }
      socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
      socket.shutdownSend();
    } catch (const Poco::Exception&) {
      // The client has gone already.
    }
  }

  const Poco::Net::TCPServer& server_;
  const int queue_;
};

void on_signal(int _sig) { g_signal.store(_sig); }

/// The time bounds of the HTTP requests: the headers whole within
/// requestIdleTimeout, the body within as long again and one second for
/// every 64 KiB.
views::RequestTimes request_times(const config::MonitorConfig& _config) {
  const auto idle = std::chrono::milliseconds(
      static_cast<std::int64_t>(_config.request_idle_timeout_ * 1000.0));
  return views::RequestTimes{.idle_ = idle,
                             .headers_ = idle,
                             .min_body_rate_ = 64.0 * 1024.0,
                             .max_body_ = _config.max_request_body_};
}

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

/// The handlers behind the pages and the TCP commands, made once.
struct Views {
  std::shared_ptr<views::AuthenticationChecker> authentication_checker_;
  std::shared_ptr<views::CachedFileServer> cached_file_server_;
  std::shared_ptr<views::ColumnViewer> column_viewer_;
  std::shared_ptr<views::CookieSetter> cookie_setter_;
  std::shared_ptr<views::CSRFErrorHandler> csrf_error_handler_;
  std::shared_ptr<views::DataFrameLister> data_frame_lister_;
  std::shared_ptr<views::DataBaseTableLister> data_base_table_lister_;
  std::shared_ptr<views::DataBaseTableViewer> data_base_table_viewer_;
  std::shared_ptr<views::DataFrameViewer> data_frame_viewer_;
  std::shared_ptr<views::FeatureViewer> feature_viewer_;
  std::shared_ptr<views::HTTPEndpoint> http_endpoint_;
  std::shared_ptr<views::HyperOptRunListener> hyperopt_run_listener_;
  std::shared_ptr<views::HyperoptLister> hyperopt_lister_;
  std::shared_ptr<views::Logger> logger_;
  std::shared_ptr<views::MainHandler> main_handler_;
  std::shared_ptr<views::Observer> observer_;
  std::shared_ptr<views::PipelineLister> pipeline_lister_;
  std::shared_ptr<views::PipelineViewer> pipeline_viewer_;
  std::shared_ptr<views::ProjectManager> project_manager_;
  std::shared_ptr<views::TerminalHandler> terminal_handler_;
  std::shared_ptr<views::UserManager> user_manager_;
  std::shared_ptr<views::Tester> tester_;
};

/// What the monitor is started with, read before anything starts.
struct StartUp {
  std::shared_ptr<config::Environment> environment_;
  std::shared_ptr<config::Config> cfg_;
  std::int64_t app_pid_ = -1;
};

/// Reads the flags, the configuration and the environment. Returns the
/// exit status when the monitor is to end at once.
std::optional<int> read_start_up(const std::vector<std::string>& _args,
                                 StartUp* _start_up) {
  // The configuration and the environment are read before anything
  // starts; a bad one ends the monitor. The flags come first, so that -h
  // prints them from any folder.
  auto outcome = config::make_config(_args);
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
  _start_up->environment_ = environment;
  _start_up->cfg_ = std::make_shared<config::Config>(outcome.made_.config_);
  _start_up->app_pid_ = outcome.made_.app_pid_;
  return std::nullopt;
}

Views make_views(
    const std::shared_ptr<authentication::Authenticator>& _authenticator,
    const data::Projects& _projects,
    const std::shared_ptr<data::logview::CPUMonitor>& _cpu_monitor,
    const std::shared_ptr<data::logview::MemoryMonitor>& _memory_monitor) {
  const auto& authenticator = _authenticator;
  const auto& projects = _projects;
  Views v;
  v.authentication_checker_ = std::make_shared<views::AuthenticationChecker>(
      views::AuthenticationChecker{authenticator});
  v.cached_file_server_ = std::make_shared<views::CachedFileServer>(
      views::CachedFileServer{projects});
  v.column_viewer_ =
      std::make_shared<views::ColumnViewer>(views::ColumnViewer{projects});
  v.cookie_setter_ = std::make_shared<views::CookieSetter>(
      views::CookieSetter{authenticator, projects});
  v.csrf_error_handler_ = std::make_shared<views::CSRFErrorHandler>(
      views::CSRFErrorHandler{projects});
  v.data_frame_lister_ = std::make_shared<views::DataFrameLister>(
      views::DataFrameLister{projects});
  v.data_base_table_lister_ = std::make_shared<views::DataBaseTableLister>(
      views::DataBaseTableLister{projects});
  v.data_base_table_viewer_ = std::make_shared<views::DataBaseTableViewer>(
      views::DataBaseTableViewer{projects});
  v.data_frame_viewer_ = std::make_shared<views::DataFrameViewer>(
      views::DataFrameViewer{projects});
  v.feature_viewer_ =
      std::make_shared<views::FeatureViewer>(views::FeatureViewer{projects});
  v.http_endpoint_ =
      std::make_shared<views::HTTPEndpoint>(views::HTTPEndpoint{projects});
  v.hyperopt_run_listener_ = std::make_shared<views::HyperOptRunListener>(
      views::HyperOptRunListener{projects});
  v.hyperopt_lister_ =
      std::make_shared<views::HyperoptLister>(views::HyperoptLister{projects});
  v.logger_ = std::make_shared<views::Logger>(200);
  v.main_handler_ = std::make_shared<views::MainHandler>();
  v.observer_ = std::make_shared<views::Observer>(views::Observer{projects});
  v.pipeline_lister_ =
      std::make_shared<views::PipelineLister>(views::PipelineLister{projects});
  v.pipeline_viewer_ =
      std::make_shared<views::PipelineViewer>(views::PipelineViewer{projects});
  v.project_manager_ =
      std::make_shared<views::ProjectManager>(views::ProjectManager{projects});
  v.terminal_handler_ = std::make_shared<views::TerminalHandler>(
      views::TerminalHandler{_cpu_monitor, _memory_monitor, projects});
  v.user_manager_ = std::make_shared<views::UserManager>(
      views::UserManager{authenticator, projects});
  v.tester_ = std::make_shared<views::Tester>();
  return v;
}

views::RouteRecords make_route_records(
    const Views& _views, const std::shared_ptr<tcp::WebSocket>& _web_socket,
    const data::Projects& _projects) {
  views::RouteRecords records;
  records.authentication_checker_ = _views.authentication_checker_;
  records.cached_file_server_ = _views.cached_file_server_;
  records.cookie_setter_ = _views.cookie_setter_;
  records.logger_ = _views.logger_;
  records.main_handler_ = _views.main_handler_;
  records.observer_ = _views.observer_;
  records.project_manager_ = _views.project_manager_;
  records.terminal_handler_ = _views.terminal_handler_;
  records.user_manager_ = _views.user_manager_;
  records.web_socket_ = [web_socket = _web_socket](
                            views::AuthenticatedRequest& _q,
                            Poco::Net::HTTPServerResponse& _s) {
    web_socket->ws(_q, _s);
  };
  records.projects_ = _projects;
  return records;
}

/// The monitor stops its engines when it is interrupted or terminated.
void stop_engines_on_signal(const data::Projects& _projects) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::thread([projects = _projects] {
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
}

std::shared_ptr<tcp::Server> make_tcp_server(const Views& _views,
                                             const data::Projects& _projects) {
  auto server = std::make_shared<tcp::Server>();
  server->data_base_table_viewer_ = _views.data_base_table_viewer_;
  server->data_frame_lister_ = _views.data_frame_lister_;
  server->hyperopt_ = _views.hyperopt_run_listener_;
  server->hyperopt_lister_ = _views.hyperopt_lister_;
  server->logger_ = _views.logger_;
  server->main_handler_ = _views.main_handler_;
  server->pipeline_lister_ = _views.pipeline_lister_;
  server->project_manager_ = _views.project_manager_;
  server->projects_ = _projects;
  server->user_manager_ = _views.user_manager_;
  return server;
}

/// Serves the pages in the calling thread for as long as the monitor runs;
/// a server that cannot start ends the monitor.
[[noreturn]] void serve_http(
    const config::Config& _cfg,
    const std::shared_ptr<const views::RouteTable>& _routes,
    const std::shared_ptr<authentication::Authenticator>& _authenticator,
    const data::Projects& _projects) {
  const auto& cfg = _cfg;
  try {
    // The ports were checked when the configuration was read.
    const auto port = static_cast<Poco::UInt16>(cfg.monitor_.http_port_);
    Poco::Net::ServerSocket http_socket;
    // The address may be reused (a port in TIME_WAIT), the port is not
    // shared: a second monitor on the same port must fail here.
    http_socket.bind(cfg.monitor_.allow_remote_ips_
                         ? Poco::Net::SocketAddress("0.0.0.0", port)
                         : Poco::Net::SocketAddress("127.0.0.1", port),
                     true, false);
    http_socket.listen(1024);
    // One thread per connection being served, at most maxHttpThreads; a
    // websocket holds its thread for as long as the page is open. Further
    // connections wait in a queue of as many; beyond it they are answered
    // 503. A connection that sends nothing for requestIdleTimeout closes,
    // and so gives its thread to the next; idle threads end.
    const auto threads = static_cast<int>(std::min<std::int64_t>(
        cfg.monitor_.max_http_threads_, std::numeric_limits<int>::max() / 2));
    const auto idle = Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(
        cfg.monitor_.request_idle_timeout_ * 1e6));
    auto params = new Poco::Net::HTTPServerParams();
    params->setMaxThreads(threads);
    params->setMaxQueued(threads);
    params->setThreadIdleTime(Poco::Timespan(HTTP_THREAD_IDLE_SECONDS, 0));
    params->setKeepAlive(true);
    params->setMaxKeepAliveRequests(0);
    params->setKeepAliveTimeout(idle);
    params->setTimeout(idle);
    static Poco::ThreadPool pool(1, threads, HTTP_THREAD_IDLE_SECONDS);
    // Each connection on a socket that bounds the time its requests take
    // to arrive as a whole, so that a client sending a byte now and then
    // holds its thread no longer than that.
    Poco::Net::HTTPRequestHandlerFactory::Ptr factory =
        new views::RequestFactory(
            _routes, _authenticator,
            views::AccessRules::from_config(cfg.monitor_));
    Poco::Net::TCPServer http(new views::TimedConnectionFactory(
                                  params, factory, request_times(cfg.monitor_)),
                              pool, http_socket, params);
    http.setConnectionFilter(new BusyRefusal(http, threads));
    http.start();
    // Only now that the pages are served is their address true. A monitor
    // that opened a browser has said where it sent it.
    if (!cfg.monitor_.launch_browser_) {
      views::browser::print_addresses(std::cerr, cfg.monitor_);
    }
    // The pool lets its idle threads go only when asked to.
    while (true) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      pool.collect();
    }
  } catch (const Poco::Exception& ex) {
    api::communication::log_line("Unable to start up HTTP server at port " +
                                 std::to_string(cfg.monitor_.http_port_) +
                                 " - " + ex.displayText());
    _projects.kill_all();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  const auto version = config::version_text();

  StartUp start_up;
  if (const auto exit_status = read_start_up(args, &start_up)) {
    return *exit_status;
  }
  const auto environment = start_up.environment_;
  const auto cfg = start_up.cfg_;
  const auto app_pid = start_up.app_pid_;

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

  const auto handlers =
      make_views(authenticator, projects, cpu_monitor, memory_monitor);
  const auto& main_handler = handlers.main_handler_;
  main_handler->args_ = args;
  main_handler->authenticator_ = authenticator;
  main_handler->projects_ = projects;
  main_handler->version_ = version;
  main_handler->engine_directory_ = program_directory(argc > 0 ? argv[0] : "");
  main_handler->working_directory_ = Poco::Path::current();
  main_handler->app_pid_ = app_pid;

  // Open pages hold at most half of the HTTP threads with their
  // websockets; the rest serve requests.
  auto web_socket = std::make_shared<tcp::WebSocket>(
      cfg->monitor_.get_allowed_origin(), cpu_monitor, memory_monitor,
      static_cast<std::size_t>(cfg->monitor_.max_http_threads_ / 2));

  // The monitor ends when the application that started it is gone.
  if (app_pid != -1) {
    std::thread([pid = static_cast<int>(app_pid)] {
      views::MainHandler::shutdown_when_app_dies(pid);
    }).detach();
  }

  const auto routes =
      views::make_routes(make_route_records(handlers, web_socket, projects));

  // The port of the loop-back project commands.
  api::communication::tcp_port.store(static_cast<int>(cfg->monitor_.tcp_port_));

  std::thread([uid = authenticator->user_id(), run = authenticator->run_id(),
               url = environment->monitor_.event_url_] {
    authentication::track::event(uid, "Launched monitor", uid, run, url);
  }).detach();

  stop_engines_on_signal(projects);

  std::cerr << "Kelto - Automated Feature Learning for Relational Data and "
               "Time Series.\n"
            << "version:  " << version << "\n\n"
            << std::flush;

  if (cfg->monitor_.launch_browser_) {
    views::browser::start_browser(cfg->monitor_);
  }

  auto server = make_tcp_server(handlers, projects);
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
  // What bundles cut off by a kill left behind goes, unless another monitor
  // holds the projects folder (and may be writing them). Before the first
  // command is served, so that no bundle of this monitor is under way.
  if (!views::hold_projects_folder(cfg->project_directory_, [&] {
        views::remove_bundle_leftovers(cfg->project_directory_);
      })) {
    api::communication::log_line(
        "Another monitor holds the projects folder '" +
        cfg->project_directory_ +
        "': the leftovers of interrupted bundles in it are kept.");
  }

  std::thread([server] { server->serve(); }).detach();

  // The HTTP server serves in this thread for as long as the monitor runs.
  serve_http(*cfg, routes, authenticator, projects);
}
