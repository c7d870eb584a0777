// A record that the monitor can put on the wire as a command.
#ifndef MONITOR_API_COMMANDS_COMMAND_HPP_
#define MONITOR_API_COMMANDS_COMMAND_HPP_

#include <Poco/Net/StreamSocket.h>

#include "monitor/api/commands/JSON.hpp"

namespace monitor::api::commands {

using json::ObjectPtr;
using json::Var;

/// A command that can be put on the wire.
class Command {
 public:
  virtual ~Command() = default;
  virtual ObjectPtr to_json() const = 0;
  /// Writes the record as one string frame.
  void send(Poco::Net::StreamSocket& _socket) const;
};

}  // namespace monitor::api::commands

#endif  // MONITOR_API_COMMANDS_COMMAND_HPP_
