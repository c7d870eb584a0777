#include "engine/communication/SocketLogger.hpp"

#include <poll.h>

#include <stdexcept>

#include "engine/communication/Sender.hpp"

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
  try {
    Sender::send_string("log: " + _msg, socket_);
  } catch (const std::exception&) {
    throw std::runtime_error(INTERRUPTED);
  }
}

}  // namespace communication
}  // namespace engine
