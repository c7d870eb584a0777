#ifndef MONITOR_CONFIG_CONFIG_HPP_
#define MONITOR_CONFIG_CONFIG_HPP_

// The monitor's settings: ../config.json, ../environment.json and the
// command-line flags.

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

  // Limits that keep the monitor's memory, threads and disk bounded
  // whatever its clients send. A missing key keeps the default.

  /// `maxRequestBody`: the largest HTTP request body in bytes (413 above).
  std::int64_t max_request_body_ = std::int64_t{64} << 20;
  /// `maxEndpointRequests`: requests that "/predict/" and "/transform/"
  /// each serve at once; later ones wait for a free place.
  std::int64_t max_endpoint_requests_ = 4;
  /// `maxFormRequests`: requests that the form routes ("/uploaddataframe/",
  /// "/launchhyperopt/", "/saveproject/", "/loadproject/") serve at once,
  /// all together; later ones wait for a free place.
  std::int64_t max_form_requests_ = 2;
  /// `maxHttpThreads`: threads that serve HTTP connections at once (four
  /// per core, at least 64); later connections wait in a queue of as many,
  /// and those beyond it are answered 503 at once. Open pages hold at most
  /// half of the threads with their live-update websockets. Idle threads
  /// end after a few seconds.
  std::int64_t max_http_threads_ = default_http_threads();
  /// `requestIdleTimeout`: seconds an HTTP request may send nothing while
  /// its headers or body are due; then it is dropped. Its headers must
  /// have arrived whole within as long, and its body within as long again
  /// plus one second for every 64 KiB it announces.
  double request_idle_timeout_ = 10.0;
  /// `maxSearchesPerProject`: hyperparameter searches that run at once in
  /// one project; a launch beyond it is refused.
  std::int64_t max_searches_per_project_ = 2;
  /// `tcpFirstFrameTimeout`: seconds within which a client of the TCP
  /// command port must have sent its whole command.
  double tcp_first_frame_timeout_ = 10.0;
  /// `maxBundleSize`: the largest unpacked size of a project bundle in
  /// bytes, and `maxBundleEntries`: its largest number of files.
  std::int64_t max_bundle_size_ = std::int64_t{64} << 30;
  std::int64_t max_bundle_entries_ = 100000;
  /// `maxSessions`: open sessions of the web interface; a new login ends
  /// the oldest beyond it. `sessionLifetime`: seconds a session lasts.
  std::int64_t max_sessions_ = 100;
  std::int64_t session_lifetime_ = 30 * 24 * 3600;
  /// `loginFailuresBeforeLockout`: wrong tokens from one address before
  /// its attempts are refused for a while (1 s, doubling to at most 60 s).
  std::int64_t login_failures_before_lockout_ = 5;

  /// Four threads per core of this machine, or of one of _cores cores,
  /// at least 64.
  static std::int64_t default_http_threads();
  static std::int64_t default_http_threads(std::int64_t _cores);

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
  /// `engine.port`: the first port handed to an engine; the monitor counts
  /// up from it to the first port that nothing uses.
  std::int64_t engine_port_ = DEFAULT_ENGINE_PORT;

  static constexpr std::int64_t DEFAULT_ENGINE_PORT = 1708;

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
