// The replies of the command handlers, one routine per kind of reply.

#include "engine/handlers/Reply.hpp"

#include <Poco/JSON/Array.h>

#include "engine/communication/Sender.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace handlers {
namespace reply {

using communication::Sender;

// Turns results into the strings and columns a client reads from its socket. A reply with a status
// is sent as separate messages, the status first and then the payload, so a client must read them
// in that order. The overloads for objects and warnings build their JSON and pass it on to the
// plainer routines, and to_log alone takes no socket.
void success(Poco::Net::StreamSocket* _socket) {
  Sender::send_string("Success!", _socket);
}

void success(const std::string& _value, Poco::Net::StreamSocket* _socket) {
  Sender::send_string("Success!", _socket);
  Sender::send_string(_value, _socket);
}

void success(const Poco::JSON::Object& _obj, Poco::Net::StreamSocket* _socket) {
  // The object is turned into text before the first message goes out, so a failure there leaves no
  // lone "Success!" on the socket.
  success(jsonutils::JSON::stringify(_obj), _socket);
}

void success(const std::vector<std::string>& _texts,
             Poco::Net::StreamSocket* _socket) {
  Sender::send_string("Success!", _socket);
  Sender::send_categorical_column(_texts, _socket);
}

void success(const double _value, Poco::Net::StreamSocket* _socket) {
  Sender::send_string("Success!", _socket);
  Sender::send_doubles_as_column(&_value, 1, _socket);
}

// A std::size_t converts equally well to this overload and to the double one, so such a call is
// ambiguous and the caller must cast.
void success(const std::int32_t _count, Poco::Net::StreamSocket* _socket) {
  Sender::send_string("Success!", _socket);
  Sender::send<std::int32_t>(sizeof(_count), &_count, _socket);
}

void found(const std::string& _value, Poco::Net::StreamSocket* _socket) {
  Sender::send_string("Found!", _socket);
  Sender::send_string(_value, _socket);
}

void warnings(const std::vector<std::string>& _warnings,
              Poco::Net::StreamSocket* _socket) {
  Poco::JSON::Array arr;
  for (const auto& w : _warnings) {
    arr.add(w);
  }
  Poco::JSON::Object obj;
  obj.set("warnings_", arr);
  json(obj, _socket);
}

void logs(const std::vector<std::string>& _warnings,
          Poco::Net::StreamSocket* _socket) {
  for (const auto& w : _warnings) {
    // The prefix lets a reader tell these lines from the reply: {"a", "b"} goes out as "log: a"
    // and "log: b", and an empty list sends nothing.
    Sender::send_string("log: " + w, _socket);
  }
}

void to_log(const std::vector<std::string>& _warnings,
            const logging::AbstractLogger& _logger) {
  for (const auto& w : _warnings) {
    _logger.log(w);
  }
}

void text(const std::string& _text, Poco::Net::StreamSocket* _socket) {
  Sender::send_string(_text, _socket);
}

void json(const Poco::JSON::Object& _obj, Poco::Net::StreamSocket* _socket) {
  Sender::send_string(jsonutils::JSON::stringify(_obj), _socket);
}

}  // namespace reply
}  // namespace handlers
}  // namespace engine
