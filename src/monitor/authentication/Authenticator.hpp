#ifndef MONITOR_AUTHENTICATION_AUTHENTICATOR_HPP_
#define MONITOR_AUTHENTICATION_AUTHENTICATOR_HPP_

// The monitor's sign-in: session cookies, tokens and the checks of every
// request.

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <chrono>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "monitor/authentication/Users.hpp"
#include "monitor/authentication/Roles.hpp"
#include "monitor/config/Config.hpp"
#include "monitor/authentication/Secret.hpp"

namespace monitor::authentication {

/// A session cookie as it was sent to the browser.
struct Cookie {
  std::string name_;
  std::string value_;
  std::string path_ = "/";
  std::chrono::system_clock::time_point expires_;

  /// The Set-Cookie header's value.
  std::string header() const;
};

struct CookieContainer {
  Cookie cookie_;
  /// Sessions opened through the token carry the empty name.
  std::string username_;
};

/// Where the guard keeps its files (relative to the working directory).
struct AuthenticatorFiles {
  std::string users_ = "../users.json";
  std::string cookies_ = "../cookies.txt";
  std::string keys_ = "../monitor.key";
};

/// The guard of the web interface: the access token, the sessions and the
/// register of users. One per process; every member may be called from
/// any thread.
class Authenticator {
 public:
  /// Reads (or makes) the key file and loads the users file; throws when
  /// the key file cannot be read or written.
  Authenticator(config::Config _config, config::Environment _environment,
                AuthenticatorFiles _files = AuthenticatorFiles());

  /// The user name of an admitted request: with no token every request is
  /// admitted with the empty name; else the first cookie of the session
  /// cookie's name must name an open, unexpired session.
  std::optional<std::string> check_access(
      const Poco::Net::HTTPRequest& _request) const;

  /// Opens a session and adds its Set-Cookie header. The session stays
  /// open when the cookie file cannot be written; that error is returned
  /// (empty when all went well). A failing random source opens nothing.
  std::string set_cookie(Poco::Net::HTTPResponse& _response);

  /// Ends every session of the user and rewrites the cookie file.
  void remove_cookies(const std::string& _username);

  /// Changes of the register; the in-memory change stays when the users
  /// file cannot be written, which throws.
  void add_user(const std::string& _user, const roles::Role& _role);
  void delete_user(const std::string& _user);
  void delete_all_users();

  /// The role of a user and whether the user is registered: everybody is
  /// an administrator while no user with a real role is registered.
  std::pair<roles::Role, bool> get_role(const std::string& _user) const;

  /// The numbers of users whose role is exactly "admin" and "normal".
  std::pair<int, int> count_roles() const;

  std::map<std::string, roles::Role> get_user_map() const;

  /// The identifier that usage events carry.
  std::string user_id() const;

  /// Whether the text equals the access token (in constant time).
  bool token_matches(const std::string& _text) const;

  /// The verdict on a login attempt with the token.
  struct TokenVerdict {
    enum class Result { accepted, refused, locked_out };
    Result result_;
    /// While locked out: how long the address must wait.
    std::chrono::seconds retry_after_{0};
  };

  /// Checks a token sent from a client address. After
  /// `loginFailuresBeforeLockout` wrong tokens in a row the address is
  /// locked out, for 1 s and twice as long at each further failure (at
  /// most 60 s): while locked out no token is even compared, so guessing
  /// goes no faster than about one try a second. A right token ends the
  /// count.
  TokenVerdict check_token(const std::string& _client,
                           const std::string& _text);

  /// Whether an access token is in force.
  bool has_token() const { return !config_.monitor_.token_.empty(); }

  /// "kelto-monitor-session-cookie-" + the HTTP port.
  std::string cookie_name() const;

  const config::Config& config() const { return config_; }

  /// Identifies this run of the monitor in usage events.
  const std::string& run_id() const { return run_id_; }

  /// The key that seals the cookie file.
  const std::string& cookie_key() const { return keys_.cookie_key_; }

  /// The session map as the cookie file holds it (before sealing).
  std::string sessions_json() const;

 private:
  /// Drops expired sessions; call with the write lock.
  void remove_expired_locked();

  struct Failures {
    std::int64_t count_ = 0;
    std::chrono::steady_clock::time_point locked_until_{};
  };
  /// Seals the session map into the cookie file; call with the write lock.
  void save_cookies() const;
  std::string sessions_json_locked() const;

  const config::Config config_;
  const config::Environment environment_;
  const AuthenticatorFiles files_;
  const authentication::secret::Keys keys_;
  const std::string run_id_;
  mutable std::shared_mutex lock_;
  std::map<std::string, CookieContainer> session_cookies_;
  std::mutex failures_mtx_;
  std::map<std::string, Failures> failures_;
  Users users_;
};

/// The value of the first cookie of that exact name in the request's Cookie
/// headers.
std::optional<std::string> find_cookie(const Poco::Net::HTTPRequest& _request,
                                       const std::string& _name);

}  // namespace monitor::authentication

#endif  // MONITOR_AUTHENTICATION_AUTHENTICATOR_HPP_
