// One connection to an engine (or any server speaking the framing) on
// 127.0.0.1.

#include "support/EngineClient.hpp"

#include <Poco/JSON/Stringifier.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketImpl.h>

#include <sstream>

#include "support/Framing.hpp"

namespace kelto::test {

Connection::Connection(int _port)
    : socket_(Poco::Net::SocketAddress("127.0.0.1",
                                       static_cast<Poco::UInt16>(_port))) {
  socket_.setReceiveTimeout(Poco::Timespan(60, 0));
}

Connection::Connection(int _port, const std::string& _local_host) {
  // Binding has to come before connecting, as the local address is fixed by then. Port 0 leaves
  // the choice of the local port to the system.
  socket_.impl()->bind(Poco::Net::SocketAddress(_local_host, 0));
  socket_.connect(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_port)));
  socket_.setReceiveTimeout(Poco::Timespan(60, 0));
}

void Connection::send_string(const std::string& _str) {
  // The full qualification is needed: inside the class, the plain name would find this member and
  // hide the free function.
  kelto::test::send_string(socket_, _str);
}

std::string Connection::recv_string() {
  return kelto::test::recv_string(socket_);
}

std::optional<std::string> Connection::try_recv_string() {
  return kelto::test::try_recv_string(socket_);
}

std::string Connection::recv_reply(std::vector<std::string>* _logs) {
  return kelto::test::recv_reply(socket_, _logs);
}

std::vector<std::string> Connection::recv_all() {
  std::vector<std::string> all;
  // The loop tests whether there is a string, not whether it has content, so an empty string is
  // kept and does not end it.
  while (auto str = try_recv_string()) {
    all.push_back(std::move(*str));
  }
  return all;
}

void Connection::send_command(const Poco::JSON::Object& _cmd) {
  send_string(to_json(_cmd));
}

Poco::JSON::Object::Ptr make_cmd(const std::string& _type,
                                 const std::string& _name,
                                 Poco::JSON::Object::Ptr _extra) {
  Poco::JSON::Object::Ptr cmd(new Poco::JSON::Object());
  cmd->set("type_", _type);
  cmd->set("name_", _name);
  if (_extra) {
    // These fields are set last, so a "type_" or "name_" in _extra replaces the one from the
    // arguments.
    for (const auto& [key, value] : *_extra) {
      cmd->set(key, value);
    }
  }
  return cmd;
}

Poco::JSON::Object::Ptr with_frames(
    Poco::JSON::Object::Ptr _cmd, const std::string& _population,
    const std::vector<std::string>& _peripheral) {
  const auto frame = [](const std::string& _name) {
    Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
    obj->set("type_", "DataFrame");
    obj->set("name_", _name);
    return obj;
  };
  Poco::JSON::Array::Ptr peripherals(new Poco::JSON::Array());
  for (const auto& name : _peripheral) {
    peripherals->add(frame(name));
  }
  // The caller's object is changed in place and the same pointer is returned; frames set earlier
  // under these keys are replaced.
  _cmd->set("population_df_", frame(_population));
  _cmd->set("peripheral_dfs_", peripherals);
  return _cmd;
}

std::string to_json(const Poco::JSON::Object& _obj) {
  std::ostringstream out;
  // Indent 0 makes Poco write everything on one line.
  Poco::JSON::Stringifier::stringify(_obj, out, 0, -1);
  return out.str();
}

std::string request(int _port, const Poco::JSON::Object& _cmd) {
  Connection conn(_port);
  conn.send_command(_cmd);
  // Only the first reply is read; the connection closes when conn goes out of scope, and later
  // strings are lost.
  return conn.recv_reply();
}

std::vector<std::string> request_all(int _port,
                                     const Poco::JSON::Object& _cmd) {
  Connection conn(_port);
  conn.send_command(_cmd);
  return conn.recv_all();
}

Poco::JSON::Array::Ptr array(const std::vector<std::string>& _values) {
  Poco::JSON::Array::Ptr arr = new Poco::JSON::Array();
  for (const auto& v : _values) {
    arr->add(v);
  }
  return arr;
}

int free_port() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  // The port must be read while the socket is still open. Once it is closed, another process may
  // take the port before the caller uses it, so a caller has to be ready to try again.
  const int port = socket.address().port();
  socket.close();
  return port;
}

}  // namespace kelto::test
