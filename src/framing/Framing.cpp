// The socket framing that the engine, the monitor and their clients speak: a
// string is its length as a 32-bit big-endian integer followed by its bytes;
// numbers in arrays go over the wire in big-endian order; data moves in chunks
// of at most CHUNK_SIZE bytes.

#include "framing/Framing.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/SocketImpl.h>
#include <Poco/Timespan.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace framing {

const char* const LENGTH_PREFIX_RULE =
    "A 4-byte big-endian length must precede each JSON text.";

const char* const TIMEOUT_MESSAGE = "Timeout while attempting to receive data.";

TimeoutError::TimeoutError() : std::runtime_error(TIMEOUT_MESSAGE) {}

void write_all(Poco::Net::StreamSocket& _socket, const char* _data,
               std::uint64_t _nbytes) {
  while (_nbytes > 0) {
    const auto piece = std::min<std::uint64_t>(CHUNK_SIZE, _nbytes);
    const int sent = _socket.sendBytes(_data, static_cast<int>(piece));
    if (sent <= 0) {
      throw std::runtime_error("Broken pipe while attempting to send data.");
    }
    _data += sent;
    _nbytes -= static_cast<std::uint64_t>(sent);
  }
}

void Deadline::arm(Poco::Net::StreamSocket& _socket) const {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      end_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    throw TimeoutError();
  }
  _socket.setReceiveTimeout(Poco::Timespan(left.count()));
}

SilenceLimit::SilenceLimit(Poco::Net::StreamSocket& _socket,
                           const std::chrono::milliseconds _limit)
    : socket_(_socket), before_(_socket.getReceiveTimeout()) {
  _socket.setReceiveTimeout(Poco::Timespan(
      std::chrono::duration_cast<std::chrono::microseconds>(_limit).count()));
}

SilenceLimit::~SilenceLimit() {
  try {
    socket_.setReceiveTimeout(before_);
  } catch (...) {
    // A connection that has gone has no time-out to restore.
  }
}

namespace {

/// The PeerWaits of this thread, if any.
thread_local PeerWaits* peer_waits = nullptr;

}  // namespace

ObservePeerWaits::ObservePeerWaits(PeerWaits& _observer) : before_(peer_waits) {
  peer_waits = &_observer;
}

ObservePeerWaits::~ObservePeerWaits() { peer_waits = before_; }

int receive_some(Poco::Net::StreamSocket& _socket, char* _data,
                 const int _nbytes) {
  PeerWaits* const observer = peer_waits;
  if (observer == nullptr || _nbytes <= 0) {
    return _socket.receiveBytes(_data, _nbytes);
  }
  const int fd = _socket.impl()->sockfd();
  // What has arrived already costs one call, as before.
  while (true) {
    const auto got =
        ::recv(fd, _data, static_cast<std::size_t>(_nbytes), MSG_DONTWAIT);
    if (got >= 0) {
      return static_cast<int>(got);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // The socket's own call reports the error as it always has.
      return _socket.receiveBytes(_data, _nbytes);
    }
    break;
  }
  // A short pause of a fast transfer keeps the thread's place, unless work
  // waits for it: then every slow client gives its place up at once,
  // instead of each after the grace, one after the other.
  if (!observer->others_wait()) {
    pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(PEER_WAIT_GRACE.count())) != 0) {
      return _socket.receiveBytes(_data, _nbytes);
    }
  }
  observer->waiting();
  struct Resumed {
    PeerWaits* observer_;
    ~Resumed() { observer_->resumed(); }
  } resumed{observer};
  return _socket.receiveBytes(_data, _nbytes);
}

void read_all(Poco::Net::StreamSocket& _socket, char* _data,
              std::uint64_t _nbytes, const Deadline* _deadline) {
  while (_nbytes > 0) {
    if (_deadline) {
      _deadline->arm(_socket);
    }
    const auto piece = std::min<std::uint64_t>(CHUNK_SIZE, _nbytes);
    int got = 0;
    try {
      got = receive_some(_socket, _data, static_cast<int>(piece));
    } catch (const Poco::TimeoutException&) {
      // The socket's own time-out (or the deadline armed on it) ran out
      // while waiting: one message, however the wait ended.
      throw TimeoutError();
    }
    if (got <= 0) {
      throw std::runtime_error("Broken pipe while attempting to receive data.");
    }
    _data += got;
    _nbytes -= static_cast<std::uint64_t>(got);
  }
}

