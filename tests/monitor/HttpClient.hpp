#ifndef KELTO_TESTS_MONITOR_HTTPCLIENT_HPP_
#define KELTO_TESTS_MONITOR_HTTPCLIENT_HPP_

// A plain HTTP client for the monitor's tests, and a server that records what
// it is sent.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServer.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelto::test::monitor {

/// One HTTP answer.
struct HttpReply {
  int status = 0;
  std::string body;
  /// Header names in lower case; repeated headers are joined by "\n".
  std::map<std::string, std::string> headers;

  std::string header(const std::string& name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

/// A plain HTTP/1.1 request to 127.0.0.1:port (redirects are not
/// followed); the Host header is "localhost:<port>" unless given. The
/// answer must come within `timeout_seconds`.
HttpReply http(int port, const std::string& method, const std::string& target,
               const Headers& headers = {}, const std::string& body = "",
               int timeout_seconds = 30);

/// "name=value" of the first Set-Cookie header, "" when there is none.
std::string cookie_pair(const HttpReply& reply);

/// A loopback HTTP server that records every request and answers each with
/// a fixed status and body.
class RecordingServer {
 public:
  struct Request {
    std::string method;
    std::string uri;
    std::string body;
    std::string content_type;
  };

  RecordingServer(int status, std::string body);
  ~RecordingServer();

  int port() const { return port_; }
  std::vector<Request> requests() const;
  /// Waits (bounded) until `n` requests arrived.
  bool wait_for(std::size_t n, int seconds) const;

  /// What the server's handlers share with it.
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  int port_ = 0;
};

}  // namespace kelto::test::monitor

#endif  // KELTO_TESTS_MONITOR_HTTPCLIENT_HPP_
