// How long an HTTP request may take to arrive: the time bounds of its headers
// and its body, kept by the socket that its connection reads from.
#ifndef MONITOR_VIEWS_REQUESTTIMES_HPP_
#define MONITOR_VIEWS_REQUESTTIMES_HPP_

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <chrono>
#include <string>
#include <cstdint>

namespace monitor::views {

/// What a request whose Content-Length is no number of bytes is answered,
/// with 400.
extern const char* const BAD_CONTENT_LENGTH;

/// How long a request may take to arrive, as a whole, so that a client that
/// sends a byte now and then cannot hold an HTTP thread for as long as it
/// likes: its headers must have arrived whole within headers_ of their first
/// byte, and its body within headers_ more plus one second for every
/// min_body_rate_ bytes it announces (a body of unknown length: as if it
/// were as long as max_body_). Besides, no read waits longer than idle_.
struct RequestTimes {
  std::chrono::milliseconds idle_{10000};
  std::chrono::milliseconds headers_{10000};
  double min_body_rate_ = 64.0 * 1024.0;
  std::int64_t max_body_ = std::int64_t{64} << 20;
};

/// The socket of one HTTP connection, which keeps the RequestTimes of the
/// request it receives: from the first byte of a request on, every read
/// waits at most until the request's headers are due, and once the headers
/// have arrived (headers_arrived) until its body is due. A request whose
/// headers are late is answered 408 and its connection closes; one whose
/// body is late finds its body broken off (its route answers 408). Reads
/// after the body (a websocket's frames) and the wait for the next request
/// on a kept connection are not timed here. Used by the connection's one
/// thread only.
class TimedSocketImpl : public Poco::Net::StreamSocketImpl {
 public:
  TimedSocketImpl(poco_socket_t _fd, const RequestTimes& _times);

  int receiveBytes(void* _buffer, int _length, int _flags = 0) override;
  int sendBytes(const void* _buffer, int _length, int _flags = 0) override;

  /// The headers have arrived; a body of _length bytes (0: none, -1:
  /// unknown) is due now, if _has_body.
  void headers_arrived(std::int64_t _length, bool _has_body);

  /// The request has been answered: the next one's headers are timed from
  /// their first byte.
  void answered();

  /// The timed socket under a request, if it has one.
  static TimedSocketImpl* of(Poco::Net::HTTPServerRequest& _request);

  /// Closes the connection; when the HTTP server lets it go after a request
  /// whose headers arrived whole but were never answered (the server cannot
  /// take a Content-Length that is no number, and no route sees the
  /// request), that request is answered 400 first, with
  /// BAD_CONTENT_LENGTH, instead of the connection closing without a word.
  void close() override;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { between, headers, body, untimed };

  /// The request is late: answers 408 when its headers are, and throws
  /// Poco::TimeoutException either way.
  [[noreturn]] void late();

  /// The answer of close() to headers that were never answered; returns
  /// whether it was sent.
  bool refuse_unreadable_headers();

  const RequestTimes times_;
  Phase phase_ = Phase::between;
  Clock::time_point due_{};
  /// After the 408 for late headers the server's own answer to the broken
  /// request is not sent.
  bool answered_late_ = false;
  /// The headers of the request that is arriving, up to their blank line
  /// (at most MAX_HEAD bytes); whether it has come, and whether anything
  /// has been sent since the request began.
  static constexpr std::size_t MAX_HEAD = std::size_t{64} << 10;
  std::string head_;
  bool head_complete_ = false;
  bool sent_in_head_ = false;
};

/// Makes the HTTP server's connections, each on a TimedSocketImpl, so that
/// the server's threads are held by no request longer than its
/// RequestTimes.
class TimedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  TimedConnectionFactory(Poco::Net::HTTPServerParams::Ptr _params,
                         Poco::Net::HTTPRequestHandlerFactory::Ptr _factory,
                         const RequestTimes& _times);

  Poco::Net::TCPServerConnection* createConnection(
      const Poco::Net::StreamSocket& _socket) override;

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
  const RequestTimes times_;
};

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_REQUESTTIMES_HPP_
