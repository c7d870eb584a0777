// kelto-engine: serves one project's data frames and pipelines on a TCP port
// of the loopback interface.

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/communication/Logger.hpp"
#include "engine/communication/Monitor.hpp"
#include "engine/communication/Warnings.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/dependency/DataFrameTracker.hpp"
#include "engine/dependency/Tracker.hpp"
#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DatabaseManager.hpp"
#include "engine/commands/FileHandler.hpp"
#include "util/Names.hpp"
#include "engine/handlers/HyperoptManager.hpp"
#include "engine/handlers/PipelineManager.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "engine/hyperparam/Hyperopt.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "engine/preprocessors/Preprocessor.hpp"
#include "engine/srv/FolderLock.hpp"
#include "engine/srv/RequestHandler.hpp"
#include "engine/srv/Server.hpp"
#include "engine/srv/shutdown.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"
#include "predictors/Predictor.hpp"

namespace {

using engine::config::Options;

/// How many connections the server holds at once: 1024, fewer where the
/// limit of open files would not leave room for the files, sockets and
/// pipes of the commands themselves. The limit is raised to what the
/// system allows first.
std::size_t max_open_connections() {
  constexpr std::size_t WANTED = 1024;
  constexpr std::size_t KEPT_FOR_COMMANDS = 256;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return WANTED;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= WANTED + KEPT_FOR_COMMANDS) {
    return WANTED;
  }
  return std::max<std::size_t>(16,
                               static_cast<std::size_t>(limit.rlim_cur) / 2);
}

/// What the command handlers share: the monitor client and the logger,
/// the pool and the encodings, the maps, the trackers and the locks, in the
/// order of making (and so released in the reverse order).
struct State {
  fct::Ref<const engine::communication::Monitor> monitor_;
  fct::Ref<const engine::communication::Logger> logger_;
  std::shared_ptr<memmap::Pool> pool_;
  fct::Ref<engine::containers::Encoding> categories_;
  fct::Ref<engine::containers::Encoding> join_keys_encoding_;
  fct::Ref<std::map<std::string, engine::containers::DataFrame>> data_frames_;
  fct::Ref<std::map<std::string, engine::hyperparam::Hyperopt>> hyperopts_;
  fct::Ref<std::map<std::string, engine::pipelines::Pipeline>> pipelines_;
  fct::Ref<engine::dependency::DataFrameTracker> data_frame_tracker_;
  fct::Ref<engine::dependency::Tracker<engine::preprocessors::Preprocessor>>
      preprocessor_tracker_;
  fct::Ref<engine::dependency::Tracker<
      engine::featurelearners::AbstractFeatureLearner>>
      fe_tracker_;
  fct::Ref<engine::dependency::Tracker<predictors::Predictor>> pred_tracker_;
  fct::Ref<engine::dependency::Tracker<engine::communication::Warnings>>
      warning_tracker_;
  fct::Ref<multithreading::ReadWriteLock> project_lock_;
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;
};

State make_state(const Options& options) {
  using namespace engine;

  // The monitor client (with its watchdog) and the logger.
  const auto monitor = fct::Ref<const communication::Monitor>::make(options);
  communication::Monitor::start_watchdog(*monitor);

  const auto logger =
      fct::Ref<const communication::Logger>::make(monitor.ptr());

  // The pool (none: the engine runs in memory) and the encodings.
  const auto pool = options.make_pool();
  const auto categories = fct::Ref<containers::Encoding>::make(pool);
  const auto join_keys_encoding = fct::Ref<containers::Encoding>::make(pool);

  // The maps.
  const auto data_frames =
      fct::Ref<std::map<std::string, containers::DataFrame>>::make();

  return State{
      .monitor_ = monitor,
      .logger_ = logger,
      .pool_ = pool,
      .categories_ = categories,
      .join_keys_encoding_ = join_keys_encoding,
      .data_frames_ = data_frames,
      .hyperopts_ =
          fct::Ref<std::map<std::string, hyperparam::Hyperopt>>::make(),
      .pipelines_ =
          fct::Ref<std::map<std::string, pipelines::Pipeline>>::make(),
      // The trackers.
      .data_frame_tracker_ =
          fct::Ref<dependency::DataFrameTracker>::make(data_frames.ptr()),
      .preprocessor_tracker_ =
          fct::Ref<dependency::Tracker<preprocessors::Preprocessor>>::make(),
      .fe_tracker_ = fct::Ref<
          dependency::Tracker<featurelearners::AbstractFeatureLearner>>::make(),
      .pred_tracker_ =
          fct::Ref<dependency::Tracker<predictors::Predictor>>::make(),
      .warning_tracker_ =
          fct::Ref<dependency::Tracker<communication::Warnings>>::make(),
      // The project lock and the data lock.
      .project_lock_ = fct::Ref<multithreading::ReadWriteLock>::make(),
      .read_write_lock_ = fct::Ref<multithreading::ReadWriteLock>::make()};
}

