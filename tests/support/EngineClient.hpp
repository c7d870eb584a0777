#ifndef KELTO_TEST_SUPPORT_ENGINECLIENT_HPP_
#define KELTO_TEST_SUPPORT_ENGINECLIENT_HPP_

// One connection to an engine (or any server speaking the framing) on
// 127.0.0.1.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <optional>
#include <string>
#include <vector>

namespace kelto::test {

/// One connection to an engine (or any server speaking the framing) on
/// 127.0.0.1. Receive time-out: 60 s, so that a test never hangs forever.
class Connection {
 public:
  explicit Connection(int _port);

  /// Connects from a given local address (e.g. "127.0.0.2").
  Connection(int _port, const std::string& _local_host);

  void send_string(const std::string& _str);
  std::string recv_string();

  /// A string, or nothing when the engine closed the connection.
  std::optional<std::string> try_recv_string();

  /// Reads strings until one does not begin with "log: ".
  std::string recv_reply(std::vector<std::string>* _logs = nullptr);

  /// Every string until the engine closes the connection.
  std::vector<std::string> recv_all();

  /// Sends the command as one JSON string.
  void send_command(const Poco::JSON::Object& _cmd);

  Poco::Net::StreamSocket& socket() { return socket_; }

 private:
  Poco::Net::StreamSocket socket_;
};

/// A JSON array of the strings, as commands carry lists of names.
Poco::JSON::Array::Ptr array(const std::vector<std::string>& _values);

/// {"type_": _type, "name_": _name} plus the fields of _extra.
Poco::JSON::Object::Ptr make_cmd(const std::string& _type,
                                 const std::string& _name,
                                 Poco::JSON::Object::Ptr _extra = nullptr);

/// _cmd naming the frame _population and the frames _peripheral (the keys
/// "population_df_" and "peripheral_dfs_" of fit, transform and score).
Poco::JSON::Object::Ptr with_frames(
    Poco::JSON::Object::Ptr _cmd, const std::string& _population,
    const std::vector<std::string>& _peripheral);

/// Compact JSON text of an object.
std::string to_json(const Poco::JSON::Object& _obj);

/// Sends one command on a new connection and returns the first reply that
/// is not a progress line.
std::string request(int _port, const Poco::JSON::Object& _cmd);

/// Sends one command on a new connection and returns every string the
/// engine sends before it closes the connection.
std::vector<std::string> request_all(int _port, const Poco::JSON::Object& _cmd);

/// A free TCP port on 127.0.0.1 (the OS picks one; it is released again).
int free_port();

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_ENGINECLIENT_HPP_
