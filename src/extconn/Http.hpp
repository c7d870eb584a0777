#ifndef EXTCONN_HTTP_HPP_
#define EXTCONN_HTTP_HPP_

// One HTTP(S) exchange of the connector library's clients.

#include <map>
#include <string>

namespace extconn {

/// One HTTP(S) exchange of the connector library's clients.
struct Http {
  struct Response {
    int status = 0;
    std::string reason;
    std::string body;
  };

  /// Sends the request and returns the answer, whatever its status. Throws
  /// when the server cannot be reached; the message names the host, never
  /// a header.
  static Response send(const std::string& method, const std::string& url,
                       const std::map<std::string, std::string>& headers,
                       const std::string& body);

  /// The text with every byte but A-Z a-z 0-9 - _ . ~ percent-encoded.
  static std::string url_encode(const std::string& text);
};

}  // namespace extconn

#endif  // EXTCONN_HTTP_HPP_
