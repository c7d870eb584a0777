// Frames sent by a deadline (see DeadlineSend.hpp).

#include "framing/DeadlineSend.hpp"

#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace framing {

// Sends one length-prefixed string against a single end time. The whole frame is built first, then
// goes out in pieces, and before each piece the socket's send time-out is cut to what remains. A
// scope guard puts the old time-out back on return or throw.
const char* const SEND_TIMEOUT_MESSAGE =
    "Timeout while attempting to send data.";

namespace {

/// Gives the socket its own send time-out back, however the send ended.
class RestoreSendTimeout {
 public:
  explicit RestoreSendTimeout(Poco::Net::StreamSocket& _socket)
      : socket_(_socket), before_(_socket.getSendTimeout()) {}
  RestoreSendTimeout(const RestoreSendTimeout&) = delete;
  RestoreSendTimeout& operator=(const RestoreSendTimeout&) = delete;
  ~RestoreSendTimeout() {
    try {
      socket_.setSendTimeout(before_);
    } catch (...) {
      // A connection that has gone has no time-out to restore.
    }
  }

 private:
  Poco::Net::StreamSocket& socket_;
  Poco::Timespan before_;
};

}  // namespace

void send_string_within(Poco::Net::StreamSocket& _socket,
                        const std::string& _str,
                        const std::chrono::milliseconds _within) {
  // Taken before the frame is built, so the copying counts against the limit too.
  const auto end = std::chrono::steady_clock::now() + _within;
  // Receivers read the length as a signed 32-bit integer; a larger size would arrive negative.
  if (_str.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::runtime_error("The string of " + std::to_string(_str.size()) +
                             " bytes is too long to be sent.");
  }
  // One buffer, so that the length and the bytes share the calls.
  std::string frame(4, '\0');
  const auto len = static_cast<std::uint32_t>(_str.size());
  // Highest byte first: a length of 258 becomes 0, 0, 1, 2.
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>((len >> (8 * (3 - i))) & 0xff);
  }
  frame += _str;

  const RestoreSendTimeout restore(_socket);
  const char* data = frame.data();
  std::uint64_t left = frame.size();
  while (left > 0) {
    // Less than a microsecond left truncates to 0 and counts as expired.
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
        end - std::chrono::steady_clock::now());
    if (wait.count() <= 0) {
      throw SendTimeoutError();
    }
    _socket.setSendTimeout(Poco::Timespan(wait.count()));
    const auto piece = std::min<std::uint64_t>(CHUNK_SIZE, left);
    int sent = 0;
    try {
      sent = _socket.sendBytes(data, static_cast<int>(piece));
    } catch (const Poco::TimeoutException&) {
      // Part of the frame may already be out, so a further frame on this connection would be read
      // as the rest of this one.
      throw SendTimeoutError();
    }
    if (sent <= 0) {
      throw std::runtime_error("Broken pipe while attempting to send data.");
    }
    // A call may take less than the piece offered; the next one resumes after the bytes taken.
    data += sent;
    left -= static_cast<std::uint64_t>(sent);
  }
}

}  // namespace framing
