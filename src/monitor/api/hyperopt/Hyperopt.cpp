#include "monitor/api/hyperopt/Hyperopt.hpp"

#include "monitor/api/commands/Commands.hpp"

namespace monitor::api::hyperopt {

void LoadFromDisc(const std::string& name, int port) {
  commands::sendCommandExpectSuccess(
      commands::BasicCommand(name, "Hyperopt.load"), port);
}

}  // namespace monitor::api::hyperopt
