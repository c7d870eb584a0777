#ifndef MONITOR_CONFIG_CONFIG_HPP_
#define MONITOR_CONFIG_CONFIG_HPP_

#include <cstdint>
#include <string>

#include <Poco/JSON/Object.h>

/// The monitor's settings: ../config.json, ../environment.json and the
/// command-line flags. Made once at start-up and never changed.
namespace monitor::config {

struct MonitorConfig {
  bool allow_push_notifications_ = false;
  bool allow_remote_ips_ = false;
  std::string allowed_origin_;
  bool launch_browser_ = false;
  bool log_ = false;
  std::int64_t http_port_ = 0;
  std::int64_t https_port_ = 0;
  std::string proxy_url_;
  bool no_login_ = false;
  std::int64_t tcp_port_ = 0;
  /// Never read from or written to JSON.
  std::string token_;

  /// `proxyUrl` with one trailing "/" removed.
  std::string get_proxy_url() const;
  /// "*" when remote IPs are allowed, else `allowOrigin`.
  std::string get_allowed_origin() const;

  static MonitorConfig from_json(const Poco::JSON::Object& _obj);
};

struct Config {
  /// Path of the file the record was read from.
  std::string fname_;
  bool in_memory_ = false;
  MonitorConfig monitor_;
  std::string project_directory_;
  /// Whether `inMemory` was given (in the file or by a flag), so that the
  /// engines only receive it when the user set it.
  bool in_memory_given_ = false;

  /// Reads `_path`, falling back to ../config.json; throws on a read or
  /// decode error.
  void get_from_file(const std::string& _path);

  static Config from_json(const Poco::JSON::Object& _obj);
};

struct MonitorEnvironment {
  std::string event_url_;
  std::string base_url_;
};

struct Environment {
  std::string fname_;
  MonitorEnvironment monitor_;

  /// Reads `_path`, falling back to ../environment.json; throws on a read or
  /// decode error (start-up ends the process then).
  void get_from_file(const std::string& _path);
};

/// Reads a whole file; throws "open <path>: <reason>".
std::string read_file(const std::string& _path);

}  // namespace monitor::config

#endif  // MONITOR_CONFIG_CONFIG_HPP_
