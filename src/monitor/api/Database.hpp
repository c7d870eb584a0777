#ifndef MONITOR_API_DATABASE_HPP_
#define MONITOR_API_DATABASE_HPP_

// A handle on one of an engine's named database connections.

#include <cstdint>
#include <string>
#include <vector>

/// A handle on one of an engine's named database connections.
namespace monitor::api::database {

class Connection {
 public:
  Connection(std::string _conn_id, int _port)
      : conn_id_(std::move(_conn_id)), port_(_port) {}

  void port(int _port) { port_ = _port; }
  int port() const { return port_; }
  const std::string& get_conn_id() const { return conn_id_; }

 private:
  std::string conn_id_;
  int port_;
};

/// A handle on the connection, at the current engine port.
Connection new_connection(const std::string& _conn_id);

/// The column names of the table; a second reply that is not a JSON list of
/// strings gives what could be read (nothing when it is no JSON at all).
std::vector<std::string> get_colnames(const std::string& _table,
                                      const Connection& _conn);

/// One page of the table's rows, as the engine's JSON text.
std::string get_content(const std::string& _table, std::int64_t _draw,
                        std::int64_t _length, std::int64_t _start,
                        const Connection& _conn);

}  // namespace monitor::api::database

#endif  // MONITOR_API_DATABASE_HPP_
