#ifndef MONITOR_DATA_HTTPENDPOINT_REQUESTBODY_HPP_
#define MONITOR_DATA_HTTPENDPOINT_REQUESTBODY_HPP_

// The body of a deployed-pipeline request, checked and located without building
// a tree of it.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// The body of a deployed-pipeline request, checked and located without
/// building a tree of it. A body of many megabytes of columns would take
/// several times its size as a parsed tree and again as the text sent on
/// to the engine; here every table stays a slice of the body as it arrived,
/// and the slices go to the engine as they are.
namespace monitor::data::httpendpoint {

/// A body that is not one JSON object of the expected shape; the message
/// says where and what.
struct BodyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// One table of the request: a slice of the body.
struct TableText {
  std::string_view text_;
  /// The table names other data than the values sent ("df" or "query"
  /// given and not a list): the reason, else nothing.
  std::optional<std::string> refused_;
  /// An object of columns whose every column is an empty list: no rows.
  bool no_rows_ = false;
};

/// The formats of time stamps read when a request names none: those in
/// which the web pages and the client write time stamps
/// ("2001-03-05T10:00:00Z", "2001-03-05 10:00:00", "2001-03-05").
/// Numbers are seconds since 1970 whatever the formats.
inline const std::vector<std::string>& default_time_formats() {
  static const std::vector<std::string> formats = {
      "%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d"};
  return formats;
}

struct RequestText {
  /// Missing or null: nothing.
  std::optional<TableText> population_;
  std::vector<TableText> peripheral_;
  /// Missing or null "timeFormats": `default_time_formats()`.
  std::vector<std::string> time_formats_ = default_time_formats();
};

/// Nesting deeper than this is refused (the tables are two levels deep).
inline constexpr std::size_t MAX_BODY_DEPTH = 256;

/// Checks that the body is one JSON object (RFC 8259, strings in UTF-8)
/// and locates "population", "peripheral" (a list of tables or null) and
/// "timeFormats" (a list of texts or null, which gives the default ones). Keys
/// match exactly, else without regard to ASCII letter case; of repeated keys
/// the last counts. Throws BodyError, whose text is plain UTF-8 and names the
/// byte offset.
RequestText scan_request(std::string_view _body);

}  // namespace monitor::data::httpendpoint

#endif  // MONITOR_DATA_HTTPENDPOINT_REQUESTBODY_HPP_
