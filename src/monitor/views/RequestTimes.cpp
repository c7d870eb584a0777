// How long an HTTP request may take to arrive: the socket that keeps the time
// bounds of a request's headers and body, and the connections made on it.

#include "monitor/views/RequestTimes.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/NumberParser.h>
#include <Poco/Timespan.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace monitor::views {

const char* const BAD_CONTENT_LENGTH =
    "Bad request: the Content-Length header must be a number of bytes, 0 or "
    "more.";

namespace {

/// An answer that closes the connection, written to the socket itself.
std::string closing_answer(const std::string& _status,
                           const std::string& _body) {
  return "HTTP/1.1 " + _status +
         "\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Cache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(_body.size()) + "\r\n\r\n" + _body;
}

/// What a client whose headers came too slowly is told.
const std::string& late_headers_answer() {
  static const std::string answer = closing_answer(
      "408 Request Timeout",
      "The request headers did not arrive in time; send the whole request "
      "at once.\n");
  return answer;
}

}  // namespace

TimedSocketImpl::TimedSocketImpl(const poco_socket_t _fd,
                                 const RequestTimes& _times)
    : Poco::Net::StreamSocketImpl(_fd), times_(_times) {}

int TimedSocketImpl::receiveBytes(void* _buffer, const int _length,
                                  const int _flags) {
  if (phase_ == Phase::between) {
    phase_ = Phase::headers;
    due_ = Clock::now() + times_.headers_;
    head_.clear();
    head_complete_ = false;
    sent_in_head_ = false;
  }
  if (phase_ == Phase::untimed) {
    return Poco::Net::StreamSocketImpl::receiveBytes(_buffer, _length, _flags);
  }
  const auto left =
      std::chrono::ceil<std::chrono::microseconds>(due_ - Clock::now());
  if (left.count() <= 0) {
    late();
  }
  const auto idle = std::chrono::microseconds(times_.idle_);
  const auto wait = std::min(left, idle);
  if (!poll(Poco::Timespan(wait.count()), SELECT_READ | SELECT_ERROR)) {
    if (wait == left) {
      late();
    }
    // Silent for the idle time: as the socket's own time-out would.
    throw Poco::TimeoutException();
  }
  const int n =
      Poco::Net::StreamSocketImpl::receiveBytes(_buffer, _length, _flags);
  if (phase_ == Phase::headers && !head_complete_ && n > 0 &&
      (_flags & MSG_PEEK) == 0) {
    // Kept up to the blank line, so that headers the server cannot take
    // are known (refuse_unreadable_headers).
    const auto from = head_.size() < 3 ? 0 : head_.size() - 3;
    head_.append(static_cast<const char*>(_buffer),
                 std::min(static_cast<std::size_t>(n), MAX_HEAD));
    const auto end = head_.find("\r\n\r\n", from);
    if (end != std::string::npos) {
      head_.resize(end + 4);
      head_complete_ = true;
    } else if (head_.size() > MAX_HEAD) {
      head_.clear();
      head_complete_ = true;  // too long to be looked at: as if none
    }
  }
  return n;
}

int TimedSocketImpl::sendBytes(const void* _buffer, const int _length,
                               const int _flags) {
  if (answered_late_) {
    return _length;
  }
  if (phase_ == Phase::headers) {
    sent_in_head_ = true;
  }
  return Poco::Net::StreamSocketImpl::sendBytes(_buffer, _length, _flags);
}

void TimedSocketImpl::late() {
  if (phase_ == Phase::headers && !answered_late_) {
    const auto& answer = late_headers_answer();
    try {
      setBlocking(false);
      Poco::Net::StreamSocketImpl::sendBytes(
          answer.data(), static_cast<int>(answer.size()), 0);
      shutdownSend();
    } catch (const Poco::Exception&) {
      // The client has gone already.
    }
    answered_late_ = true;
  }
  throw Poco::TimeoutException("The request did not arrive in time.");
}

void TimedSocketImpl::headers_arrived(const std::int64_t _length,
                                      const bool _has_body) {
  if (!_has_body || _length == 0) {
    phase_ = Phase::untimed;
    return;
  }
  const auto length = _length > 0 ? static_cast<double>(_length)
                                  : static_cast<double>(times_.max_body_);
  const auto body = std::chrono::duration<double>(
      length / std::max(times_.min_body_rate_, 1.0));
  phase_ = Phase::body;
  due_ = Clock::now() + times_.headers_ +
         std::chrono::duration_cast<Clock::duration>(body);
}

void TimedSocketImpl::answered() { phase_ = Phase::between; }

void TimedSocketImpl::close() {
  refuse_unreadable_headers();
  Poco::Net::StreamSocketImpl::close();
}

bool TimedSocketImpl::refuse_unreadable_headers() {
  if (sockfd() == POCO_INVALID_SOCKET || phase_ != Phase::headers ||
      !head_complete_ || head_.empty() || sent_in_head_ || answered_late_) {
    return false;
  }
  Poco::Net::HTTPRequest request;
  try {
    std::istringstream in(head_);
    request.read(in);
  } catch (const Poco::Exception&) {
    return false;
  }
  Poco::Int64 length = 0;
  if (!request.hasContentLength() ||
      Poco::NumberParser::tryParse64(
          request.get(Poco::Net::HTTPMessage::CONTENT_LENGTH), length)) {
    return false;
  }
  static const std::string answer =
      closing_answer("400 Bad Request", std::string(BAD_CONTENT_LENGTH) + "\n");
  try {
    Poco::Net::StreamSocketImpl::sendBytes(answer.data(),
                                           static_cast<int>(answer.size()), 0);
    shutdownSend();
  } catch (const Poco::Exception&) {
    // The client has gone already.
  }
  answered_late_ = true;
  return true;
}

TimedSocketImpl* TimedSocketImpl::of(Poco::Net::HTTPServerRequest& _request) {
  auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&_request);
  if (impl == nullptr) {
    return nullptr;
  }
  return dynamic_cast<TimedSocketImpl*>(impl->socket().impl());
}

TimedConnectionFactory::TimedConnectionFactory(
    Poco::Net::HTTPServerParams::Ptr _params,
    Poco::Net::HTTPRequestHandlerFactory::Ptr _factory,
    const RequestTimes& _times)
    : params_(std::move(_params)),
      factory_(std::move(_factory)),
      times_(_times) {}

Poco::Net::TCPServerConnection* TimedConnectionFactory::createConnection(
    const Poco::Net::StreamSocket& _socket) {
  // The timed socket reads the connection through a descriptor of its own:
  // the server keeps the one it accepted until the connection has ended.
  const int fd = ::fcntl(_socket.impl()->sockfd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    // Out of descriptors: served untimed, as before, rather than refused.
    return new Poco::Net::HTTPServerConnection(_socket, params_, factory_);
  }
  const Poco::Net::StreamSocket timed(new TimedSocketImpl(fd, times_));
  return new Poco::Net::HTTPServerConnection(timed, params_, factory_);
}

}  // namespace monitor::views
