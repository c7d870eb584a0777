/*
 * Hands a new connection what it needs to serve requests: Poco's TCP server calls the factory for
 * an accepted socket, and the factory passes on the handlers, logger, options and stop flag it was
 * built with. The server owns the returned object and deletes it.
 */
#ifndef ENGINE_SRV_SERVERCONNECTIONFACTORYIMPL_HPP_
#define ENGINE_SRV_SERVERCONNECTIONFACTORYIMPL_HPP_

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <atomic>

#include "engine/srv/Handlers.hpp"
#include "engine/srv/RequestHandler.hpp"

namespace engine {
namespace srv {

/// Makes one RequestHandler per accepted connection.
class ServerConnectionFactoryImpl
    : public Poco::Net::TCPServerConnectionFactory {
 public:
  ServerConnectionFactoryImpl(
      const Handlers& _handlers,
      const fct::Ref<const communication::Logger>& _logger,
      const config::Options& _options, std::atomic<bool>* _shutdown)
      : handlers_(_handlers),
        logger_(_logger),
        options_(_options),
        shutdown_(_shutdown) {}

  ~ServerConnectionFactoryImpl() override = default;

  Poco::Net::TCPServerConnection* createConnection(
      const Poco::Net::StreamSocket& _socket) override {
    return new RequestHandler(_socket, handlers_, logger_, options_, shutdown_);
  }

 private:
  Handlers handlers_;
  fct::Ref<const communication::Logger> logger_;
  config::Options options_;
  // Not owned; it must outlive the factory and the connections that receive it.
  std::atomic<bool>* shutdown_;
};

}  // namespace srv
}  // namespace engine

#endif  // ENGINE_SRV_SERVERCONNECTIONFACTORYIMPL_HPP_
