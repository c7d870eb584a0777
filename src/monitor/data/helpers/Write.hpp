// The JSON answers of the HTTP handlers.
#ifndef MONITOR_DATA_HELPERS_WRITE_HPP_
#define MONITOR_DATA_HELPERS_WRITE_HPP_

#include <Poco/Net/HTTPServerResponse.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

/// The JSON answers of the HTTP handlers.
namespace monitor::data::helpers {

/// A JSON value whose objects keep their members in the order given, so
/// that records list their keys in the order of their fields.
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::vector<std::pair<std::string, JsonValue>>;

  JsonValue() : value_(nullptr) {}
  JsonValue(std::nullptr_t) : value_(nullptr) {}
  JsonValue(bool _b) : value_(_b) {}
  JsonValue(int _i) : value_(static_cast<std::int64_t>(_i)) {}
  JsonValue(std::int64_t _i) : value_(_i) {}
  JsonValue(double _d) : value_(_d) {}
  JsonValue(const char* _s) : value_(std::string(_s)) {}
  JsonValue(std::string _s) : value_(std::move(_s)) {}
  JsonValue(Array _a) : value_(std::move(_a)) {}
  JsonValue(Object _o) : value_(std::move(_o)) {}

  /// A list of texts.
  static JsonValue strings(const std::vector<std::string>& _texts);

  /// Compact JSON: no blanks, no line break at the end, the characters <,
  /// > and & inside strings written as \u003c, \u003e and \u0026. Throws
  /// on a number that is NaN or infinite.
  std::string dump() const;

 private:
  void dump(std::string* _out) const;

  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array,
               Object>
      value_;
};

/// Writes the value as JSON with status 200. A value that cannot be
/// encoded writes nothing: the answer is status 200 with an empty body.
void write(Poco::Net::HTTPServerResponse& _response, const JsonValue& _value);

/// Answers with the status and the body as it is (no content type when
/// `_content_type` is empty).
void send_text(Poco::Net::HTTPServerResponse& _response,
               Poco::Net::HTTPResponse::HTTPStatus _status,
               const std::string& _body, const std::string& _content_type = "");

}  // namespace monitor::data::helpers

#endif  // MONITOR_DATA_HELPERS_WRITE_HPP_
