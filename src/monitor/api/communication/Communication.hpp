// The monitor's side of the engine's socket framing and its connections.
#ifndef MONITOR_API_COMMUNICATION_COMMUNICATION_HPP_
#define MONITOR_API_COMMUNICATION_COMMUNICATION_HPP_

#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framing/Framing.hpp"

/// The monitor's side of the engine's socket framing (the shared framing
/// library): strings, float matrices and categorical matrices, progress
/// lines and connections.
/// Every failure is thrown as std::runtime_error carrying the underlying
/// network or I/O message.
namespace monitor::api::communication {

/// Port of the engine that handles talk to when no port is given.
extern std::atomic<int> engine_port;

/// Port of the monitor's own TCP command server.
extern std::atomic<int> tcp_port;

/// The largest string frame we accept (1 GiB).
constexpr std::int64_t MAX_STRING_LENGTH = framing::MAX_STRING_LENGTH;

/// Receives one progress line ("log: ...").
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(const std::string& _msg) const = 0;
};

/// A matrix of doubles as it travels on the wire, row by row.
struct Array {
  std::vector<double> data_;
  std::int32_t ncols_ = 0;
  std::int32_t nrows_ = 0;

  void set(std::int32_t _row, std::int32_t _col, double _value) {
    data_.at(static_cast<std::size_t>(_row) * ncols_ + _col) = _value;
  }
  double get(std::int32_t _row, std::int32_t _col) const {
    return data_.at(static_cast<std::size_t>(_row) * ncols_ + _col);
  }

  /// {"data_":[...],"ncols_":n,"nrows_":m}; throws on NaN or infinity.
  std::string marshal_json() const;
};

/// nrows x ncols zeros.
Array new_array(std::int32_t _nrows, std::int32_t _ncols);

/// A matrix of strings, referred to (not owned), row by row.
struct CategoricalArray {
  std::vector<const std::string*> data_;
  std::int32_t ncols_ = 0;
  std::int32_t nrows_ = 0;

  void set(std::int32_t _row, std::int32_t _col, const std::string* _value) {
    data_.at(static_cast<std::size_t>(_row) * ncols_ + _col) = _value;
  }
};

CategoricalArray new_categorical_array(std::int32_t _nrows,
                                       std::int32_t _ncols);

/// No port: engine_port; one port: that port; more: an error.
int infer_engine_port(const std::vector<int>& _ports);

/// Dials 127.0.0.1:port at most five times, one second apart.
Poco::Net::StreamSocket create_connection_to_engine(int _port);

void send_string(Poco::Net::StreamSocket& _socket, std::string_view _str);

std::string recv_string(Poco::Net::StreamSocket& _socket);

/// One command text; a bad length prefix is refused with
/// framing::LENGTH_PREFIX_RULE.
std::string recv_json_text(Poco::Net::StreamSocket& _socket,
                           const framing::Deadline* _deadline = nullptr);

void send_array(Poco::Net::StreamSocket& _socket, const Array& _array);

Array recv_array(Poco::Net::StreamSocket& _socket);

void send_categorical_array(Poco::Net::StreamSocket& _socket,
                            const CategoricalArray& _array);

/// Reads strings, handing every "log: " line to the logger (or dropping it
/// when there is none), until the first other string, which it returns.
std::string log(Poco::Net::StreamSocket& _socket, const Logger* _logger);

/// Closes the socket. A socket that cannot be closed (the peer reset it)
/// is of no further use: the failure is written to the process log.
void close_socket(Poco::Net::StreamSocket& _socket);

/// Writes all bytes or throws.
void send_bytes(Poco::Net::StreamSocket& _socket, const char* _data,
                std::size_t _size);

/// Reads exactly `_size` bytes or throws.
void recv_bytes(Poco::Net::StreamSocket& _socket, char* _data,
                std::size_t _size);

}  // namespace monitor::api::communication

#endif  // MONITOR_API_COMMUNICATION_COMMUNICATION_HPP_
