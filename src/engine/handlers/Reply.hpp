#ifndef ENGINE_HANDLERS_REPLY_HPP_
#define ENGINE_HANDLERS_REPLY_HPP_

// The replies of the command handlers, one routine per kind of reply.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "logging/AbstractLogger.hpp"

namespace engine {
namespace handlers {

/// The replies of the command handlers, one routine per kind, so that the
/// wire form of each kind is written in one place. Every text is a
/// std::string from end to end: a reply is never cut at a NUL byte.
/// (Arrow streams go out through ArrowHandler::send_table, errors through
/// the request handler.)
namespace reply {

/// "Success!": the command's change is committed.
void success(Poco::Net::StreamSocket* _socket);

/// "Success!", then the value.
void success(const std::string& _value, Poco::Net::StreamSocket* _socket);

/// "Success!", then the JSON text of the object.
void success(const Poco::JSON::Object& _obj, Poco::Net::StreamSocket* _socket);

/// "Success!", then the texts as a string column.
void success(const std::vector<std::string>& _texts,
             Poco::Net::StreamSocket* _socket);

/// "Success!", then the number as a float column of one row.
void success(const double _value, Poco::Net::StreamSocket* _socket);

/// "Success!", then the count as a 32-bit integer.
void success(const std::int32_t _count, Poco::Net::StreamSocket* _socket);

/// "Found!", then the value.
void found(const std::string& _value, Poco::Net::StreamSocket* _socket);

/// The warnings of a check as {"warnings_": [...]}, always sent, also when
/// there are none.
void warnings(const std::vector<std::string>& _warnings,
              Poco::Net::StreamSocket* _socket);

/// Each warning as a "log: " line, sent ahead of the command's reply.
void logs(const std::vector<std::string>& _warnings,
          Poco::Net::StreamSocket* _socket);

/// Each warning into the engine's log, which goes to the monitor, rather
/// than to the client: the warnings on unknown keys of a record, which must
/// not come between a command and the one reply a client waits for.
void to_log(const std::vector<std::string>& _warnings,
            const logging::AbstractLogger& _logger);

/// The text alone (answers that are a value without a status).
void text(const std::string& _text, Poco::Net::StreamSocket* _socket);

/// The JSON text of the object alone.
void json(const Poco::JSON::Object& _obj, Poco::Net::StreamSocket* _socket);

}  // namespace reply
}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_REPLY_HPP_
