// Commands of pipelines, hyperparameter searches and data containers that
// this build does not offer yet.

#include "engine/handlers/unavailable/LaterCommands.hpp"

#include <stdexcept>

namespace engine {
namespace handlers {
namespace unavailable {

const std::set<std::string>& later_commands() {
  static const std::set<std::string> names = {};
  return names;
}

void refuse_later_command(const std::string& _type) {
  throw std::runtime_error("Command '" + _type +
                           "' is not available in this build.");
}

}  // namespace unavailable
}  // namespace handlers
}  // namespace engine
