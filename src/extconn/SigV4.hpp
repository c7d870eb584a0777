#ifndef EXTCONN_SIGV4_HPP_
#define EXTCONN_SIGV4_HPP_

// Request signing, version 4, as object stores check it.

#include <map>
#include <string>

namespace extconn {

/// Request signing, version 4, as object stores check it.
struct SigV4 {
  /// One request to sign. Header names are lower case; "host",
  /// "x-amz-date" and "x-amz-content-sha256" must be among them.
  struct Request {
    std::string method;
    /// The path, already URI-encoded.
    std::string path;
    /// The query, already in canonical form (sorted, encoded); may be empty.
    std::string query;
    std::map<std::string, std::string> headers;
    std::string payload_hash;
  };

  /// The value of the Authorization header.
  static std::string authorization(const Request& request,
                                   const std::string& access_key_id,
                                   const std::string& secret_access_key,
                                   const std::string& region,
                                   const std::string& service);

  /// The canonical request, as it is hashed.
  static std::string canonical_request(const Request& request);

  /// Lower-case hex SHA-256 of the data.
  static std::string sha256_hex(const std::string& data);

  /// HMAC-SHA-256 of the data under the key (raw bytes).
  static std::string hmac(const std::string& key, const std::string& data);

  /// The text with every byte but A-Z a-z 0-9 - _ . ~ percent-encoded; "/"
  /// stays when _keep_slash is set.
  static std::string uri_encode(const std::string& text, bool keep_slash);
};

}  // namespace extconn

#endif  // EXTCONN_SIGV4_HPP_
