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

namespace {

/// Gives the socket its own receive time-out back, however the read with a
/// deadline ended (a deadline leaves what was left of it on the socket).
class RestoreReceiveTimeout {
 public:
  explicit RestoreReceiveTimeout(Poco::Net::StreamSocket* _socket)
      : socket_(_socket), before_(_socket->getReceiveTimeout()) {}
  RestoreReceiveTimeout(const RestoreReceiveTimeout&) = delete;
  RestoreReceiveTimeout& operator=(const RestoreReceiveTimeout&) = delete;
  ~RestoreReceiveTimeout() {
    try {
      socket_->setReceiveTimeout(before_);
    } catch (...) {
      // A connection that has gone has no time-out to restore.
    }
  }

 private:
  Poco::Net::StreamSocket* socket_;
  Poco::Timespan before_;
};

}  // namespace

framing::Deadline Receiver::frame_deadline() {
  return framing::Deadline(std::chrono::seconds(FRAME_TIMEOUT_SECONDS));
}

std::string Receiver::recv_second_string(Poco::Net::StreamSocket* _socket,
                                         const std::string& _what) {
  const RestoreReceiveTimeout restore(_socket);
  try {
    return framing::recv_string(*_socket, frame_deadline());
  } catch (const framing::TimeoutError&) {
    throw std::runtime_error(
        "This command expects " + _what +
        " as a second string right after it, which did not arrive within " +
        std::to_string(SECOND_STRING_TIMEOUT_SECONDS) +
        " seconds. Send it at once after the command.");
  }
}

namespace {

/// The text of a command that must come within a frame's deadline; _late is
/// the error's message when it does not.
std::string recv_cmd_text_within(Poco::Net::StreamSocket* _socket,
                                 const framing::Deadline& _deadline,
                                 const std::string& _late) {
  const RestoreReceiveTimeout restore(_socket);
  try {
    return framing::recv_json_text(*_socket, &_deadline);
  } catch (const framing::TimeoutError&) {
    throw std::runtime_error(_late);
  }
}

}  // namespace

Poco::JSON::Object Receiver::recv_second_cmd(
    const fct::Ref<const Logger>& _logger, Poco::Net::StreamSocket* _socket,
    const std::string& _what) {
  const auto text = recv_cmd_text_within(
      _socket, frame_deadline(),
      _what +
          " expects its next command right after the first reply, "
          "which did not arrive within " +
          std::to_string(SECOND_STRING_TIMEOUT_SECONDS) +
          " seconds. Send it at once after that reply.");
  return parse_cmd(text, _logger, _socket);
}

Poco::JSON::Object Receiver::recv_next_cmd(
    const fct::Ref<const Logger>& _logger, Poco::Net::StreamSocket* _socket,
    const std::string& _what) {
  const auto text = recv_cmd_text_within(
      _socket, frame_deadline(),
      "The next command of " + _what + " did not arrive within " +
          std::to_string(FRAME_TIMEOUT_SECONDS) +
          " seconds. Send the commands of a transfer one right after the "
          "other; nothing was changed.");
  return parse_cmd(text, _logger, _socket);
}

}  // namespace communication
}  // namespace engine
