#include "monitor/api/pipeline/Pipeline.hpp"

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"

namespace monitor::api::pipeline {

void load_from_disc(const std::string& _name, const std::vector<int>& _port) {
  commands::send_command_expect_success(
      commands::BasicCommand(_name, "Pipeline.load"),
      communication::infer_engine_port(_port));
}

}  // namespace monitor::api::pipeline
