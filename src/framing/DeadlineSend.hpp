#ifndef FRAMING_DEADLINESEND_HPP_
#define FRAMING_DEADLINESEND_HPP_

// Frames sent by a deadline: the send side of framing::Deadline. The
// socket's own send time-out bounds each call, but a peer that reads a
// little now and then lets every call make some progress; a frame sent by a
// deadline must be out whole by then, however the peer reads.

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <string>

#include "framing/Framing.hpp"

namespace framing {

/// What a SendTimeoutError says.
extern const char* const SEND_TIMEOUT_MESSAGE;

/// A frame that could not be sent in time: the peer did not take it before
/// the deadline. A TimeoutError, whose text is SEND_TIMEOUT_MESSAGE.
class SendTimeoutError : public TimeoutError {
 public:
  const char* what() const noexcept override { return SEND_TIMEOUT_MESSAGE; }
};

/// Sends the string (its length as a 32-bit integer, then its bytes) so
/// that it is out whole within _within of the call; SendTimeoutError
/// otherwise. The socket's send time-out is as it was afterwards.
void send_string_within(Poco::Net::StreamSocket& _socket,
                        const std::string& _str,
                        std::chrono::milliseconds _within);

}  // namespace framing

#endif  // FRAMING_DEADLINESEND_HPP_
