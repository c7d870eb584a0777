#ifndef MONITOR_AUTHENTICATION_AUTHENTICATOR_HPP_
#define MONITOR_AUTHENTICATION_AUTHENTICATOR_HPP_

#include "monitor/config/Config.hpp"

namespace monitor::authentication {

/// The guard of the web interface: made at start-up from copies of the
/// configuration (with the access token) and of the environment. This
/// build keeps no users, roles or sessions (it serves no guarded route).
struct Authenticator {
  config::Config config_;
  config::Environment environment_;
};

}  // namespace monitor::authentication

#endif  // MONITOR_AUTHENTICATION_AUTHENTICATOR_HPP_
