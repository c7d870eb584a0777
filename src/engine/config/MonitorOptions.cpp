// The monitor's addresses as the engine knows them.

#include "engine/config/MonitorOptions.hpp"

#include "jsonutils/JSON.hpp"

namespace engine {
namespace config {

// Reads the monitor's ports and proxy address from JSON and builds the web interface's address
// from them, a proxy taking precedence over the local port.
MonitorOptions::MonitorOptions(const Poco::JSON::Object& _json_obj)
    : http_port_(
          jsonutils::JSON::get_value<unsigned long>(_json_obj, "httpPort")),
      https_port_(
          jsonutils::JSON::get_value<unsigned long>(_json_obj, "httpsPort")),
      proxy_url_(
          jsonutils::JSON::get_value<std::string>(_json_obj, "proxyUrl")),
      tcp_port_(
          jsonutils::JSON::get_value<unsigned long>(_json_obj, "tcpPort")) {}

std::string MonitorOptions::url() const {
  if (!proxy_url_.empty()) {
    // Exactly one slash is wanted before "#": an address ending in "/" gets "#/", any other "/#/".
    return proxy_url_ + (proxy_url_.back() == '/' ? "#/" : "/#/");
  }
  return "http://localhost:" + std::to_string(http_port_) + "/#/";
}

}  // namespace config
}  // namespace engine
