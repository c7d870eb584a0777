#ifndef MONITOR_VIEWS_HANDLERS_HPP_
#define MONITOR_VIEWS_HANDLERS_HPP_

#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <string>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/authentication/Authenticator.hpp"
#include "monitor/data/Projects.hpp"
#include "monitor/data/logview/Monitors.hpp"

/// The handler records that start-up makes once. Each holds its own copy of
/// the registry; the copies share the registry's state. The records whose
/// work is reached through the TCP command server have their TCP handlers
/// here; this build serves none of their HTTP routes (see Routes.hpp).
namespace monitor::views {

struct AuthenticationChecker {
  std::shared_ptr<authentication::Authenticator> authenticator_;
};

struct CachedFileServer {
  data::Projects projects_;
};

struct ColumnViewer {
  data::Projects projects_;
};

struct CookieSetter {
  std::shared_ptr<authentication::Authenticator> authenticator_;
  data::Projects projects_;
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
  void launch_tuning_routine(const std::string& _body,
                             const std::string& _project,
                             Poco::Net::StreamSocket& _conn,
                             const api::communication::Logger* _logger) const;
};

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

struct ProjectManager {
  data::Projects projects_;
};

struct TerminalHandler {
  std::shared_ptr<data::logview::CPUMonitor> cpu_monitor_;
  std::shared_ptr<data::logview::MemoryMonitor> memory_monitor_;
  data::Projects projects_;
};

struct UserManager {
  std::shared_ptr<authentication::Authenticator> authenticator_;
  data::Projects projects_;

  void delete_all_users(Poco::Net::StreamSocket& _conn) const;
};

struct Tester {};

/// The reply of a TCP command whose work is not part of this build.
std::string not_available(const std::string& _command);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_HANDLERS_HPP_
