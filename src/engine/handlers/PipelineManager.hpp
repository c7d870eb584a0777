#ifndef ENGINE_HANDLERS_PIPELINEMANAGER_HPP_
#define ENGINE_HANDLERS_PIPELINEMANAGER_HPP_

// Handles the pipeline commands: registering, fitting, checking, transforming,
// describing and deploying pipelines, removing them, saving, loading and
// copying them, and the project's data containers.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <string>

#include "engine/handlers/PipelineManagerParams.hpp"
#include "engine/pipelinecommands/PipelineCommands.hpp"

namespace engine {
namespace handlers {

/// Handles the pipeline commands: registering, fitting, checking,
/// transforming, describing and deploying pipelines, removing them,
/// saving, loading and copying them, and the project's data
/// containers. Each command parses its keys, calls one function of
/// pipelinecommands and replies; its commands follow the shape described at
/// DataFrameManager.
class PipelineManager {
 public:
  explicit PipelineManager(const PipelineManagerParams& _params);

  ~PipelineManager() = default;

  // Commands of the dispatch table.
  void add_pipeline(const std::string& _name, const Poco::JSON::Object& _cmd,
                    Poco::Net::StreamSocket* _socket);
  void copy_pipeline(const std::string& _name, const Poco::JSON::Object& _cmd,
                     Poco::Net::StreamSocket* _socket);
  void load_data_container(const std::string& _name,
                           Poco::Net::StreamSocket* _socket);
  void load_pipeline(const std::string& _name,
                     Poco::Net::StreamSocket* _socket);
  void save_data_container(const std::string& _name,
                           const Poco::JSON::Object& _cmd,
                           Poco::Net::StreamSocket* _socket);
  void save_pipeline(const std::string& _name,
                     Poco::Net::StreamSocket* _socket);
  void check(const std::string& _name, const Poco::JSON::Object& _cmd,
             Poco::Net::StreamSocket* _socket);
  void delete_pipeline(const std::string& _name, const Poco::JSON::Object& _cmd,
                       Poco::Net::StreamSocket* _socket);
  void deploy(const std::string& _name, const Poco::JSON::Object& _cmd,
              Poco::Net::StreamSocket* _socket);
  void column_importances(const std::string& _name,
                          const Poco::JSON::Object& _cmd,
                          Poco::Net::StreamSocket* _socket);
  void feature_correlations(const std::string& _name,
                            const Poco::JSON::Object& _cmd,
                            Poco::Net::StreamSocket* _socket);
  void feature_importances(const std::string& _name,
                           const Poco::JSON::Object& _cmd,
                           Poco::Net::StreamSocket* _socket);
  void fit(const std::string& _name, const Poco::JSON::Object& _cmd,
           Poco::Net::StreamSocket* _socket);
  void lift_curve(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void precision_recall_curve(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket);
  void refresh(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void refresh_all(Poco::Net::StreamSocket* _socket);
  void roc_curve(const std::string& _name, const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket);
  void to_sql(const std::string& _name, const Poco::JSON::Object& _cmd,
              Poco::Net::StreamSocket* _socket);
  void transform(const std::string& _name, const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket);

 private:
  /// "Success!" and one curve of the scores.
  void curve(const std::string& _name, const Poco::JSON::Object& _cmd,
             const std::string& _first, const std::string& _second,
             Poco::Net::StreamSocket* _socket) const;

  /// The data phase of a transform: answers the data commands that the
  /// client sends before the transform command, on the transform's private
  /// frames, and returns the transform command.
  Poco::JSON::Object receive_data(const commands::Frames& _private,
                                  Poco::Net::StreamSocket* _socket) const;

 private:
  PipelineManagerParams params_;

  pipelinecommands::PipelineStore store_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_PIPELINEMANAGER_HPP_
