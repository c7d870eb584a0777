// The records of the commands sent to engines and to the monitor's own port.
#ifndef MONITOR_API_COMMANDS_COMMANDS_HPP_
#define MONITOR_API_COMMANDS_COMMANDS_HPP_

#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/api/commands/Command.hpp"
#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/commands/Pipeline.generated.hpp"

/// The records of the commands that the monitor sends to engines and to its
/// own TCP port, and the records that such commands embed.
namespace monitor::api::commands {

using json::ObjectPtr;
using json::Var;

/// Writes the command as compact JSON in one string frame. Nothing is read.
void send_command(const Command& _cmd, Poco::Net::StreamSocket& _socket);

/// Sends the command to the engine on `_port` over a connection of its own
/// and reads the reply, dropping progress lines; throws the reply unless it
/// is "Success!".
void send_command_expect_success(const Command& _cmd, int _port);

struct BasicCommand : Command {
  std::string name_;
  std::string type_;

  BasicCommand() = default;
  BasicCommand(std::string _name, std::string _type)
      : name_(std::move(_name)), type_(std::move(_type)) {}
  ObjectPtr to_json() const override;
  static BasicCommand from_json(const Poco::JSON::Object& _obj);
};

struct BasicTCPCommand : Command {
  std::string body_;
  std::string type_;

  BasicTCPCommand() = default;
  BasicTCPCommand(std::string _body, std::string _type)
      : body_(std::move(_body)), type_(std::move(_type)) {}
  ObjectPtr to_json() const override;
  static BasicTCPCommand from_json(const Poco::JSON::Object& _obj);
};

/// The columns of a table by role, as a pipeline expects them.
struct Schema {
  std::vector<std::string> categorical_;
  std::vector<std::string> join_key_;
  std::vector<std::string> numerical_;
  std::vector<std::string> target_;
  std::vector<std::string> text_;
  std::vector<std::string> time_stamp_;
  /// The data frame the schema was taken from (a fit's training frame);
  /// empty when unknown.
  std::string name_;

  ObjectPtr to_json() const;
  static Schema from_json(const Poco::JSON::Object& _obj);
};

// The data model's Placeholder and the Pipeline, whose keys are the record
// tables' "Placeholder" and "Pipeline", are written from them
// (Pipeline.generated.hpp).

/// Parameter name to candidate values or bounds.
using Subspace = ObjectPtr;

struct Space {
  std::vector<Subspace> feature_learners_;
  std::vector<Subspace> feature_selectors_;
  std::vector<Subspace> predictors_;

  ObjectPtr to_json() const;
  static Space from_json(const Poco::JSON::Object& _obj);
};

struct Hyperopt : Command {
  bool early_stopping_ = false;
  std::vector<ObjectPtr> evaluations_;
  std::string gaussian_kernel_;
  double gaussian_nugget_ = 0.0;
  std::string gaussian_optimization_algorithm_;
  std::string gaussian_optimization_burn_in_algorithm_;
  std::int64_t gaussian_optimization_burn_ins_ = 0;
  std::string name_;
  std::int64_t n_iter_ = 0;
  std::string optimization_algorithm_;
  std::string optimization_burn_in_algorithm_;
  std::int64_t optimization_burn_ins_ = 0;
  Space param_space_;
  Pipeline pipeline_record_;
  double ratio_iter_ = 0.0;
  std::string score_;
  std::uint64_t seed_ = 0;
  std::string surrogate_burn_in_algorithm_;
  std::string type_;

  ObjectPtr to_json() const override;
  static Hyperopt from_json(const Poco::JSON::Object& _obj);
};

}  // namespace monitor::api::commands

#endif  // MONITOR_API_COMMANDS_COMMANDS_HPP_
