// Reads strings, number arrays and the JSON command from a client's socket (the
// counterpart of Sender), in the shared framing.

#include "engine/communication/Receiver.hpp"

#include <Poco/JSON/Object.h>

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

framing::SilenceLimit Receiver::limit_silence(
    Poco::Net::StreamSocket* _socket) {
  return framing::SilenceLimit(*_socket,
                               std::chrono::seconds(FRAME_TIMEOUT_SECONDS));
}

namespace {

/// What the engine tells a client that stopped in the middle of a command;
/// _stopped says what did not come.
std::string gave_up(const std::string& _stopped) {
  return _stopped + " within " +
         std::to_string(Receiver::FRAME_TIMEOUT_SECONDS) +
         " seconds: the engine gives up on a client that sends nothing for " +
         std::to_string(Receiver::FRAME_TIMEOUT_SECONDS) +
         " seconds; nothing was changed. A client may send at any pace, but "
         "without such a pause; send the command again.";
}

/// The text of a command received under the limit of silence; _late is
/// the error's message when the client falls silent.
std::string recv_cmd_text(Poco::Net::StreamSocket* _socket,
                          const std::string& _late) {
  const auto silence = Receiver::limit_silence(_socket);
  try {
    return framing::recv_json_text(*_socket);
  } catch (const framing::TimeoutError&) {
    throw std::runtime_error(_late);
  }
}

}  // namespace

std::string Receiver::recv_second_string(Poco::Net::StreamSocket* _socket,
                                         const std::string& _what) {
  const auto silence = limit_silence(_socket);
  try {
    return framing::recv_string(*_socket);
  } catch (const framing::TimeoutError&) {
    throw std::runtime_error(
        gave_up("This command expects " + _what +
                " as a second string right after it, which did not arrive"));
  }
}

Poco::JSON::Object Receiver::recv_second_cmd(
    const fct::Ref<const Logger>& _logger, Poco::Net::StreamSocket* _socket,
    const std::string& _what) {
  const auto text = recv_cmd_text(
      _socket,
      gave_up(_what + " expects its next command right after the first "
                      "reply, which did not arrive"));
  return parse_cmd(text, _logger, _socket);
}

Poco::JSON::Object Receiver::recv_next_cmd(
    const fct::Ref<const Logger>& _logger, Poco::Net::StreamSocket* _socket,
    const std::string& _what) {
  const auto text = recv_cmd_text(
      _socket, gave_up("The next command of " + _what + " did not arrive"));
  return parse_cmd(text, _logger, _socket);
}

}  // namespace communication
}  // namespace engine
