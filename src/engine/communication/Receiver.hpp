#ifndef ENGINE_COMMUNICATION_RECEIVER_HPP_
#define ENGINE_COMMUNICATION_RECEIVER_HPP_

// Reads strings, number arrays and the JSON command from a client's socket (the
// counterpart of Sender), in the shared framing.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/communication/Sender.hpp"
#include "framing/Framing.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace communication {

class Logger;

/// Reads strings, number arrays and the JSON command from a client's
/// socket (the counterpart of Sender), in the shared framing.
class Receiver {
 public:
  static constexpr std::size_t BUFFER_SIZE = framing::CHUNK_SIZE;

  /// The longest string the engine accepts from a socket (1 GiB).
  static constexpr std::int64_t MAX_STRING_LENGTH = framing::MAX_STRING_LENGTH;

  /// Reads exactly _nbytes bytes (a number of bytes, not of elements) into
  /// _target, converting each element from big-endian order.
  template <class T>
  static void recv(const std::uint64_t _nbytes,
                   Poco::Net::StreamSocket* _socket, T* _target) {
    framing::recv_numbers<T>(*_socket, _target, _nbytes);
  }

  /// One string: a 32-bit length, then that many bytes. A negative length
  /// or one above MAX_STRING_LENGTH is refused before anything is allocated.
  static std::string recv_string(Poco::Net::StreamSocket* _socket);

  /// Receives one command, logs it and parses it as a JSON object. A bad
  /// length prefix is refused with framing::LENGTH_PREFIX_RULE. With a
  /// deadline the whole command must have arrived by then.
  static Poco::JSON::Object recv_cmd(
      const fct::Ref<const Logger>& _logger, Poco::Net::StreamSocket* _socket,
      const framing::Deadline* _deadline = nullptr);

  /// Parses a command text; it must be a JSON object.
  static Poco::JSON::Object parse_cmd(const std::string& _str);

  /// Logs a command text that arrived on _socket, then parses it.
  static Poco::JSON::Object parse_cmd(const std::string& _str,
                                      const fct::Ref<const Logger>& _logger,
                                      Poco::Net::StreamSocket* _socket);

  /// How long a client may stay silent while the engine waits for a later
  /// frame of a command: a second string, the next command of a transfer,
  /// an Arrow stream. A frame may take as long as the client's link needs
  /// (a large one from a remote client takes minutes); a client that sends
  /// no byte for this long is given up on, so that one that stops holds no
  /// worker (nor anything else) for the 600 s of the socket's own time-out.
  static constexpr int FRAME_TIMEOUT_SECONDS = 10;

  /// The same, by the name under which the second strings know it.
  static constexpr int SECOND_STRING_TIMEOUT_SECONDS = FRAME_TIMEOUT_SECONDS;

  /// The limit of FRAME_TIMEOUT_SECONDS of silence on the socket, for as
  /// long as the returned object lives.
  static framing::SilenceLimit limit_silence(Poco::Net::StreamSocket* _socket);

  /// The second string of such a command, _what naming it in the error.
  /// It may arrive at any pace; the engine gives up on it after
  /// SECOND_STRING_TIMEOUT_SECONDS without a byte of it. The socket's own
  /// time-out is restored.
  static std::string recv_second_string(Poco::Net::StreamSocket* _socket,
                                        const std::string& _what);

  /// The next command of a transfer that goes on over one connection
  /// (columns until "DataFrame.close"), _what naming the transfer in the
  /// error. The engine gives up on it after FRAME_TIMEOUT_SECONDS without a
  /// byte of it; the socket's own time-out is restored.
  static Poco::JSON::Object recv_next_cmd(const fct::Ref<const Logger>& _logger,
                                          Poco::Net::StreamSocket* _socket,
                                          const std::string& _what);

  /// The command that a command expects right after its first reply (such
  /// as the transform's command after "Found!"), _what naming the command
  /// in the error, with the same limit of silence.
  static Poco::JSON::Object recv_second_cmd(
      const fct::Ref<const Logger>& _logger, Poco::Net::StreamSocket* _socket,
      const std::string& _what);

  /// Fails unless 0 <= _len <= _max, naming what was announced.
  static void check_length(const std::int64_t _len, const std::int64_t _max,
                           const std::string& _what);
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_RECEIVER_HPP_
