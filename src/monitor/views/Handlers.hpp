// The handler records that start-up makes once.
#ifndef MONITOR_VIEWS_HANDLERS_HPP_
#define MONITOR_VIEWS_HANDLERS_HPP_

#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <string>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/authentication/Authenticator.hpp"
#include "monitor/data/Projects.hpp"
#include "monitor/data/Monitors.hpp"
#include "monitor/views/Http.hpp"

/// The handler records that start-up makes once. Each holds its own copy of
/// the registry; the copies share the registry's state. Records whose work
/// is reached through the TCP command server have their TCP handlers here,
/// next to their HTTP routes (see Routes.hpp for which routes this build
/// serves).
namespace monitor::views {

struct AuthenticationChecker {
  std::shared_ptr<authentication::Authenticator> authenticator_;

  /// 200 when the request would pass the guard, else 401; no body.
  void is_authenticated(AuthenticatedRequest& _request,
                        Poco::Net::HTTPServerResponse& _response) const;
};

/// The web pages: the files of ../dist/.
struct CachedFileServer {
  data::Projects projects_;
  /// The folder served at "/".
  std::string root_ = "../dist";

  void serve_file(AuthenticatedRequest& _request,
                  Poco::Net::HTTPServerResponse& _response) const;
};

struct ColumnViewer {
  data::Projects projects_;
};

struct CookieSetter {
  std::shared_ptr<authentication::Authenticator> authenticator_;
  data::Projects projects_;

  /// Opens a session when the rest of the path is the access token (or no
  /// token is in force); always 200 with an empty body.
  void verify_token(AuthenticatedRequest& _request,
                    Poco::Net::HTTPServerResponse& _response) const;
};

struct CSRFErrorHandler {
  data::Projects projects_;
};

/// Keeps the project's data-frame summaries that the engine posts.
struct DataFrameLister {
  data::Projects projects_;

  void post_data_frame(const std::string& _body, const std::string& _project,
                       Poco::Net::StreamSocket& _conn) const;
  void remove_data_frame(const std::string& _body, const std::string& _project,
                         Poco::Net::StreamSocket& _conn) const;
};

struct DataBaseTableLister {
  data::Projects projects_;
};

/// Keeps the project's database tables that the engine posts.
struct DataBaseTableViewer {
  data::Projects projects_;

  void post_data_base_tables(const std::string& _body,
                             const std::string& _project,
                             Poco::Net::StreamSocket& _conn) const;
};

struct DataFrameViewer {
  data::Projects projects_;
};

struct FeatureViewer {
  data::Projects projects_;
};

struct HTTPEndpoint {
  data::Projects projects_;
};

/// Runs hyperparameter searches and tuning routines that engines hand over.
struct HyperOptRunListener {
  data::Projects projects_;

  void launch_hyperopt(const std::string& _body, const std::string& _project,
                       Poco::Net::StreamSocket& _conn,
                       const api::communication::Logger* _logger) const;
  /// "cancelhyperopt": the body is the search's name (a JSON text); the
  /// reply is "Success!" or why nothing was cancelled.
  void cancel_hyperopt(const std::string& _name, const std::string& _project,
                       Poco::Net::StreamSocket& _conn) const;
  void launch_tuning_routine(const std::string& _body,
                             const std::string& _project,
                             Poco::Net::StreamSocket& _conn,
                             const api::communication::Logger* _logger) const;
};

/// Cancels the search that runs under the name in the project: it stops
/// after the evaluation it is at. "Success!", or the reason when no such
/// search runs.
std::string cancel_search(const std::string& _project,
                          const std::string& _name);

/// Keeps the project's hyperparameter searches that the engine posts.
struct HyperoptLister {
  data::Projects projects_;

  void post_hyperopt(const std::string& _body, const std::string& _project,
                     Poco::Net::StreamSocket& _conn) const;
  void remove_hyperopt(const std::string& _body, const std::string& _project,
                       Poco::Net::StreamSocket& _conn) const;
};

struct Observer {
  data::Projects projects_;

  /// The running project's names of things and the update on offer.
  void get_observer_data(AuthenticatedRequest& _request,
                         Poco::Net::HTTPServerResponse& _response) const;
  void get_update_data(Poco::Net::HTTPServerResponse& _response) const;
};

/// Keeps the project's pipeline summaries that the engine posts.
struct PipelineLister {
  data::Projects projects_;

  void post_pipeline(const std::string& _body, const std::string& _project,
                     Poco::Net::StreamSocket& _conn) const;
  void remove_pipeline(const std::string& _body, const std::string& _project,
                       Poco::Net::StreamSocket& _conn) const;
};

struct PipelineViewer {
  data::Projects projects_;
};

/// The project routes: they send the monitor's own project commands to its
/// TCP port, so that the web pages take the client library's path.
struct ProjectManager {
  data::Projects projects_;

  enum class Action {
    set_project,
    suspend_project,
    restart_project,
    delete_project
  };

  /// {"name": text} in the body; 204 or 500 with the command's error.
  void project_action(Action _action, AuthenticatedRequest& _request,
                      Poco::Net::HTTPServerResponse& _response) const;
  /// The body is the new project's name as plain text.
  void create_new_project(AuthenticatedRequest& _request,
                          Poco::Net::HTTPServerResponse& _response) const;
  void get_project_properties(AuthenticatedRequest& _request,
                              Poco::Net::HTTPServerResponse& _response) const;
  void list_projects_data(Poco::Net::HTTPServerResponse& _response) const;
  void list_running_projects(Poco::Net::HTTPServerResponse& _response) const;
};

struct TerminalHandler {
  std::shared_ptr<data::logview::CPUMonitor> cpu_monitor_;
  std::shared_ptr<data::logview::MemoryMonitor> memory_monitor_;
  data::Projects projects_;

  void get_cpu_usage(Poco::Net::HTTPServerResponse& _response) const;
  void get_memory_usage(Poco::Net::HTTPServerResponse& _response) const;
};

/// The register of users, through the web pages and the TCP command
/// `deleteallusers`.
struct UserManager {
  std::shared_ptr<authentication::Authenticator> authenticator_;
  data::Projects projects_;

  void add_user(AuthenticatedRequest& _request,
                Poco::Net::HTTPServerResponse& _response) const;
  void delete_user(AuthenticatedRequest& _request,
                   Poco::Net::HTTPServerResponse& _response) const;
  void get_users(AuthenticatedRequest& _request,
                 Poco::Net::HTTPServerResponse& _response) const;
  void get_manage_users_data(AuthenticatedRequest& _request,
                             Poco::Net::HTTPServerResponse& _response) const;
  void log_out(AuthenticatedRequest& _request,
               Poco::Net::HTTPServerResponse& _response) const;
  void delete_all_users(Poco::Net::StreamSocket& _conn) const;

  /// At least one full stop and at least one at sign.
  static bool is_email(const std::string& _text);
};

struct Tester {};

/// The reply of a TCP command whose work is not part of this build.
std::string not_available(const std::string& _command);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_HANDLERS_HPP_
