#include "engine/communication/Receiver.hpp"

#include <Poco/JSON/Object.h>

#include "engine/communication/Logger.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace communication {

void Receiver::check_length(const std::int64_t _len, const std::int64_t _max,
                            const std::string& _what) {
  framing::check_length(_len, _max, _what);
}

std::string Receiver::recv_string(Poco::Net::StreamSocket* _socket) {
  return framing::recv_string(*_socket);
}

Poco::JSON::Object Receiver::parse_cmd(const std::string& _str) {
  const auto ptr = jsonutils::JSON::parse_object(_str);
  if (!ptr) {
    throw std::runtime_error("The command is not a proper JSON object.");
  }
  return *ptr;
}

Poco::JSON::Object Receiver::recv_cmd(const fct::Ref<const Logger>& _logger,
                                      Poco::Net::StreamSocket* _socket,
                                      const framing::Deadline* _deadline) {
  const auto str = framing::recv_json_text(*_socket, _deadline);
  _logger->log_in_background("Command sent by " +
                             _socket->peerAddress().toString() + ":\n" + str);
  return parse_cmd(str);
}

}  // namespace communication
}  // namespace engine
