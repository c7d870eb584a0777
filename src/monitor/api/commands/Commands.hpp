#ifndef MONITOR_API_COMMANDS_COMMANDS_HPP_
#define MONITOR_API_COMMANDS_COMMANDS_HPP_

#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/api/commands/JSON.hpp"

/// The records of the commands that the monitor sends to engines and to its
/// own TCP port, and the records that such commands embed.
namespace monitor::api::commands {

using json::ObjectPtr;
using json::Var;

/// A command that can be put on the wire.
class Command {
 public:
  virtual ~Command() = default;
  virtual ObjectPtr to_json() const = 0;
  /// Writes the record as one string frame.
  void Send(Poco::Net::StreamSocket& socket) const;
};

/// Writes the command as compact JSON in one string frame. Nothing is read.
void sendCommand(const Command& cmd, Poco::Net::StreamSocket& socket);

/// Sends the command to the engine on `port` over a connection of its own
/// and reads the reply, dropping progress lines; throws the reply unless it
/// is "Success!".
void sendCommandExpectSuccess(const Command& cmd, int port);

struct BasicCommand : Command {
  std::string Name;
  std::string Type;

  BasicCommand() = default;
  BasicCommand(std::string name, std::string type)
      : Name(std::move(name)), Type(std::move(type)) {}
  ObjectPtr to_json() const override;
  static BasicCommand from_json(const Poco::JSON::Object& obj);
};

struct BasicTCPCommand : Command {
  std::string Body;
  std::string Type;

  BasicTCPCommand() = default;
  BasicTCPCommand(std::string body, std::string type)
      : Body(std::move(body)), Type(std::move(type)) {}
  ObjectPtr to_json() const override;
  static BasicTCPCommand from_json(const Poco::JSON::Object& obj);
};

/// The columns of a table by role, as a pipeline expects them.
struct Schema {
  std::vector<std::string> Categorical;
  std::vector<std::string> JoinKey;
  std::vector<std::string> Numerical;
  std::vector<std::string> Target;
  std::vector<std::string> Text;
  std::vector<std::string> TimeStamp;

  ObjectPtr to_json() const;
  static Schema from_json(const Poco::JSON::Object& obj);
};

/// The data model of a pipeline: one table and the tables joined to it.
struct Placeholder {
  std::vector<bool> AllowLaggedTargets;
  std::vector<double> Horizon;
  std::vector<std::string> JoinKeysUsed;
  std::vector<Placeholder> JoinedTables;
  std::vector<double> Memory;
  std::string Name;
  std::vector<std::string> OtherJoinKeysUsed;
  std::vector<std::string> OtherTimeStampsUsed;
  std::vector<std::string> Relationship;
  std::vector<std::string> TimeStampsUsed;
  std::vector<std::string> UpperTimeStampsUsed;

  ObjectPtr to_json() const;
  static Placeholder from_json(const Poco::JSON::Object& obj);
  /// Indented JSON (four blanks per level); empty when writing fails.
  std::string String() const;
};

struct Pipeline : Command {
  Placeholder DataModel;
  std::vector<Var> FeatureLearners;
  std::vector<Var> FeatureSelectors;
  bool IncludeCategorical = false;
  std::string Name;
  std::vector<Placeholder> Peripheral;
  std::vector<Var> Predictors;
  std::vector<Var> Preprocessors;
  double ShareSelectedFeatures = 0.0;
  std::vector<std::string> Tags;
  std::string Type;

  ObjectPtr to_json() const override;
  static Pipeline from_json(const Poco::JSON::Object& obj);
  /// A copy that shares nothing with this record (through JSON).
  Pipeline DeepCopy() const;
};

/// Parameter name to candidate values or bounds.
using Subspace = ObjectPtr;

struct Space {
  std::vector<Subspace> FeatureLearners;
  std::vector<Subspace> FeatureSelectors;
  std::vector<Subspace> Predictors;

  ObjectPtr to_json() const;
  static Space from_json(const Poco::JSON::Object& obj);
};

struct Hyperopt : Command {
  bool EarlyStopping = false;
  std::vector<ObjectPtr> Evaluations;
  std::string GaussianKernel;
  double GaussianNugget = 0.0;
  std::string GaussianOptimizationAlgorithm;
  std::string GaussianOptimizationBurnInAlgorithm;
  std::int64_t GaussianOptimizationBurnIns = 0;
  std::string Name;
  std::int64_t NIter = 0;
  std::string OptimizationAlgorithm;
  std::string OptimizationBurnInAlgorithm;
  std::int64_t OptimizationBurnIns = 0;
  Space ParamSpace;
  Pipeline PipelineRecord;
  double RatioIter = 0.0;
  std::string Score;
  std::uint64_t Seed = 0;
  std::string SurrogateBurnInAlgorithm;
  std::string Type;

  ObjectPtr to_json() const override;
  static Hyperopt from_json(const Poco::JSON::Object& obj);
};

}  // namespace monitor::api::commands

#endif  // MONITOR_API_COMMANDS_COMMANDS_HPP_
