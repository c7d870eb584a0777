#include "monitor/api/pipeline/Pipeline.hpp"

#include <stdexcept>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"

namespace monitor::api::pipeline {

void LoadFromDisc(const std::string& name, const std::vector<int>& port) {
  namespace comm = api::communication;
  auto socket = comm::CreateConnectionToEngine(comm::InferEnginePort(port));
  std::string reply;
  try {
    commands::BasicCommand(name, "Pipeline.load").Send(socket);
    reply = comm::Log(socket, nullptr);
  } catch (...) {
    socket.close();
    throw;
  }
  socket.close();
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }
}

}  // namespace monitor::api::pipeline
