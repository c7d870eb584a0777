#ifndef MONITOR_API_HYPEROPT_HYPEROPT_HPP_
#define MONITOR_API_HYPEROPT_HYPEROPT_HPP_

#include <string>

namespace monitor::api::hyperopt {

/// Asks the engine on `_port` to load the saved search folder of that name
/// (`Hyperopt.load`); throws the engine's reply unless it is "Success!".
void load_from_disc(const std::string& _name, int _port);

}  // namespace monitor::api::hyperopt

#endif  // MONITOR_API_HYPEROPT_HYPEROPT_HPP_
