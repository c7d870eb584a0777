// The monitor's settings: ../config.json, ../environment.json and the
// command-line flags.

#include "monitor/config/Config.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "monitor/api/commands/JSON.hpp"

namespace monitor::config {

namespace json = api::commands::json;

std::int64_t MonitorConfig::default_http_threads() {
  return default_http_threads(
      static_cast<std::int64_t>(std::thread::hardware_concurrency()));
}

std::int64_t MonitorConfig::default_http_threads(const std::int64_t _cores) {
  // A page loads a few files at once over about six connections (a browser
  // opens no more to one host, whatever the number of its pages), and the
  // websocket of each open page holds one thread. At least 64, so that on a
  // small machine one user's 20 open pages keep their websockets (half of
  // the threads) with the rest serving their requests and a search; four
  // per core beyond, for a team's browsers, without letting connections
  // grow the threads without end.
  return std::max<std::int64_t>(64, 4 * _cores);
}

std::string MonitorConfig::get_proxy_url() const {
  if (!proxy_url_.empty() && proxy_url_.back() == '/') {
    return proxy_url_.substr(0, proxy_url_.size() - 1);
  }
  return proxy_url_;
}

std::string MonitorConfig::get_allowed_origin() const {
  return allow_remote_ips_ ? "*" : allowed_origin_;
}

namespace {

/// A limit of zero or less would refuse everything (or nothing): refused
/// at start-up with the key's name.
void check_limits(const MonitorConfig& _m) {
  const auto positive = [](const char* _key, double _value) {
    if (!(_value > 0.0)) {
      throw std::runtime_error(std::string("The setting '") + _key +
                               "' of config.json's monitor block must be "
                               "greater than zero.");
    }
  };
  positive("maxRequestBody", static_cast<double>(_m.max_request_body_));
  positive("maxEndpointRequests",
           static_cast<double>(_m.max_endpoint_requests_));
  positive("maxFormRequests", static_cast<double>(_m.max_form_requests_));
  positive("maxHttpThreads", static_cast<double>(_m.max_http_threads_));
  positive("requestIdleTimeout", _m.request_idle_timeout_);
  positive("maxSearchesPerProject",
           static_cast<double>(_m.max_searches_per_project_));
  positive("tcpFirstFrameTimeout", _m.tcp_first_frame_timeout_);
  positive("maxBundleSize", static_cast<double>(_m.max_bundle_size_));
  positive("maxBundleEntries", static_cast<double>(_m.max_bundle_entries_));
  positive("maxSessions", static_cast<double>(_m.max_sessions_));
  positive("sessionLifetime", static_cast<double>(_m.session_lifetime_));
  positive("loginFailuresBeforeLockout",
           static_cast<double>(_m.login_failures_before_lockout_));
}

}  // namespace

MonitorConfig MonitorConfig::from_json(const Poco::JSON::Object& _obj) {
  MonitorConfig m;
  json::get(_obj, "allowPushNotifications", &m.allow_push_notifications_);
  json::get(_obj, "allowRemoteIPs", &m.allow_remote_ips_);
  json::get(_obj, "allowOrigin", &m.allowed_origin_);
  json::get(_obj, "launchBrowser", &m.launch_browser_);
  json::get(_obj, "log", &m.log_);
  json::get(_obj, "httpPort", &m.http_port_);
  json::get(_obj, "httpsPort", &m.https_port_);
  json::get(_obj, "proxyUrl", &m.proxy_url_);
  json::get(_obj, "noLogin", &m.no_login_);
  json::get(_obj, "tcpPort", &m.tcp_port_);
  json::get(_obj, "maxRequestBody", &m.max_request_body_);
  json::get(_obj, "maxEndpointRequests", &m.max_endpoint_requests_);
  json::get(_obj, "maxFormRequests", &m.max_form_requests_);
  json::get(_obj, "maxHttpThreads", &m.max_http_threads_);
  json::get(_obj, "requestIdleTimeout", &m.request_idle_timeout_);
  json::get(_obj, "maxSearchesPerProject", &m.max_searches_per_project_);
  json::get(_obj, "tcpFirstFrameTimeout", &m.tcp_first_frame_timeout_);
  json::get(_obj, "maxBundleSize", &m.max_bundle_size_);
  json::get(_obj, "maxBundleEntries", &m.max_bundle_entries_);
  json::get(_obj, "maxSessions", &m.max_sessions_);
  json::get(_obj, "sessionLifetime", &m.session_lifetime_);
  json::get(_obj, "loginFailuresBeforeLockout",
            &m.login_failures_before_lockout_);
  check_limits(m);
  return m;
}

Config Config::from_json(const Poco::JSON::Object& _obj) {
  Config c;
  json::get(_obj, "inMemory", &c.in_memory_);
  const auto* in_memory = json::find(_obj, "inMemory");
  c.in_memory_given_ = in_memory != nullptr && !in_memory->isEmpty();
  json::get(_obj, "monitor", &c.monitor_);
  json::get(_obj, "projectDirectory", &c.project_directory_);
  if (const auto* engine = json::find(_obj, "engine");
      engine != nullptr && !engine->isEmpty()) {
    json::get(*json::as_object(*engine, "engine"), "port", &c.engine_port_);
  }
  return c;
}

std::string read_file(const std::string& _path) {
  std::ifstream in(_path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("open " + _path + ": " + std::strerror(errno));
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) {
    throw std::runtime_error("read " + _path + ": " + std::strerror(errno));
  }
  return out.str();
}

namespace {

/// Reads the file or its fallback; returns the text and sets `_fname`.
std::string read_with_fallback(const std::string& _path,
                               const std::string& _fallback,
                               std::string* _fname) {
  try {
    auto text = read_file(_path);
    *_fname = _path;
    return text;
  } catch (const std::exception&) {
    auto text = read_file(_fallback);
    *_fname = _fallback;
    return text;
  }
}

/// Decodes the first JSON value of the text as an object; whatever follows
/// that value is ignored.
json::ObjectPtr decode_object(const std::string& _text) {
  try {
    return json::parse_object(_text);
  } catch (const std::exception&) {
    // The shortest prefix that ends with "}" and parses is the first value.
    for (auto pos = _text.find('}'); pos != std::string::npos;
         pos = _text.find('}', pos + 1)) {
      try {
        return json::parse_object(_text.substr(0, pos + 1));
      } catch (const std::exception&) {
        continue;  // not a whole value yet: try up to the next "}"
      }
    }
    throw;
  }
}

}  // namespace

void Config::get_from_file(const std::string& _path) {
  std::string fname;
  const auto text = read_with_fallback(_path, "../config.json", &fname);
  auto parsed = from_json(*decode_object(text));
  parsed.fname_ = fname;
  *this = std::move(parsed);
}

void Environment::get_from_file(const std::string& _path) {
  std::string fname;
  const auto text = read_with_fallback(_path, "../environment.json", &fname);
  const auto obj = decode_object(text);
  Environment env;
  env.fname_ = fname;
  if (const auto* m = json::find(*obj, "monitor"); m && !m->isEmpty()) {
    const auto mon = json::as_object(*m, "monitor");
    json::get(*mon, "eventURL", &env.monitor_.event_url_);
    json::get(*mon, "baseURL", &env.monitor_.base_url_);
  }
  *this = std::move(env);
}

}  // namespace monitor::config
