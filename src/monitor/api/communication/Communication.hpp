#ifndef MONITOR_API_COMMUNICATION_COMMUNICATION_HPP_
#define MONITOR_API_COMMUNICATION_COMMUNICATION_HPP_

#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framing/Framing.hpp"

/// The monitor's side of the engine's socket framing (the shared framing
/// library): strings, float matrices and categorical matrices, progress
/// lines and connections.
/// Every failure is thrown as std::runtime_error carrying the underlying
/// network or I/O message.
namespace monitor::api::communication {

/// Port of the engine that handles talk to when no port is given.
extern std::atomic<int> EnginePort;

/// Port of the monitor's own TCP command server.
extern std::atomic<int> TCPPort;

/// The largest string frame we accept (1 GiB).
constexpr std::int64_t kMaxStringLength = framing::MAX_STRING_LENGTH;

/// Receives one progress line ("log: ...").
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(const std::string& msg) const = 0;
};

/// A matrix of doubles as it travels on the wire, row by row.
struct Array {
  std::vector<double> data;
  std::int32_t ncols = 0;
  std::int32_t nrows = 0;

  void Set(std::int32_t row, std::int32_t col, double value) {
    data.at(static_cast<std::size_t>(row) * ncols + col) = value;
  }
  double Get(std::int32_t row, std::int32_t col) const {
    return data.at(static_cast<std::size_t>(row) * ncols + col);
  }

  /// {"data_":[...],"ncols_":n,"nrows_":m}; throws on NaN or infinity.
  std::string MarshalJSON() const;
};

/// nrows x ncols zeros.
Array NewArray(std::int32_t nrows, std::int32_t ncols);

/// A matrix of strings, referred to (not owned), row by row.
struct CategoricalArray {
  std::vector<const std::string*> data;
  std::int32_t ncols = 0;
  std::int32_t nrows = 0;

  void Set(std::int32_t row, std::int32_t col, const std::string* value) {
    data.at(static_cast<std::size_t>(row) * ncols + col) = value;
  }
};

CategoricalArray NewCategoricalArray(std::int32_t nrows, std::int32_t ncols);

/// No port: EnginePort; one port: that port; more: an error.
int InferEnginePort(const std::vector<int>& ports);

/// Dials 127.0.0.1:port at most five times, one second apart.
Poco::Net::StreamSocket CreateConnectionToEngine(int port);

void SendString(Poco::Net::StreamSocket& socket, const std::string& str);

std::string RecvString(Poco::Net::StreamSocket& socket);

/// One command text; a bad length prefix is refused with
/// framing::LENGTH_PREFIX_RULE.
std::string RecvJSONText(Poco::Net::StreamSocket& socket);

void SendArray(Poco::Net::StreamSocket& socket, const Array& array);

Array RecvArray(Poco::Net::StreamSocket& socket);

void SendCategoricalArray(Poco::Net::StreamSocket& socket,
                          const CategoricalArray& array);

/// Reads strings, handing every "log: " line to the logger (or dropping it
/// when there is none), until the first other string, which it returns.
std::string Log(Poco::Net::StreamSocket& socket, const Logger* logger);

/// Writes all bytes or throws.
void SendBytes(Poco::Net::StreamSocket& socket, const char* data,
               std::size_t size);

/// Reads exactly `size` bytes or throws.
void RecvBytes(Poco::Net::StreamSocket& socket, char* data, std::size_t size);

}  // namespace monitor::api::communication

#endif  // MONITOR_API_COMMUNICATION_COMMUNICATION_HPP_
