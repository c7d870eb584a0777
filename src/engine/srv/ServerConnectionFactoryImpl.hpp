#ifndef ENGINE_SRV_SERVERCONNECTIONFACTORYIMPL_HPP_
#define ENGINE_SRV_SERVERCONNECTIONFACTORYIMPL_HPP_

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <atomic>

#include "engine/srv/RequestHandler.hpp"

namespace engine {
namespace srv {

/// Makes one RequestHandler per accepted connection.
class ServerConnectionFactoryImpl
    : public Poco::Net::TCPServerConnectionFactory {
 public:
  ServerConnectionFactoryImpl(
      const fct::Ref<handlers::DatabaseManager>& _database_manager,
      const fct::Ref<handlers::DataFrameManager>& _data_frame_manager,
      const fct::Ref<handlers::HyperoptManager>& _hyperopt_manager,
      const fct::Ref<const communication::Logger>& _logger,
      const config::Options& _options,
      const fct::Ref<handlers::PipelineManager>& _pipeline_manager,
      const fct::Ref<handlers::ProjectManager>& _project_manager,
      std::atomic<bool>* _shutdown)
      : database_manager_(_database_manager),
        data_frame_manager_(_data_frame_manager),
        hyperopt_manager_(_hyperopt_manager),
        logger_(_logger),
        options_(_options),
        pipeline_manager_(_pipeline_manager),
        project_manager_(_project_manager),
        shutdown_(_shutdown) {}

  ~ServerConnectionFactoryImpl() override = default;

  Poco::Net::TCPServerConnection* createConnection(
      const Poco::Net::StreamSocket& _socket) override {
    return new RequestHandler(_socket, database_manager_, data_frame_manager_,
                              hyperopt_manager_, logger_, pipeline_manager_,
                              options_, project_manager_, shutdown_);
  }

 private:
  fct::Ref<handlers::DatabaseManager> database_manager_;
  fct::Ref<handlers::DataFrameManager> data_frame_manager_;
  fct::Ref<handlers::HyperoptManager> hyperopt_manager_;
  fct::Ref<const communication::Logger> logger_;
  config::Options options_;
  fct::Ref<handlers::PipelineManager> pipeline_manager_;
  fct::Ref<handlers::ProjectManager> project_manager_;
  std::atomic<bool>* shutdown_;
};

}  // namespace srv
}  // namespace engine

#endif  // ENGINE_SRV_SERVERCONNECTIONFACTORYIMPL_HPP_
