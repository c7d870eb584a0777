#ifndef ENGINE_SRV_REQUESTHANDLER_HPP_
#define ENGINE_SRV_REQUESTHANDLER_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>

#include <atomic>
#include <string>

#include "engine/communication/Logger.hpp"
#include "engine/config/Options.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DatabaseManager.hpp"
#include "engine/handlers/HyperoptManager.hpp"
#include "engine/handlers/PipelineManager.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace srv {

/// Serves one connection: refuses peers other than 127.0.0.1, reads one
/// JSON command and calls its handler. Every error is logged with "Error: "
/// and its text is sent to the client.
class RequestHandler : public Poco::Net::TCPServerConnection {
 public:
  RequestHandler(
      const Poco::Net::StreamSocket& _socket,
      const fct::Ref<handlers::DatabaseManager>& _database_manager,
      const fct::Ref<handlers::DataFrameManager>& _data_frame_manager,
      const fct::Ref<handlers::HyperoptManager>& _hyperopt_manager,
      const fct::Ref<const communication::Logger>& _logger,
      const fct::Ref<handlers::PipelineManager>& _pipeline_manager,
      const config::Options& _options,
      const fct::Ref<handlers::ProjectManager>& _project_manager,
      std::atomic<bool>* _shutdown)
      : Poco::Net::TCPServerConnection(_socket),
        database_manager_(_database_manager),
        data_frame_manager_(_data_frame_manager),
        hyperopt_manager_(_hyperopt_manager),
        logger_(_logger),
        pipeline_manager_(_pipeline_manager),
        options_(_options),
        project_manager_(_project_manager),
        shutdown_(_shutdown) {}

  ~RequestHandler() override = default;

  void run() override;

  /// The number of command names the handler knows.
  static std::size_t num_commands();

 private:
  /// Calls the handler of the command; throws "Unknown command: '...'".
  void dispatch(const std::string& _type, const std::string& _name,
                const Poco::JSON::Object& _cmd,
                Poco::Net::StreamSocket* _socket);

 private:
  fct::Ref<handlers::DatabaseManager> database_manager_;
  fct::Ref<handlers::DataFrameManager> data_frame_manager_;

  /// The factory's own Ref (the factory outlives every handler).
  const fct::Ref<handlers::HyperoptManager>& hyperopt_manager_;

  fct::Ref<const communication::Logger> logger_;
  fct::Ref<handlers::PipelineManager> pipeline_manager_;
  config::Options options_;
  fct::Ref<handlers::ProjectManager> project_manager_;
  std::atomic<bool>* shutdown_;
};

}  // namespace srv
}  // namespace engine

#endif  // ENGINE_SRV_REQUESTHANDLER_HPP_
