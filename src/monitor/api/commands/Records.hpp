// The command records of the frame, column, database and pipeline operations.
#ifndef MONITOR_API_COMMANDS_RECORDS_HPP_
#define MONITOR_API_COMMANDS_RECORDS_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/api/commands/Commands.hpp"

/// The command records of the data-frame, column, database and pipeline
/// operations. "any" fields hold a JSON value (a container's or a column's
/// command, typically) and are written as null when they hold nothing.
namespace monitor::api::commands {

/// One aggregation of a column ("avg", "count", ...).
struct Aggregation : Command {
  std::string as_ = "new_column";
  Var col_;
  std::string type_;

  ObjectPtr to_json() const override;
  static Aggregation from_json(const Poco::JSON::Object& _obj);
};

struct AggregateColumn : Command {
  std::optional<Aggregation> aggregation_;
  std::string df_name_;
  std::string name_;
  std::string type_ = "FloatColumn.aggregate";

  ObjectPtr to_json() const override;
  static AggregateColumn from_json(const Poco::JSON::Object& _obj);
};

struct DatabaseCommand : Command {
  std::string conn_id_;
  std::string name_;
  std::string type_ = "Database.get_colnames";

  ObjectPtr to_json() const override;
  static DatabaseCommand from_json(const Poco::JSON::Object& _obj);
};

struct Delete : Command {
  std::string name_;
  bool mem_only_ = false;
  std::string type_;

  ObjectPtr to_json() const override;
  static Delete from_json(const Poco::JSON::Object& _obj);
};

struct Deploy : Command {
  bool deploy_ = false;
  std::string name_;
  std::string type_ = "Pipeline.deploy";

  ObjectPtr to_json() const override;
  static Deploy from_json(const Poco::JSON::Object& _obj);
};

struct TransformPipelineInit : Command {
  bool http_request_ = false;
  std::string name_;
  std::string type_ = "Pipeline.transform";

  ObjectPtr to_json() const override;
  static TransformPipelineInit from_json(const Poco::JSON::Object& _obj);
};

/// The column that a view adds to its base.
struct Added {
  ObjectPtr col_;
  std::string name_;
  std::string role_;
  std::vector<std::string> subroles_;
  std::string unit_;

  ObjectPtr to_json() const;
  static Added from_json(const Poco::JSON::Object& _obj);
};

struct FitPipeline : Command {
  std::string name_;
  std::vector<Var> peripheral_dfs_;
  /// The definition the fit is for (a "Pipeline" record without its type
  /// and name), which the engine files under name_ only when the fit
  /// succeeds; left out, the fit is for the definition the engine holds.
  Var pipeline_;
  Var population_df_;
  std::string type_ = "Pipeline.fit";
  Var validation_df_;

  ObjectPtr to_json() const override;
  static FitPipeline from_json(const Poco::JSON::Object& _obj);
};

struct LaunchHyperopt : Command {
  std::string name_;
  std::vector<Var> peripheral_dfs_;
  Var population_training_df_;
  Var population_validation_df_;
  std::string type_ = "Hyperopt.launch";

  ObjectPtr to_json() const override;
  static LaunchHyperopt from_json(const Poco::JSON::Object& _obj);
};

/// A column of a data frame, or a new column computed from `col_`.
struct Column : Command {
  Var col_;
  std::string df_name_;
  std::string name_;
  std::string role_;
  std::string type_;
  std::string unit_;

  ObjectPtr to_json() const override;
  static Column from_json(const Poco::JSON::Object& _obj);
};

struct GetContent : Command {
  std::string conn_id_;
  std::int64_t draw_ = 0;
  std::int64_t length_ = 0;
  std::string name_;
  std::int64_t start_ = 0;
  std::string type_;

  ObjectPtr to_json() const override;
  static GetContent from_json(const Poco::JSON::Object& _obj);
};

struct CalcColumnPlots : Command {
  std::string df_name_;
  std::string name_;
  std::int64_t num_bins_ = 0;
  std::string role_;
  std::string target_name_;
  std::string target_role_;
  std::string type_;