/// The command handlers, in the order of making.
struct Managers {
  fct::Ref<engine::handlers::DatabaseManager> database_manager_;
  fct::Ref<engine::handlers::DataFrameManager> data_frame_manager_;
  fct::Ref<engine::handlers::HyperoptManager> hyperopt_manager_;
  fct::Ref<engine::handlers::PipelineManager> pipeline_manager_;
  fct::Ref<engine::handlers::ProjectManager> project_manager_;
};

Managers make_managers(const State& _state, const Options& options) {
  using namespace engine;
  const auto& s = _state;

  const auto database_manager =
      fct::Ref<handlers::DatabaseManager>::make(s.logger_, s.monitor_, options);

  const auto data_frame_manager = fct::Ref<handlers::DataFrameManager>::make(
      handlers::DataFrameManagerParams{
          .categories_ = s.categories_,
          .database_manager_ = database_manager,
          .data_frames_ = s.data_frames_,
          .join_keys_encoding_ = s.join_keys_encoding_,
          .logger_ = s.logger_,
          .monitor_ = s.monitor_,
          .options_ = options,
          .read_write_lock_ = s.read_write_lock_});

  const auto hyperopt_manager = fct::Ref<handlers::HyperoptManager>::make(
      s.hyperopts_, s.monitor_, s.project_lock_, s.read_write_lock_);

  const auto pipeline_manager =
      fct::Ref<handlers::PipelineManager>::make(handlers::PipelineManagerParams{
          .categories_ = s.categories_,
          .database_manager_ = database_manager,
          .data_frames_ = s.data_frames_,
          .data_frame_tracker_ = s.data_frame_tracker_,
          .fe_tracker_ = s.fe_tracker_,
          .join_keys_encoding_ = s.join_keys_encoding_,
          .logger_ = s.logger_,
          .monitor_ = s.monitor_,
          .options_ = options,
          .pipelines_ = s.pipelines_,
          .pred_tracker_ = s.pred_tracker_,
          .preprocessor_tracker_ = s.preprocessor_tracker_,
          .read_write_lock_ = s.read_write_lock_,
          .warning_tracker_ = s.warning_tracker_});

  const auto project_manager =
      fct::Ref<handlers::ProjectManager>::make(handlers::ProjectManagerParams{
          .categories_ = s.categories_,
          .database_manager_ = database_manager,
          .data_frames_ = s.data_frames_,
          .data_frame_tracker_ = s.data_frame_tracker_,
          .fe_tracker_ = s.fe_tracker_,
          .hyperopts_ = s.hyperopts_,
          .join_keys_encoding_ = s.join_keys_encoding_,
          .logger_ = s.logger_,
          .monitor_ = s.monitor_,
          .options_ = options,
          .pipelines_ = s.pipelines_,
          .pred_tracker_ = s.pred_tracker_,
          .preprocessor_tracker_ = s.preprocessor_tracker_,
          .project_name_ = options.project_,
          .project_lock_ = s.project_lock_,
          .read_write_lock_ = s.read_write_lock_});

  return Managers{.database_manager_ = database_manager,
                  .data_frame_manager_ = data_frame_manager,
                  .hyperopt_manager_ = hyperopt_manager,
                  .pipeline_manager_ = pipeline_manager,
                  .project_manager_ = project_manager};
}

