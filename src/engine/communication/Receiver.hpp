#ifndef ENGINE_COMMUNICATION_RECEIVER_HPP_
#define ENGINE_COMMUNICATION_RECEIVER_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/communication/Sender.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace communication {

class Logger;

/// Reads strings, number arrays and the JSON command from a client's
/// socket (the counterpart of Sender).
class Receiver {
 public:
  static constexpr std::size_t BUFFER_SIZE = 4096;

  /// The longest string the engine accepts from a socket (1 GiB).
  static constexpr std::int64_t MAX_STRING_LENGTH = std::int64_t(1) << 30;

  /// Reads exactly _nbytes bytes (a number of bytes, not of elements) into
  /// _target, converting each element from big-endian order.
  template <class T>
  static void recv(const std::uint64_t _nbytes,
                   Poco::Net::StreamSocket* _socket, T* _target) {
    static_assert(std::is_arithmetic_v<T>, "recv needs numbers or chars");
    auto* dst = reinterpret_cast<char*>(_target);
    for (std::uint64_t pos = 0; pos < _nbytes; pos += BUFFER_SIZE) {
      const auto piece = std::min<std::uint64_t>(BUFFER_SIZE, _nbytes - pos);
      read_all(dst + pos, piece, _socket);
    }
    Sender::to_big_endian<sizeof(T)>(dst, _nbytes);
  }

  /// One string: a 32-bit length, then that many bytes. A negative length
  /// or one above MAX_STRING_LENGTH is refused before anything is allocated.
  static std::string recv_string(Poco::Net::StreamSocket* _socket);

  /// Receives one command, logs it and parses it as a JSON object.
  static Poco::JSON::Object recv_cmd(const fct::Ref<const Logger>& _logger,
                                     Poco::Net::StreamSocket* _socket);

  /// Parses a command text; it must be a JSON object.
  static Poco::JSON::Object parse_cmd(const std::string& _str);

  /// Fails unless 0 <= _len <= _max, naming what was announced.
  static void check_length(const std::int64_t _len, const std::int64_t _max,
                           const std::string& _what);

 private:
  /// Repeats the socket's receive until all bytes have arrived.
  static void read_all(char* _data, std::uint64_t _nbytes,
                       Poco::Net::StreamSocket* _socket);
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_RECEIVER_HPP_
