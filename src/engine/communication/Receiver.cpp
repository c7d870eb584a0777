#include "engine/communication/Receiver.hpp"

#include <Poco/JSON/Parser.h>

#include "engine/communication/Logger.hpp"

namespace engine {
namespace communication {

void Receiver::read_all(char* _data, std::uint64_t _nbytes,
                        Poco::Net::StreamSocket* _socket) {
  while (_nbytes > 0) {
    const int got = _socket->receiveBytes(_data, static_cast<int>(_nbytes));
    if (got <= 0) {
      throw std::runtime_error("Broken pipe while attempting to receive data.");
    }
    _data += got;
    _nbytes -= static_cast<std::uint64_t>(got);
  }
}

void Receiver::check_length(const std::int64_t _len, const std::int64_t _max,
                            const std::string& _what) {
  if (_len < 0 || _len > _max) {
    throw std::runtime_error("Refused to receive " + _what + " of " +
                             std::to_string(_len) +
                             " bytes: the length must lie between 0 and " +
                             std::to_string(_max) + ".");
  }
}

std::string Receiver::recv_string(Poco::Net::StreamSocket* _socket) {
  std::int32_t len = 0;
  recv<std::int32_t>(sizeof(len), _socket, &len);
  check_length(len, MAX_STRING_LENGTH, "a string");
  std::string str(static_cast<std::size_t>(len), '\0');
  recv<char>(str.size(), _socket, str.data());
  return str;
}

Poco::JSON::Object Receiver::parse_cmd(const std::string& _str) {
  Poco::JSON::Parser parser;
  const auto parsed = parser.parse(_str);
  const auto ptr = parsed.extract<Poco::JSON::Object::Ptr>();
  if (!ptr) {
    throw std::runtime_error("The command is not a proper JSON object.");
  }
  return *ptr;
}

Poco::JSON::Object Receiver::recv_cmd(const fct::Ref<const Logger>& _logger,
                                      Poco::Net::StreamSocket* _socket) {
  const auto str = recv_string(_socket);
  _logger->log("Command sent by " + _socket->peerAddress().toString() + ":\n" +
               str);
  return parse_cmd(str);
}

}  // namespace communication
}  // namespace engine
