#ifndef MONITOR_CONFIG_CONFIG_HPP_
#define MONITOR_CONFIG_CONFIG_HPP_

#include <cstdint>
#include <string>

#include <Poco/JSON/Object.h>

/// The monitor's settings: ../config.json, ../environment.json and the
/// command-line flags. Made once at start-up and never changed.
namespace monitor::config {

struct MonitorConfig {
  bool AllowPushNotifications = false;
  bool AllowRemoteIPs = false;
  std::string AllowedOrigin;
  bool LaunchBrowser = false;
  bool Log = false;
  std::int64_t HTTPPort = 0;
  std::int64_t HTTPSPort = 0;
  std::string ProxyURL;
  bool NoLogin = false;
  std::int64_t TCPPort = 0;
  /// Never read from or written to JSON.
  std::string Token;

  /// `proxyUrl` with one trailing "/" removed.
  std::string GetProxyURL() const;
  /// "*" when remote IPs are allowed, else `allowOrigin`.
  std::string GetAllowedOrigin() const;

  static MonitorConfig from_json(const Poco::JSON::Object& obj);
};

struct Config {
  /// Path of the file the record was read from.
  std::string Fname;
  bool InMemory = false;
  MonitorConfig Monitor;
  std::string ProjectDirectory;
  /// Whether `inMemory` was given (in the file or by a flag), so that the
  /// engines only receive it when the user set it.
  bool InMemoryGiven = false;

  /// Reads `path`, falling back to ../config.json; throws on a read or
  /// decode error.
  void GetFromFile(const std::string& path);

  static Config from_json(const Poco::JSON::Object& obj);
};

struct MonitorEnvironment {
  std::string EventURL;
  std::string BaseURL;
};

struct Environment {
  std::string Fname;
  MonitorEnvironment Monitor;

  /// Reads `path`, falling back to ../environment.json; throws on a read or
  /// decode error (start-up ends the process then).
  void GetFromFile(const std::string& path);
};

/// Reads a whole file; throws "open <path>: <reason>".
std::string ReadFile(const std::string& path);

}  // namespace monitor::config

#endif  // MONITOR_CONFIG_CONFIG_HPP_
