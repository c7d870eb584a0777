#include "monitor/api/hyperopt/Hyperopt.hpp"

#include <stdexcept>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"

namespace monitor::api::hyperopt {

void LoadFromDisc(const std::string& name, int port) {
  namespace comm = api::communication;
  auto socket = comm::CreateConnectionToEngine(port);
  std::string reply;
  try {
    commands::BasicCommand(name, "Hyperopt.load").Send(socket);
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

}  // namespace monitor::api::hyperopt