void check_length(const std::int64_t _len, const std::int64_t _max,
                  const std::string& _what) {
  if (_len < 0 || _len > _max) {
    throw LengthError("Refused to receive " + _what + " of " +
                      std::to_string(_len) +
                      " bytes: the length must lie between 0 and " +
                      std::to_string(_max) + ".");
  }
}

void send_string(Poco::Net::StreamSocket& _socket, const std::string& _str) {
  if (_str.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::runtime_error("The string of " + std::to_string(_str.size()) +
                             " bytes is too long to be sent.");
  }
  // A short string goes out with its length in one write, so that a reply
  // of one frame is one segment and no part of it waits for the peer's
  // acknowledgement of another. A long one is not copied for that.
  constexpr std::size_t ONE_WRITE = std::size_t(64) << 10;
  if (_str.size() > ONE_WRITE) {
    send_number<std::int32_t>(_socket, static_cast<std::int32_t>(_str.size()));
    write_all(_socket, _str.data(), _str.size());
    return;
  }
  std::string frame(4, '\0');
  const auto len = static_cast<std::uint32_t>(_str.size());
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>((len >> (8 * (3 - i))) & 0xff);
  }
  frame += _str;
  write_all(_socket, frame.data(), frame.size());
}

namespace {

/// The string that follows a length already read from the socket.
std::string recv_announced(Poco::Net::StreamSocket& _socket,
                           const std::int32_t _len,
                           const Deadline* _deadline = nullptr) {
  check_length(_len, MAX_STRING_LENGTH, "a string");
  const auto size = static_cast<std::size_t>(_len);
  std::string str;
  // Reserved at once but filled only as bytes arrive: the pages of a large
  // reservation are backed once written, so a peer that announces much and
  // sends little costs no more memory than it sent, and the string is never
  // moved while it grows.
  str.reserve(size);
  constexpr std::size_t GROWTH = std::size_t(1) << 20;
  std::size_t got = 0;
  while (got < size) {
    const auto piece = std::min(GROWTH, size - got);
    str.resize(got + piece);
    read_all(_socket, str.data() + got, piece, _deadline);
    got += piece;
  }
  return str;
}

}  // namespace

std::string recv_string(Poco::Net::StreamSocket& _socket) {
  return recv_announced(_socket, recv_number<std::int32_t>(_socket));
}

std::string recv_string(Poco::Net::StreamSocket& _socket,
                        const Deadline& _deadline) {
  char head[4];
  read_all(_socket, head, 4, &_deadline);
  swap_byte_order<4>(head, 4);
  std::int32_t len = 0;
  std::memcpy(&len, head, 4);
  return recv_announced(_socket, len, &_deadline);
}

std::optional<std::string> try_recv_string(Poco::Net::StreamSocket& _socket) {
  char head[4];
  if (_socket.receiveBytes(head, 1) <= 0) {
    return std::nullopt;
  }
  read_all(_socket, head + 1, 3);
  swap_byte_order<4>(head, 4);
  std::int32_t len = 0;
  std::memcpy(&len, head, 4);
  return recv_announced(_socket, len);
}

std::string recv_json_text(Poco::Net::StreamSocket& _socket,
                           const Deadline* _deadline) {
  try {
    char head[4];
    read_all(_socket, head, 4, _deadline);
    swap_byte_order<4>(head, 4);
    std::int32_t len = 0;
    std::memcpy(&len, head, 4);
    return recv_announced(_socket, len, _deadline);
  } catch (const LengthError& e) {
    throw LengthError(std::string(e.what()) + " " + LENGTH_PREFIX_RULE);
  }
}

}  // namespace framing
