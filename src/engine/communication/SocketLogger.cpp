#include "engine/communication/SocketLogger.hpp"

#include "engine/communication/Sender.hpp"

namespace engine {
namespace communication {

void SocketLogger::log(const std::string& _msg) const {
  if (!silent_ && logger_) {
    logger_->log(_msg);
  }
  Sender::send_string("log: " + _msg, socket_);
}

}  // namespace communication
}  // namespace engine
