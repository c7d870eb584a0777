#ifndef MONITOR_DATA_HELPERS_HTTPCLIENT_HPP_
#define MONITOR_DATA_HELPERS_HTTPCLIENT_HPP_

// The monitor's plain-HTTP client: one request that follows a bounded number of
// redirects.

#include <chrono>
#include <string>

namespace monitor::data::helpers {

struct HttpAnswer {
  int status_ = 0;
  std::string body_;
};

/// One plain-HTTP request that follows up to ten redirects (a POST turns
/// into a GET on 301, 302 and 303) and gives up after `_timeout` per
/// exchange; throws on any failure (a malformed or non-http URL included).
/// The answer's body is read up to 16 MiB.
HttpAnswer http_request(const std::string& _method, const std::string& _url,
                        const std::string& _body,
                        const std::string& _content_type,
                        std::chrono::milliseconds _timeout);

}  // namespace monitor::data::helpers

#endif  // MONITOR_DATA_HELPERS_HTTPCLIENT_HPP_
