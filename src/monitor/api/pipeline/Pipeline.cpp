#include "monitor/api/pipeline/Pipeline.hpp"

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"

namespace monitor::api::pipeline {

void LoadFromDisc(const std::string& name, const std::vector<int>& port) {
  commands::sendCommandExpectSuccess(
      commands::BasicCommand(name, "Pipeline.load"),
      communication::InferEnginePort(port));
}

}  // namespace monitor::api::pipeline
