// A handle on one of an engine's named database connections.

#include "monitor/api/Database.hpp"

#include <Poco/JSON/Array.h>

#include "monitor/api/commands/Records.hpp"
#include "monitor/api/communication/Conversation.hpp"

namespace monitor::api::database {

namespace json = commands::json;
using communication::converse;

// The port is read once, here. A later change of engine_port does not reach a Connection already
// made, which keeps its port until port(int) is called on it.
Connection new_connection(const std::string& _conn_id) {
  return Connection(_conn_id, communication::engine_port.load());
}

std::vector<std::string> get_colnames(const std::string& _table,
                                      const Connection& _conn) {
  return converse(_conn.port(), [&](Poco::Net::StreamSocket& _socket) {
    commands::DatabaseCommand cmd;
    cmd.conn_id_ = _conn.get_conn_id();
    cmd.name_ = _table;
    cmd.send(_socket);
    // The status string comes before the list and has to be read first. This check stands outside
    // the try below, so an exception from it is not turned into a short list of names.
    communication::expect(communication::recv_string(_socket), "Success!");
    const auto text = communication::recv_string(_socket);
    std::vector<std::string> names;
    try {
      const auto arr = json::as_array(json::parse(text), "colnames");
      for (std::size_t i = 0; i < arr->size(); ++i) {
        const auto elem = arr->get(static_cast<unsigned int>(i));
        // The first element that is no string ends the list: ["a", 1, "b"] gives only "a".
        if (!elem.isString()) break;
        names.push_back(elem.extract<std::string>());
      }
    } catch (const std::exception&) {
      // Not a JSON list: the names read so far are the answer.
      return names;
    }
    return names;
  });
}

std::string get_content(const std::string& _table, const std::int64_t _draw,
                        const std::int64_t _length, const std::int64_t _start,
                        const Connection& _conn) {
  return converse(_conn.port(), [&](Poco::Net::StreamSocket& _socket) {
    commands::GetContent cmd;
    cmd.conn_id_ = _conn.get_conn_id();
    cmd.draw_ = _draw;
    cmd.length_ = _length;
    cmd.name_ = _table;
    cmd.start_ = _start;
    // The record's type_ is set by hand here, while get_colnames sends its command with the type_
    // it was constructed with.
    cmd.type_ = "Database.get_content";
    cmd.send(_socket);
    communication::expect(communication::recv_string(_socket), "Success!");
    // The page is handed on unparsed, so text that is not valid JSON goes unnoticed here.
    return communication::recv_string(_socket);
  });
}

}  // namespace monitor::api::database
