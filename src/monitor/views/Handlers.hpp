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
/// here; their HTTP routes come with the web interface.
namespace monitor::views {

struct AuthenticationChecker {
  std::shared_ptr<authentication::Authenticator> authenticator;
};

struct CachedFileServer {
  data::Projects projects;
};

struct ColumnViewer {
  data::Projects projects;
};

struct CookieSetter {
  std::shared_ptr<authentication::Authenticator> authenticator;
  data::Projects projects;
};

struct CSRFErrorHandler {
  data::Projects projects;
};

/// Keeps the project's data-frame summaries that the engine posts.
struct DataFrameLister {
  data::Projects projects;

  void PostDataFrame(const std::string& body, const std::string& project,
                     Poco::Net::StreamSocket& conn) const;
  void RemoveDataFrame(const std::string& body, const std::string& project,
                       Poco::Net::StreamSocket& conn) const;
};

struct DataBaseTableLister {
  data::Projects projects;
};

/// Keeps the project's database tables that the engine posts.
struct DataBaseTableViewer {
  data::Projects projects;

  void PostDataBaseTables(const std::string& body, const std::string& project,
                          Poco::Net::StreamSocket& conn) const;
};

struct DataFrameViewer {
  data::Projects projects;
};

struct FeatureViewer {
  data::Projects projects;
};

struct HTTPEndpoint {
  data::Projects projects;
};

/// Runs hyperparameter searches and tuning routines that engines hand over.
struct HyperOptRunListener {
  data::Projects projects;

  void LaunchHyperOpt(const std::string& body, const std::string& project,
                      Poco::Net::StreamSocket& conn,
                      const api::communication::Logger* logger) const;
  void LaunchTuningRoutine(const std::string& body, const std::string& project,
                           Poco::Net::StreamSocket& conn,
                           const api::communication::Logger* logger) const;
};

/// Keeps the project's hyperparameter searches that the engine posts.
struct HyperoptLister {
  data::Projects projects;

  void PostHyperopt(const std::string& body, const std::string& project,
                    Poco::Net::StreamSocket& conn) const;
  void RemoveHyperopt(const std::string& body, const std::string& project,
                      Poco::Net::StreamSocket& conn) const;
};

struct Observer {
  data::Projects projects;
};

/// Keeps the project's pipeline summaries that the engine posts.
struct PipelineLister {
  data::Projects projects;

  void PostPipeline(const std::string& body, const std::string& project,
                    Poco::Net::StreamSocket& conn) const;
  void RemovePipeline(const std::string& body, const std::string& project,
                      Poco::Net::StreamSocket& conn) const;
};

struct PipelineViewer {
  data::Projects projects;
};

struct ProjectManager {
  data::Projects projects;
};

struct TerminalHandler {
  std::shared_ptr<data::logview::CPUMonitor> cpuMonitor;
  std::shared_ptr<data::logview::MemoryMonitor> memoryMonitor;
  data::Projects projects;
};

struct UserManager {
  std::shared_ptr<authentication::Authenticator> authenticator;
  data::Projects projects;

  void DeleteAllUsers(Poco::Net::StreamSocket& conn) const;
};

struct Tester {};

/// The reply of a TCP command whose work is not part of this build.
std::string NotAvailable(const std::string& command);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_HANDLERS_HPP_
