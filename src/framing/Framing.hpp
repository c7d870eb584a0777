#ifndef FRAMING_FRAMING_HPP_
#define FRAMING_FRAMING_HPP_

// The socket framing that the engine, the monitor and their clients speak: a
// string is its length as a 32-bit big-endian integer followed by its bytes;
// numbers in arrays go over the wire in big-endian order; data moves in chunks
// of at most CHUNK_SIZE bytes.

#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

/// The socket framing that the engine, the monitor and their clients speak:
/// a string is its length as a 32-bit big-endian integer followed by its
/// bytes; numbers in arrays go over the wire in big-endian order; data
/// moves in chunks of at most CHUNK_SIZE bytes. Every length read from a
/// socket is checked before anything is allocated for it.
namespace framing {

/// The largest piece handed to one send or receive call.
constexpr std::size_t CHUNK_SIZE = 4096;

/// The longest string accepted from a socket (1 GiB).
constexpr std::int64_t MAX_STRING_LENGTH = std::int64_t(1) << 30;

/// What a peer that sent a bad length prefix in front of a command is told.
extern const char* const LENGTH_PREFIX_RULE;

/// A length read from the socket that cannot be honoured. Nothing of the
/// announced data has been read or allocated when this is thrown.
class LengthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A frame that did not arrive in time: the socket's own time-out, a
/// SilenceLimit or a Deadline ran out while waiting for it. Its text is
/// TIMEOUT_MESSAGE.
class TimeoutError : public std::runtime_error {
 public:
  TimeoutError();
};

/// What a TimeoutError says.
extern const char* const TIMEOUT_MESSAGE;

/// Writes all _nbytes bytes, at most CHUNK_SIZE per call; throws
/// std::runtime_error when the socket accepts nothing more.
void write_all(Poco::Net::StreamSocket& _socket, const char* _data,
               std::uint64_t _nbytes);

/// The moment by which a whole frame must have arrived. A per-read time-out
/// alone lets a peer that trickles a byte now and then hold a connection for
/// ever; with a deadline every read waits only for what is left of it. For
/// small frames whose size does not depend on the data (the first command of
/// a connection, a log line); frames that may be large are read under a
/// SilenceLimit, so that a slow link is not refused.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds _within)
      : end_(std::chrono::steady_clock::now() + _within) {}

  /// Lets the socket's next receive wait at most until the deadline;
  /// throws TimeoutError once it has passed.
  void arm(Poco::Net::StreamSocket& _socket) const;

 private:
  std::chrono::steady_clock::time_point end_;
};

/// How long a peer may stay silent while it sends: while a SilenceLimit
/// lives, each receive on the socket waits at most _limit for the next
/// bytes, however long the whole frame takes to arrive. A peer that keeps
/// sending is served at its own pace; one that stops is given up on once
/// _limit has passed without a byte (TimeoutError). The socket's own
/// receive time-out is restored when the SilenceLimit ends.
class SilenceLimit {
 public:
  SilenceLimit(Poco::Net::StreamSocket& _socket,
               std::chrono::milliseconds _limit);
  SilenceLimit(const SilenceLimit&) = delete;
  SilenceLimit& operator=(const SilenceLimit&) = delete;
  ~SilenceLimit();

 private:
  Poco::Net::StreamSocket& socket_;
  Poco::Timespan before_;
};

/// Told when a receive on this thread finds nothing to read and waits for
/// its peer, and when that wait ends. A server whose threads serve commands
/// learns so which of them wait for a slow client rather than work, and
/// lets another thread serve the next command meanwhile.
class PeerWaits {
 public:
  virtual ~PeerWaits() = default;

  /// A receive of this thread waits for its peer's next bytes.
  virtual void waiting() noexcept = 0;

  /// That wait has ended (bytes came, the peer closed or the time-out ran
  /// out).
  virtual void resumed() noexcept = 0;

  /// Whether work waits for a thread right now: a receive that finds
  /// nothing to read then tells its wait at once, without PEER_WAIT_GRACE,
  /// so that the work is served without waiting out that grace behind each
  /// slow client. Called whenever a receive finds nothing to read: it must
  /// be cheap (no lock, no system call).
  virtual bool others_wait() const noexcept { return false; }
};

/// While it lives, the receives of this thread (read_all and receive_some)
/// tell _observer of their waits for the peer; the observer before it is
/// restored when it ends.
class ObservePeerWaits {
 public:
  explicit ObservePeerWaits(PeerWaits& _observer);
  ObservePeerWaits(const ObservePeerWaits&) = delete;
  ObservePeerWaits& operator=(const ObservePeerWaits&) = delete;
  ~ObservePeerWaits();