/// Binds and listens: loopback only, and the port its own: without
/// SO_REUSEPORT a second engine on the same port fails here instead of
/// sharing the connections. Port 0 lets the system choose a free port,
/// which the launch line reports. The long listen queue holds the clients
/// that connect while the server holds as many connections as it takes:
/// they wait for their answer instead of being refused.
void listen_on(const Options& options,
               const engine::srv::Server::Limits& limits,
               Poco::Net::ServerSocket* _socket) {
  auto& server_socket = *_socket;
  try {
    server_socket.bind(
        Poco::Net::SocketAddress("127.0.0.1",
                                 static_cast<Poco::UInt16>(options.port_)),
        /*reuseAddress=*/true, /*reusePort=*/false);
    server_socket.listen(limits.backlog_);
  } catch (Poco::Exception& e) {
    throw std::runtime_error("Unable to start up TCP server at port " +
                             std::to_string(options.port_) + ": " +
                             e.displayText());
  }
  server_socket.setReceiveTimeout(Poco::Timespan(600, 0));
  server_socket.setSendTimeout(Poco::Timespan(10, 0));
}

/// Everything main makes and shares, in the order of making; released in
/// the reverse order.
int serve(Options options) {
  using namespace engine;

  const auto project_dir = options.project_directory();
  try {
    commands::FileHandler::create_project_directory(project_dir);
  } catch (std::exception&) {
    throw std::runtime_error(
        "Unable to create the project directory. Please check the "
        "projectDirectory you have provided in your config.json.");
  }

  // One engine per project folder: a second one stops here, before it
  // clears the tmp/ folder whose files the first one uses.
  const srv::FolderLock folder_lock(project_dir);

  commands::FileHandler::delete_temp_dir(options.temp_dir());

  // Released after the handlers that share it.
  const auto state = make_state(options);
  const auto managers = make_managers(state, options);

  // The listening socket: loopback only, and the port its own.
  const srv::Server::Limits limits{
      .max_open_ = max_open_connections(),
      .first_frame_ = std::chrono::seconds(
          srv::RequestHandler::FIRST_FRAME_TIMEOUT_SECONDS)};
  Poco::Net::ServerSocket server_socket;
  listen_on(options, limits, &server_socket);

  const auto port = server_socket.address().port();

  const auto request_handler = std::make_shared<const srv::RequestHandler>(
      srv::Handlers{.database_manager_ = managers.database_manager_,
                    .data_frame_manager_ = managers.data_frame_manager_,
                    .hyperopt_manager_ = managers.hyperopt_manager_,
                    .pipeline_manager_ = managers.pipeline_manager_,
                    .project_manager_ = managers.project_manager_},
      state.logger_, options, srv::shutdown);

  srv::Server server(
      server_socket,
      [request_handler](Poco::Net::StreamSocket& _socket,
                        const srv::FirstFrame& _frame) {
        request_handler->run(_socket, _frame);
      },
      limits,
      [request_handler](Poco::Net::StreamSocket& _socket,
                        const std::string& _text) {
        return request_handler->answered_by_closing(_socket, _text);
      });
  server.start();

  state.logger_->log("The Kelto engine launched successfully on port " +
                     std::to_string(port) + ".");

  while (!srv::shutdown->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  commands::FileHandler::delete_temp_dir(options.temp_dir());

  // Requests still running would keep their threads busy for as long as
  // their clients keep them; give them a moment, then leave regardless.
  if (!server.stop(std::chrono::milliseconds(500))) {
    std::cout << std::flush;
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::signal(SIGINT, engine::srv::handle_signal);
  // A client that goes away must fail its request, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    auto options = Options::make_options(argc, argv);

    if (options.port_ > 65535) {
      throw std::runtime_error("The engine port " +
                               std::to_string(options.port_) +
                               " is not a valid TCP port.");
    }

    // Checked before anything touches the disk: with an empty name the
    // temporary folder would be "<root>/tmp/", the folder of a project
    // named "tmp"; a name with "/" or ".." would leave the projects root.
    util::check_project_name(options.project_);

    return serve(options);
  } catch (std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
