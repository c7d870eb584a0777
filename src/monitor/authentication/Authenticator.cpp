// The monitor's sign-in: session cookies, tokens and the checks of every
// request.

#include "monitor/authentication/Authenticator.hpp"

#include <Poco/Base64Encoder.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "monitor/data/helpers/Files.hpp"
#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/helpers/Time.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/authentication/Track.hpp"

namespace monitor::authentication {

namespace {

using JsonValue = data::helpers::JsonValue;

/// Addresses whose failed logins are remembered; beyond that the ones no
/// longer locked out are forgotten first.
constexpr std::size_t MAX_REMEMBERED_ADDRESSES = 10000;

/// The longest lock-out.
constexpr std::chrono::seconds MAX_LOCKOUT{60};

std::string base64url(const std::string& _bytes) {
  std::ostringstream out;
  Poco::Base64Encoder enc(out, Poco::BASE64_URL_ENCODING);
  enc.rdbuf()->setLineLength(0);
  enc << _bytes;
  enc.close();
  return out.str();
}

std::string trim(const std::string& _s) {
  const auto b = _s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = _s.find_last_not_of(" \t");
  return _s.substr(b, e - b + 1);
}

}  // namespace

std::string Cookie::header() const {
  return name_ + "=" + value_ + "; Path=" + path_ +
         "; Expires=" + data::helpers::http_date(expires_) +
         "; HttpOnly; SameSite=Strict";
}

std::optional<std::string> find_cookie(const Poco::Net::HTTPRequest& _request,
                                       const std::string& _name) {
  for (auto it = _request.find("Cookie"); it != _request.end(); ++it) {
    if (Poco::icompare(it->first, "Cookie") != 0) break;
    std::istringstream pairs(it->second);
    for (std::string pair; std::getline(pairs, pair, ';');) {
      const auto eq = pair.find('=');
      if (eq == std::string::npos) continue;
      if (trim(pair.substr(0, eq)) == _name) {
        auto value = trim(pair.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        return value;
      }
    }
  }
  return std::nullopt;
}

Authenticator::Authenticator(config::Config _config,
                             config::Environment _environment,
                             AuthenticatorFiles _files)
    : config_(std::move(_config)),
      environment_(std::move(_environment)),
      files_(std::move(_files)),
      keys_(authentication::secret::Keys::load_or_create(files_.keys_)),
      run_id_(authentication::secret::random_hex(16)),
      users_(files_.users_, keys_.signing_key_) {}

std::string Authenticator::cookie_name() const {
  return "kelto-monitor-session-cookie-" +
         std::to_string(config_.monitor_.http_port_);
}

bool Authenticator::token_matches(const std::string& _text) const {
  return authentication::secret::constant_time_equal(_text,
                                                     config_.monitor_.token_);
}

std::optional<std::string> Authenticator::check_access(
    const Poco::Net::HTTPRequest& _request) const {
  if (config_.monitor_.token_.empty()) return std::string();
  const std::shared_lock<std::shared_mutex> lock(lock_);
  const auto value = find_cookie(_request, cookie_name());
  if (!value) return std::nullopt;
  const auto it = session_cookies_.find(*value);
  if (it == session_cookies_.end() ||
      it->second.cookie_.expires_ <= std::chrono::system_clock::now()) {
    return std::nullopt;
  }
  return it->second.username_;
}

Authenticator::TokenVerdict Authenticator::check_token(
    const std::string& _client, const std::string& _text) {
  using Result = TokenVerdict::Result;
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(failures_mtx_);
  auto it = failures_.find(_client);
  if (it != failures_.end() && it->second.locked_until_ > now) {
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(it->second.locked_until_ - now);
    return {Result::locked_out, left};
  }
  if (token_matches(_text)) {
    if (it != failures_.end()) failures_.erase(it);
    return {Result::accepted};
  }
  if (it == failures_.end()) {
    if (failures_.size() >= MAX_REMEMBERED_ADDRESSES) {
      for (auto jt = failures_.begin(); jt != failures_.end();) {
        jt = jt->second.locked_until_ <= now ? failures_.erase(jt) : ++jt;
      }
      if (failures_.size() >= MAX_REMEMBERED_ADDRESSES) failures_.clear();
    }
    it = failures_.emplace(_client, Failures()).first;
  }
  auto& f = it->second;
  ++f.count_;
  const auto threshold = config_.monitor_.login_failures_before_lockout_;
  if (f.count_ >= threshold) {
    const auto doublings = std::min<std::int64_t>(f.count_ - threshold, 6);
    f.locked_until_ =
        now + std::min(MAX_LOCKOUT,
                       std::chrono::seconds(std::int64_t{1} << doublings));
  }
  return {Result::refused};
}

std::string Authenticator::set_cookie(Poco::Net::HTTPResponse& _response) {
  const auto uid = user_id();
  Cookie cookie;
  try {
    cookie.name_ = cookie_name();
    cookie.value_ = base64url(authentication::secret::random_bytes(16));
    cookie.expires_ = std::chrono::system_clock::now() +
                      std::chrono::seconds(config_.monitor_.session_lifetime_);
  } catch (const std::exception& ex) {
    return ex.what();
  }
  const std::unique_lock<std::shared_mutex> lock(lock_);
  remove_expired_locked();
  // At the cap the session that ends soonest (the oldest) makes room, so
  // that the file stays small however often someone logs in.
  const auto cap = static_cast<std::size_t>(config_.monitor_.max_sessions_);
  while (!session_cookies_.empty() && session_cookies_.size() >= cap) {
    auto oldest = session_cookies_.begin();
    for (auto it = session_cookies_.begin(); it != session_cookies_.end();
         ++it) {
      if (it->second.cookie_.expires_ < oldest->second.cookie_.expires_) {
        oldest = it;
      }
    }
    session_cookies_.erase(oldest);
  }
  session_cookies_[cookie.value_] = CookieContainer{cookie, ""};
  _response.add("Set-Cookie", cookie.header());
  std::thread([uid, env = environment_.monitor_, run = run_id_,
               install = keys_.installation_id_] {
    authentication::track::event(uid, "Logged in browser", install, run,
                                 env.event_url_);
  }).detach();
  try {
    save_cookies();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "";
}

void Authenticator::remove_expired_locked() {
  const auto now = std::chrono::system_clock::now();
  for (auto it = session_cookies_.begin(); it != session_cookies_.end();) {
    if (it->second.cookie_.expires_ < now) {
      it = session_cookies_.erase(it);
    } else {
      ++it;
    }
  }
}

void Authenticator::remove_cookies(const std::string& _username) {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  for (auto it = session_cookies_.begin(); it != session_cookies_.end();) {
    if (it->second.username_ == _username) {
      it = session_cookies_.erase(it);
    } else {
      ++it;
    }
  }
  try {
    save_cookies();
  } catch (const std::exception& ex) {
    api::communication::log_line("Unable to write the cookie file: " +
                                 std::string(ex.what()));
  }
}

std::string Authenticator::sessions_json_locked() const {
  JsonValue::Object sessions;
  for (const auto& [value, container] : session_cookies_) {
    const auto& c = container.cookie_;
    JsonValue::Object cookie = {
        {"Name", c.name_},
        {"Value", c.value_},
        {"Path", c.path_},
        {"Domain", ""},
        {"Expires", data::helpers::rfc3339_nano(c.expires_)},
        {"RawExpires", ""},
        {"MaxAge", 0},
        {"Secure", false},
        {"HttpOnly", true},
        {"SameSite", 3},
        {"Raw", ""},
        {"Unparsed", nullptr}};
    sessions.emplace_back(
        value, JsonValue::Object{{"Cookie", JsonValue(std::move(cookie))},
                                 {"Username", container.username_}});
  }
  return JsonValue(std::move(sessions)).dump();
}

std::string Authenticator::sessions_json() const {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  return sessions_json_locked();
}

void Authenticator::save_cookies() const {
  const auto sealed = authentication::secret::encrypt(sessions_json_locked(),
                                                      keys_.cookie_key_);
  data::helpers::write_file_atomic(files_.cookies_, sealed, 0600);
}

void Authenticator::add_user(const std::string& _user,
                             const roles::Role& _role) {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  users_.add_user(_user, _role);
}

void Authenticator::delete_user(const std::string& _user) {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  for (auto it = session_cookies_.begin(); it != session_cookies_.end();) {
    if (it->second.username_ == _user) {
      it = session_cookies_.erase(it);
    } else {
      ++it;
    }
  }
  users_.delete_user(_user);
}

void Authenticator::delete_all_users() {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  session_cookies_.clear();
  users_.delete_all();
}

std::pair<roles::Role, bool> Authenticator::get_role(
    const std::string& _user) const {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  bool any = false;
  for (const auto& [_, role] : users_.user_map()) {
    if (role != roles::UNAUTHORIZED) {
      any = true;
      break;
    }
  }
  if (!any) return {roles::ADMIN, false};
  const auto it = users_.user_map().find(_user);
  if (it == users_.user_map().end()) return {roles::UNAUTHORIZED, false};
  return {it->second, true};
}

std::pair<int, int> Authenticator::count_roles() const {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  int admins = 0;
  int normals = 0;
  for (const auto& [_, role] : users_.user_map()) {
    if (role == roles::ADMIN) ++admins;
    if (role == roles::NORMAL) ++normals;
  }
  return {admins, normals};
}

std::map<std::string, roles::Role> Authenticator::get_user_map() const {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  return users_.user_map();
}

std::string Authenticator::user_id() const {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  return keys_.installation_id_;
}

}  // namespace monitor::authentication
