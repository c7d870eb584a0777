// The monitor's plain-HTTP client: one request that follows a bounded number of
// redirects.

#include "monitor/data/helpers/HttpClient.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <stdexcept>

namespace monitor::data::helpers {

namespace {

// Sends one HTTP request through Poco and returns the final status and body. http_request opens a
// new session for each hop, and is_redirect decides whether the reply leads to another hop or is
// the answer. The URL, method and body are carried from hop to hop and may change on the way. A
// status such as 404 is returned as an answer, while failed connections, unsupported URLs and
// oversized bodies throw.
constexpr std::size_t MAX_ANSWER = 16 * 1024 * 1024;

bool is_redirect(int _status) {
  return _status == 301 || _status == 302 || _status == 303 || _status == 307 ||
         _status == 308;
}

}  // namespace

HttpAnswer http_request(const std::string& _method, const std::string& _url,
                        const std::string& _body,
                        const std::string& _content_type,
                        std::chrono::milliseconds _timeout) {
  Poco::URI uri(_url);
  std::string method = _method;
  std::string body = _body;
  // Poco counts a Timespan in microseconds, hence the factor 1000: 5 seconds arrive as 5000 ms and
  // become 5000000.
  const Poco::Timespan timeout(
      static_cast<Poco::Timespan::TimeDiff>(_timeout.count()) * 1000);
  // Hop 0 is the original request, so the loop sends at most eleven requests; a redirect in reply
  // to the eleventh ends in the exception below.
  for (int hop = 0; hop <= 10; ++hop) {
    // Checked on every hop, so a redirect to another scheme, https included, throws as well.
    if (uri.getScheme() != "http" || uri.getHost().empty()) {
      throw std::runtime_error("unsupported URL: " + uri.toString());
    }
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(timeout);
    auto target = uri.getPathAndQuery();
    // The request line needs a path, and a URL that names only a host has none.
    if (target.empty()) target = "/";
    Poco::Net::HTTPRequest request(method, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (method == Poco::Net::HTTPRequest::HTTP_POST) {
      request.setContentType(_content_type);
      request.setContentLength(static_cast<std::streamsize>(body.size()));
      session.sendRequest(request) << body;
    } else {
      session.sendRequest(request);
    }
    Poco::Net::HTTPResponse response;
    auto& in = session.receiveResponse(response);
    const int status = static_cast<int>(response.getStatus());
    // A redirect status without a Location header is returned like any other answer.
    if (is_redirect(status) && response.has("Location")) {
      // Resolving against the current URL lets Location be relative: "/b" keeps the host and port.
      uri.resolve(response.get("Location"));
      // 307 and 308 repeat the request with its method and body; the other three go on as a GET
      // without a body.
      if (status != 307 && status != 308) {
        method = Poco::Net::HTTPRequest::HTTP_GET;
        body.clear();
      }
      continue;
    }
    HttpAnswer answer;
    answer.status_ = status;
    char buf[8192];
    // The loop may run one buffer past the limit, which is how the check below tells a body of
    // exactly 16 MiB, which is accepted, from a longer one.
    while (in && answer.body_.size() <= MAX_ANSWER) {
      in.read(buf, sizeof(buf));
      answer.body_.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    if (answer.body_.size() > MAX_ANSWER) {
      throw std::runtime_error("the answer is too large");
    }
    return answer;
  }
  throw std::runtime_error("stopped after 10 redirects");
}

}  // namespace monitor::data::helpers
