#include "monitor/api/hyperopt/Hyperopt.hpp"

#include "monitor/api/commands/Commands.hpp"

namespace monitor::api::hyperopt {

void load_from_disc(const std::string& _name, int _port) {
  commands::send_command_expect_success(
      commands::BasicCommand(_name, "Hyperopt.load"), _port);
}

}  // namespace monitor::api::hyperopt
