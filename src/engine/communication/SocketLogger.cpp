// A logger that sends progress lines to the client over its socket.

#include "engine/communication/SocketLogger.hpp"

#include <poll.h>

#include <chrono>
#include <stdexcept>

#include "engine/communication/Receiver.hpp"
#include "framing/DeadlineSend.hpp"

namespace engine {
namespace communication {

bool SocketLogger::client_gone(const Poco::Net::StreamSocket& _socket) {
  pollfd fd{};
  fd.fd = _socket.impl()->sockfd();
  fd.events = POLLRDHUP;
  if (fd.fd < 0) {
    return true;
  }
  if (::poll(&fd, 1, 0) <= 0) {
    return false;
  }
  return (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SocketLogger::log(const std::string& _msg) const {
  // A client that has closed its connection no longer waits for this
  // command: every progress line is a point where the work stops. Sending
  // alone would notice only at the second line after the close.
  if (client_gone(*socket_)) {
    throw std::runtime_error(INTERRUPTED);
  }
  if (!silent_ && logger_) {
    logger_->log(_msg);
  }
  // Sent while the command may hold a lock of the engine: a client that
  // stops reading ends the command within a frame's deadline, whatever the
  // socket's own send time-out lets each call wait.
  try {
    framing::send_string_within(
        *socket_, "log: " + _msg,
        std::chrono::seconds(Receiver::FRAME_TIMEOUT_SECONDS));
  } catch (const std::exception&) {
    // What was sent of the line may end in its middle: nothing more must
    // follow it on this connection.
    try {
      socket_->shutdown();
    } catch (...) {
      // A connection that has gone needs no shutdown.
    }
    throw std::runtime_error(INTERRUPTED);
  }
}

}  // namespace communication
}  // namespace engine