 private:
  PeerWaits* before_;
};

/// How long a receive waits for its peer before it tells the thread's
/// PeerWaits, unless PeerWaits::others_wait(): a short pause between two
/// pieces of a fast transfer is no wait for a slow client. It adds to the
/// socket's receive time-out.
constexpr std::chrono::milliseconds PEER_WAIT_GRACE{50};

/// Receives at most _nbytes bytes, as the socket's receiveBytes does (the
/// same results and errors); a wait for the peer longer than
/// PEER_WAIT_GRACE (any wait, while others wait) is told to the thread's
/// PeerWaits, if there is one.
int receive_some(Poco::Net::StreamSocket& _socket, char* _data, int _nbytes);

/// Reads exactly _nbytes bytes, at most CHUNK_SIZE per call; throws
/// std::runtime_error when the peer closes the connection first and
/// TimeoutError when the socket's time-out or the deadline passes first.
void read_all(Poco::Net::StreamSocket& _socket, char* _data,
              std::uint64_t _nbytes, const Deadline* _deadline = nullptr);

/// Reverses every complete group of N bytes in place: host order to
/// big-endian and back (the machines we run on are little-endian).
template <std::size_t N>
void swap_byte_order(char* _data, const std::uint64_t _nbytes) {
  if constexpr (N > 1) {
    for (std::uint64_t i = 0; i + N <= _nbytes; i += N) {
      std::reverse(_data + i, _data + i + N);
    }
  }
}

/// Writes _nbytes bytes of numbers (a number of bytes, not of elements),
/// each in big-endian order. The caller's data is left as it was.
template <class T>
void send_numbers(Poco::Net::StreamSocket& _socket, const T* _data,
                  const std::uint64_t _nbytes) {
  static_assert(std::is_arithmetic_v<T>, "send_numbers needs numbers");
  const auto* src = reinterpret_cast<const char*>(_data);
  if constexpr (sizeof(T) == 1) {
    write_all(_socket, src, _nbytes);
  } else {
    std::array<char, CHUNK_SIZE> buf;
    for (std::uint64_t pos = 0; pos < _nbytes; pos += CHUNK_SIZE) {
      const auto piece = std::min<std::uint64_t>(CHUNK_SIZE, _nbytes - pos);
      std::memcpy(buf.data(), src + pos, piece);
      swap_byte_order<sizeof(T)>(buf.data(), piece);
      write_all(_socket, buf.data(), piece);
    }
  }
}

/// Reads exactly _nbytes bytes of big-endian numbers into _target (which
/// must hold them) in host order.
template <class T>
void recv_numbers(Poco::Net::StreamSocket& _socket, T* _target,
                  const std::uint64_t _nbytes) {
  static_assert(std::is_arithmetic_v<T>, "recv_numbers needs numbers");
  auto* dst = reinterpret_cast<char*>(_target);
  read_all(_socket, dst, _nbytes);
  swap_byte_order<sizeof(T)>(dst, _nbytes);
}

/// One number in big-endian order.
template <class T>
void send_number(Poco::Net::StreamSocket& _socket, const T _value) {
  send_numbers<T>(_socket, &_value, sizeof(T));
}

template <class T>
T recv_number(Poco::Net::StreamSocket& _socket) {
  T value{};
  recv_numbers<T>(_socket, &value, sizeof(T));
  return value;
}

/// Throws LengthError unless 0 <= _len <= _max, naming what was announced.
void check_length(const std::int64_t _len, const std::int64_t _max,
                  const std::string& _what);

/// A string: its length as a 32-bit integer, then its bytes.
void send_string(Poco::Net::StreamSocket& _socket, const std::string& _str);

/// One string. A negative length or one above MAX_STRING_LENGTH is refused
/// with LengthError before anything is allocated; memory then grows with
/// the bytes that really arrive, so a lying length costs nothing up front.
std::string recv_string(Poco::Net::StreamSocket& _socket);

/// One string that must have arrived whole by the deadline (its length and
/// its bytes); TimeoutError otherwise.
std::string recv_string(Poco::Net::StreamSocket& _socket,
                        const Deadline& _deadline);

/// One string, or nothing when the peer closed the connection cleanly
/// before the first byte of its length.
std::optional<std::string> try_recv_string(Poco::Net::StreamSocket& _socket);

/// One JSON text (a command): as recv_string, but a bad length prefix is
/// reported with LENGTH_PREFIX_RULE, so that the peer learns how to frame.
/// With a deadline the whole text must have arrived by then.
std::string recv_json_text(Poco::Net::StreamSocket& _socket,
                           const Deadline* _deadline = nullptr);

}  // namespace framing

#endif  // FRAMING_FRAMING_HPP_
