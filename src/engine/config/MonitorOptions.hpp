#ifndef ENGINE_CONFIG_MONITOROPTIONS_HPP_
#define ENGINE_CONFIG_MONITOROPTIONS_HPP_

// The monitor's addresses as the engine knows them.

#include <Poco/JSON/Object.h>

#include <string>

namespace engine {
namespace config {

/// The monitor's addresses as the engine knows them.
struct MonitorOptions {
  MonitorOptions() = default;

  /// From the "monitor" object of config.json; every key is required.
  explicit MonitorOptions(const Poco::JSON::Object& _json_obj);

  /// The address of the monitor's web interface.
  std::string url() const;

  /// Port of the monitor's web interface.
  unsigned long http_port_ = 1709;

  /// HTTPS port of the monitor.
  unsigned long https_port_ = 1710;

  /// Address of the web interface behind a proxy; empty when there is none.
  std::string proxy_url_ = "";

  /// Port of the monitor's TCP command server.
  unsigned long tcp_port_ = 1711;
};

}  // namespace config
}  // namespace engine

#endif  // ENGINE_CONFIG_MONITOROPTIONS_HPP_