  ObjectPtr to_json() const override;
  static CalcColumnPlots from_json(const Poco::JSON::Object& _obj);
};

struct View : Command {
  std::optional<Added> added_;
  Var base_;
  std::vector<std::string> dropped_;
  std::string last_change_;
  std::string name_;
  ObjectPtr subselection_;
  std::string type_ = "View";

  ObjectPtr to_json() const override;
  static View from_json(const Poco::JSON::Object& _obj);
};

/// A column expression.
struct ColumnView : Command {
  Var condition_;
  Var operand1_;
  Var operand2_;
  std::string operator_;
  std::optional<std::uint64_t> seed_;
  std::string type_;
  std::vector<std::string> time_formats_;
  Var value_;

  ObjectPtr to_json() const override;
  static ColumnView from_json(const Poco::JSON::Object& _obj);
};

struct ToSQL : Command {
  std::string dialect_;
  std::string name_;
  std::int64_t nchar_categorical_ = 0;
  std::int64_t nchar_join_key_ = 0;
  std::int64_t nchar_text_ = 0;
  std::string schema_;
  bool subfeatures_ = true;
  bool targets_ = false;
  std::string type_ = "Pipeline.to_sql";

  ObjectPtr to_json() const override;
  static ToSQL from_json(const Poco::JSON::Object& _obj);
};

struct TransformPipeline : Command {
  std::string df_name_;
  std::string name_;
  std::int32_t num_threads_ = 0;
  std::vector<Var> peripheral_dfs_;
  Var population_df_;
  bool predict_ = false;
  bool score_ = false;
  std::string table_name_;
  std::string type_ = "Pipeline.transform";

  ObjectPtr to_json() const override;
  static TransformPipeline from_json(const Poco::JSON::Object& _obj);
};

/// The column names of a table by role (the eight roles, in their order).
struct RoleLists {
  std::vector<std::string> categorical_;
  std::vector<std::string> join_keys_;
  std::vector<std::string> numerical_;
  std::vector<std::string> targets_;
  std::vector<std::string> text_;
  std::vector<std::string> time_stamps_;
  std::vector<std::string> unused_floats_;
  std::vector<std::string> unused_strings_;
};

/// The record of a data-frame handle; never sent by itself.
struct DataFrame : Command, RoleLists {
  std::string last_change_;
  std::string name_;
  std::string type_ = "DataFrame";

  ObjectPtr to_json() const override;
  static DataFrame from_json(const Poco::JSON::Object& _obj);
};

struct FromJSON : Command, RoleLists {
  /// Appends to an existing frame instead of replacing it (the engine
  /// requires the key).
  bool append_ = false;
  std::string name_;
  std::optional<std::vector<std::string>> time_formats_;
  std::string type_ = "DataFrame.from_json";

  ObjectPtr to_json() const override;
  static FromJSON from_json(const Poco::JSON::Object& _obj);
};

struct FromQuery : Command, RoleLists {
  std::string conn_id_;
  std::string name_;
  std::string query_;
  std::string type_ = "DataFrame.from_query";

  ObjectPtr to_json() const override;
  static FromQuery from_json(const Poco::JSON::Object& _obj);
};

/// The client's tuning command as the engine forwards it.
struct Tune : Command {
  bool allow_lagged_targets_ = false;
  double delta_t_ = 0.0;
  double horizon_ = 0.0;
  double memory_ = 0.0;
  std::string name_;
  std::int64_t n_iter_ = 0;
  std::int32_t num_threads_ = 0;
  std::vector<Var> peripheral_dfs_;
  Pipeline pipeline_;
  Var population_training_df_;
  Var population_validation_df_;
  std::string score_;
  std::vector<std::string> self_join_keys_;
  std::string ts_name_;
  std::string type_;
  std::string what_;

  ObjectPtr to_json() const override;
  static Tune from_json(const Poco::JSON::Object& _obj);
};

/// The command of any record as a JSON value (for embedding).
Var command_var(const Command& _cmd);

/// The compact JSON text of a command.
std::string command_text(const Command& _cmd);

}  // namespace monitor::api::commands

#endif  // MONITOR_API_COMMANDS_RECORDS_HPP_
