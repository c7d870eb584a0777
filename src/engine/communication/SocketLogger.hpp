#ifndef ENGINE_COMMUNICATION_SOCKETLOGGER_HPP_
#define ENGINE_COMMUNICATION_SOCKETLOGGER_HPP_

// A logger that sends progress lines to the client over its socket.

#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <string>

#include "engine/communication/Logger.hpp"
#include "logging/AbstractLogger.hpp"

namespace engine {
namespace communication {

/// Sends progress lines ("log: " + message) to the client of a command and,
/// unless silent, logs them through the engine's logger as well. Once the
/// client has closed its connection, log throws INTERRUPTED: the learners
/// and predictors stop at their next progress line, and the command ends
/// without storing anything. A line that its client does not take within
/// a frame's deadline (Receiver::FRAME_TIMEOUT_SECONDS) ends the command
/// the same way and closes the connection: a command that holds a lock
/// holds it no longer for a client that stops reading.
class SocketLogger : public logging::AbstractLogger {
 public:
  /// What a command that its client left ends with.
  static constexpr const char* INTERRUPTED = "Interrupted.";

  /// Whether the peer has closed the connection (or it has failed).
  static bool client_gone(const Poco::Net::StreamSocket& _socket);

  SocketLogger(const std::shared_ptr<const Logger>& _logger, const bool _silent,
               Poco::Net::StreamSocket* _socket)
      : logger_(_logger), silent_(_silent), socket_(_socket) {}

  ~SocketLogger() override = default;

  void log(const std::string& _msg) const override;

 private:
  std::shared_ptr<const Logger> logger_;

  bool silent_;

  /// Not owned; valid for the life of the command.
  Poco::Net::StreamSocket* socket_;
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_SOCKETLOGGER_HPP_
