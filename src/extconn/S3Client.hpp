#ifndef EXTCONN_S3CLIENT_HPP_
#define EXTCONN_S3CLIENT_HPP_

// A small client of the object store's REST interface: signed GET and PUT of
// whole objects, path-style (endpoint/bucket/key).

#include <optional>
#include <string>
#include <vector>

namespace extconn {

/// A small client of the object store's REST interface: signed GET and PUT
/// of whole objects, path-style (endpoint/bucket/key). The endpoint is
/// "https://s3.<region>.amazonaws.com", or the one in the environment
/// variable KELTO_S3_ENDPOINT (such as http://127.0.0.1:9000), so that a
/// local server can stand in.
class S3Client {
 public:
  /// Credentials for all later requests of the process.
  static void set_access_key_id(const std::string& value);
  static void set_secret_access_key(const std::string& value);

  /// The object's content. Throws a message naming the bucket, the key,
  /// the HTTP status and the store's error code; never a credential.
  static std::string get_object(const std::string& bucket,
                                const std::string& key,
                                const std::string& region);

  /// Stores the content under the key.
  static void put_object(const std::string& bucket, const std::string& key,
                         const std::string& region, const std::string& content);

  /// The CSV text split into lines of fields: fields end at the separator,
  /// lines at a line feed (a carriage return before it dropped), both only
  /// outside double quotes; "" inside quotes is one ". At most _limit lines
  /// (0: all). An empty line gives an empty list.
  static std::vector<std::vector<std::string>> parse_csv(
      const std::string& text, char sep, std::size_t limit);
};

}  // namespace extconn

#endif  // EXTCONN_S3CLIENT_HPP_
