// The engine's stop flag, set by SIGINT and by the "shutdown" command.

#include "engine/srv/shutdown.hpp"

namespace engine {
namespace srv {

namespace {
std::atomic<bool> flag{false};
}  // namespace

std::atomic<bool>* const shutdown = &flag;

void handle_signal(int) { shutdown->store(true); }

}  // namespace srv
}  // namespace engine
