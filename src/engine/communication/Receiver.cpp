#include "engine/communication/Receiver.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <stdexcept>
#include <string>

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

Poco::JSON::Object Receiver::parse_cmd(const std::string& _str,
                                       const fct::Ref<const Logger>& _logger,
                                       Poco::Net::StreamSocket* _socket) {
  std::string peer = "an unknown peer";
  try {
    peer = _socket->peerAddress().toString();
  } catch (const std::exception&) {
    // The client has gone already; the command is still logged.
  }
  _logger->log("Command sent by " + peer + ":\n" + _str);
  return parse_cmd(_str);
}

Poco::JSON::Object Receiver::recv_cmd(const fct::Ref<const Logger>& _logger,
                                      Poco::Net::StreamSocket* _socket,
                                      const framing::Deadline* _deadline) {
  return parse_cmd(framing::recv_json_text(*_socket, _deadline), _logger,
                   _socket);
}

std::string Receiver::recv_second_string(Poco::Net::StreamSocket* _socket,
                                         const std::string& _what) {
  const auto before = _socket->getReceiveTimeout();
  _socket->setReceiveTimeout(Poco::Timespan(SECOND_STRING_TIMEOUT_SECONDS, 0));
  std::string str;
  try {
    str = framing::recv_string(*_socket);
  } catch (const std::exception& e) {
    _socket->setReceiveTimeout(before);
    if (std::string(e.what()) != "Timeout while attempting to receive data.") {
      throw;
    }
    throw std::runtime_error(
        "This command expects " + _what +
        " as a second string right after it, which did not arrive within " +
        std::to_string(SECOND_STRING_TIMEOUT_SECONDS) +
        " seconds. Send it at once after the command.");
  }
  _socket->setReceiveTimeout(before);
  return str;
}

Poco::JSON::Object Receiver::recv_second_cmd(
    const fct::Ref<const Logger>& _logger, Poco::Net::StreamSocket* _socket,
    const std::string& _what) {
  const auto before = _socket->getReceiveTimeout();
  const framing::Deadline deadline{
      std::chrono::seconds(SECOND_STRING_TIMEOUT_SECONDS)};
  std::string text;
  try {
    text = framing::recv_json_text(*_socket, &deadline);
  } catch (const std::exception& e) {
    _socket->setReceiveTimeout(before);
    if (std::string(e.what()) != "Timeout while attempting to receive data.") {
      throw;
    }
    throw std::runtime_error(
        _what +
        " expects its next command right after the first reply, "
        "which did not arrive within " +
        std::to_string(SECOND_STRING_TIMEOUT_SECONDS) +
        " seconds. Send it at once after that reply.");
  }
  _socket->setReceiveTimeout(before);
  return parse_cmd(text, _logger, _socket);
}

}  // namespace communication
}  // namespace engine
