// What every HTTP handler uses: the request, its arguments, its error answer.
#ifndef MONITOR_VIEWS_HTTP_HPP_
#define MONITOR_VIEWS_HTTP_HPP_

#include <Poco/Dynamic/Var.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"

/// What every HTTP handler uses: the request it receives, its path and
/// body arguments, and its error answer.
namespace monitor::views {

/// The largest request body a handler reads unless the configuration's
/// `maxRequestBody` says otherwise (64 MiB).
inline constexpr std::int64_t MAX_BODY_SIZE = std::int64_t{64} << 20;

/// Thrown when a body exceeds the largest size; answered 413.
struct BodyTooLarge : std::runtime_error {
  BodyTooLarge() : std::runtime_error("Request body too large") {}
};

/// Thrown when a body stops arriving before its end (nothing came within
/// the idle time, or the connection broke off); answered 408.
struct BodyStalled : std::runtime_error {
  BodyStalled()
      : std::runtime_error(
            "The request body stopped arriving before its end; send the "
            "whole body without long pauses.") {}
};

/// The request as a handler sees it: the HTTP request, its clean path with
/// the percent-escapes decoded, and the user name that the guard admitted
/// (empty on open routes and for sessions opened by the token).
class AuthenticatedRequest {
 public:
  AuthenticatedRequest(Poco::Net::HTTPServerRequest& _http, std::string _path,
                       std::string _username,
                       std::int64_t _max_body = MAX_BODY_SIZE)
      : http_(_http),
        path_(std::move(_path)),
        username_(std::move(_username)),
        max_body_(_max_body) {}

  Poco::Net::HTTPServerRequest& http() const { return http_; }
  const std::string& path() const { return path_; }
  const std::string& username() const { return username_; }

  /// The whole body, read once; throws BodyTooLarge beyond the largest
  /// size and BodyStalled when it breaks off or stalls.
  const std::string& body();

  /// The same body, for a handler that decodes parts of it in place.
  std::string& body_in_place() {
    body();
    return *body_;
  }

  /// The largest body this request may carry.
  std::int64_t max_body() const { return max_body_; }

  /// Frees the body once nothing refers to it any more.
  void release_body() { body_.reset(); }

 private:
  Poco::Net::HTTPServerRequest& http_;
  const std::string path_;
  const std::string username_;
  const std::int64_t max_body_;
  std::optional<std::string> body_;
};

using Handler = std::function<void(AuthenticatedRequest& _request,
                                   Poco::Net::HTTPServerResponse& _response)>;

/// Joins the non-empty elements with "/" and cleans the result: repeated
/// slashes become one, "." elements go, an element followed by ".." goes
/// with it, a trailing slash goes ("/" stays "/").
std::string join_path_elements(const std::vector<std::string>& _elements);

/// The cleaned form of a rooted path (as join_path_elements cleans it).
std::string clean_path(const std::string& _path);

/// The rest of the request path after the separator (the route), found as
/// the route, the proxy URL or the Host header locate it; throws
/// "Ill-formed path: <path>".
std::string get_suffix(const AuthenticatedRequest& _request,
                       const std::string& _proxy_url,
                       const std::string& _separator);

/// The suffix after the route split at every "/"; at least `_expected`
/// pieces, else throws "Expected <n> variables, got <m>".
std::vector<std::string> extract_array(const std::string& _route,
                                       const AuthenticatedRequest& _request,
                                       std::size_t _expected,
                                       const data::Projects& _projects);

/// The member `_name` of the body's JSON object; throws the decoder's
/// error or "'json' has no variable named '<name>'".
Poco::Dynamic::Var extract_from_body(const std::string& _body,
                                     const std::string& _name);

/// The same, for a member that must be a text; throws "Could not convert
/// '<name>' to string" for any other value.
std::string extract_string_from_body(const std::string& _body,
                                     const std::string& _name);

/// Status 500 with the message, made fit for web users by
/// public_message, as the whole body.
void throw_error(Poco::Net::HTTPServerResponse& _response,
                 const std::string& _message);

/// The same with another status: a refusal the request can mend (400),
/// or one that the state of the project explains (409).
void refuse(Poco::Net::HTTPServerResponse& _response,
            Poco::Net::HTTPResponse::HTTPStatus _status,
            const std::string& _message);

/// An error text as web users may see it: valid UTF-8 (each ill-formed
/// byte sequence becomes U+FFFD), and without the server's own folders:
/// the working folder and the folder above it (the run folder) are cut
/// off the paths that lie below them, and the project directory becomes
/// "projects".
std::string public_message(const std::string& _message);

/// Names the project directory for public_message (made absolute).
void set_project_directory_for_messages(const std::string& _dir);

/// The policy every answer carries: the pages' own scripts, styles and
/// sockets only, and no framing by another site's page.
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self' ws: wss:; frame-src 'self'; "
    "object-src 'none'; base-uri 'self'; form-action 'self'; "
    "frame-ancestors 'self'";

/// Sets what every answer carries before its handler runs: the content
/// security policy, X-Frame-Options, "X-Content-Type-Options: nosniff",
/// "Cache-Control: no-store" (a static file that is found replaces it) and
/// a plain-text content type that a handler's own type replaces.
void set_answer_defaults(Poco::Net::HTTPServerResponse& _response);

/// Status 204, no body.
void no_content(Poco::Net::HTTPServerResponse& _response);

/// Throws "Data frame '<name>' does not exist or has not been loaded into
/// memory." unless the engine on `_engine_port` (the served project's)
/// holds a data frame of that name in memory; an error of the engine
/// request is thrown as it is.
void data_frame_exists(const std::string& _name, int _engine_port);

/// Whether two texts are equal but for the letter case of A to Z.
bool equal_ascii_fold(const std::string& _a, const std::string& _b);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_HTTP_HPP_
