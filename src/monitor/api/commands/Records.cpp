// The command records of the frame, column, database and pipeline operations.
#include "monitor/api/commands/Records.hpp"

namespace monitor::api::commands {

using json::get;
using json::put;
using json::put_omit_empty;

namespace {

void get_roles(const Poco::JSON::Object& _obj, RoleLists* _r) {
  get(_obj, "categorical_", &_r->categorical_);
  get(_obj, "join_keys_", &_r->join_keys_);
  get(_obj, "numerical_", &_r->numerical_);
  get(_obj, "targets_", &_r->targets_);
  get(_obj, "text_", &_r->text_);
  get(_obj, "time_stamps_", &_r->time_stamps_);
  get(_obj, "unused_floats_", &_r->unused_floats_);
  get(_obj, "unused_strings_", &_r->unused_strings_);
}

}  // namespace

Var command_var(const Command& _cmd) { return Var(_cmd.to_json()); }

std::string command_text(const Command& _cmd) {
  return json::stringify(command_var(_cmd));
}

ObjectPtr Aggregation::to_json() const {
  auto obj = json::new_object();
  put(*obj, "as_", as_);
  put_omit_empty(*obj, "col_", col_);
  put(*obj, "type_", type_);
  return obj;
}

Aggregation Aggregation::from_json(const Poco::JSON::Object& _obj) {
  Aggregation r;
  get(_obj, "as_", &r.as_);
  get(_obj, "col_", &r.col_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr AggregateColumn::to_json() const {
  auto obj = json::new_object();
  put(*obj, "aggregation_", aggregation_);
  put(*obj, "df_name_", df_name_);
  put(*obj, "name_", name_);
  put(*obj, "type_", type_);
  return obj;
}

AggregateColumn AggregateColumn::from_json(const Poco::JSON::Object& _obj) {
  AggregateColumn r;
  get(_obj, "aggregation_", &r.aggregation_);
  get(_obj, "df_name_", &r.df_name_);
  get(_obj, "name_", &r.name_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr DatabaseCommand::to_json() const {
  auto obj = json::new_object();
  put(*obj, "conn_id_", conn_id_);
  put(*obj, "name_", name_);
  put(*obj, "type_", type_);
  return obj;
}

DatabaseCommand DatabaseCommand::from_json(const Poco::JSON::Object& _obj) {
  DatabaseCommand r;
  get(_obj, "conn_id_", &r.conn_id_);
  get(_obj, "name_", &r.name_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr Delete::to_json() const {
  auto obj = json::new_object();
  put(*obj, "name_", name_);
  put(*obj, "mem_only_", mem_only_);
  put(*obj, "type_", type_);
  return obj;
}

Delete Delete::from_json(const Poco::JSON::Object& _obj) {
  Delete r;
  get(_obj, "name_", &r.name_);
  get(_obj, "mem_only_", &r.mem_only_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr Deploy::to_json() const {
  auto obj = json::new_object();
  put(*obj, "deploy_", deploy_);
  put(*obj, "name_", name_);
  put(*obj, "type_", type_);
  return obj;
}

Deploy Deploy::from_json(const Poco::JSON::Object& _obj) {
  Deploy r;
  get(_obj, "deploy_", &r.deploy_);
  get(_obj, "name_", &r.name_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr TransformPipelineInit::to_json() const {
  auto obj = json::new_object();
  put(*obj, "http_request_", http_request_);
  put(*obj, "name_", name_);
  put(*obj, "type_", type_);
  return obj;
}

TransformPipelineInit TransformPipelineInit::from_json(
    const Poco::JSON::Object& _obj) {
  TransformPipelineInit r;
  get(_obj, "http_request_", &r.http_request_);
  get(_obj, "name_", &r.name_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr Added::to_json() const {
  auto obj = json::new_object();
  put(*obj, "col_", col_);
  put(*obj, "name_", name_);
  put(*obj, "role_", role_);
  put(*obj, "subroles_", subroles_);
  put(*obj, "unit_", unit_);
  return obj;
}

Added Added::from_json(const Poco::JSON::Object& _obj) {
  Added r;
  get(_obj, "col_", &r.col_);
  get(_obj, "name_", &r.name_);
  get(_obj, "role_", &r.role_);
  get(_obj, "subroles_", &r.subroles_);
  get(_obj, "unit_", &r.unit_);
  return r;
}

ObjectPtr FitPipeline::to_json() const {
  auto obj = json::new_object();
  put(*obj, "name_", name_);
  put(*obj, "peripheral_dfs_", peripheral_dfs_);
  put_omit_empty(*obj, "pipeline_", pipeline_);
  put(*obj, "population_df_", population_df_);
  put(*obj, "type_", type_);
  put_omit_empty(*obj, "validation_df_", validation_df_);
  return obj;
}

FitPipeline FitPipeline::from_json(const Poco::JSON::Object& _obj) {
  FitPipeline r;
  get(_obj, "name_", &r.name_);
  get(_obj, "peripheral_dfs_", &r.peripheral_dfs_);
  get(_obj, "pipeline_", &r.pipeline_);
  get(_obj, "population_df_", &r.population_df_);
  get(_obj, "type_", &r.type_);
  get(_obj, "validation_df_", &r.validation_df_);
  return r;
}

ObjectPtr LaunchHyperopt::to_json() const {
  auto obj = json::new_object();
  put(*obj, "name_", name_);
  put(*obj, "peripheral_dfs_", peripheral_dfs_);
  put(*obj, "population_training_df_", population_training_df_);
  put(*obj, "population_validation_df_", population_validation_df_);
  put(*obj, "type_", type_);
  return obj;
}

LaunchHyperopt LaunchHyperopt::from_json(const Poco::JSON::Object& _obj) {
  LaunchHyperopt r;
  get(_obj, "name_", &r.name_);
  get(_obj, "peripheral_dfs_", &r.peripheral_dfs_);
  get(_obj, "population_training_df_", &r.population_training_df_);
  get(_obj, "population_validation_df_", &r.population_validation_df_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr Column::to_json() const {
  auto obj = json::new_object();
  put_omit_empty(*obj, "col_", col_);
  put(*obj, "df_name_", df_name_);
  put(*obj, "name_", name_);
  put(*obj, "role_", role_);
  put(*obj, "type_", type_);
  put(*obj, "unit_", unit_);
  return obj;
}

Column Column::from_json(const Poco::JSON::Object& _obj) {
  Column r;
  get(_obj, "col_", &r.col_);
  get(_obj, "df_name_", &r.df_name_);
  get(_obj, "name_", &r.name_);
  get(_obj, "role_", &r.role_);
  get(_obj, "type_", &r.type_);
  get(_obj, "unit_", &r.unit_);
  return r;
}

ObjectPtr GetContent::to_json() const {
  auto obj = json::new_object();
  put(*obj, "conn_id_", conn_id_);
  put(*obj, "draw_", draw_);
  put(*obj, "length_", length_);
  put(*obj, "name_", name_);
  put(*obj, "start_", start_);
  put(*obj, "type_", type_);
  return obj;
}

GetContent GetContent::from_json(const Poco::JSON::Object& _obj) {
  GetContent r;
  get(_obj, "conn_id_", &r.conn_id_);
  get(_obj, "draw_", &r.draw_);
  get(_obj, "length_", &r.length_);
  get(_obj, "name_", &r.name_);
  get(_obj, "start_", &r.start_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr CalcColumnPlots::to_json() const {
  auto obj = json::new_object();
  put(*obj, "df_name_", df_name_);
  put(*obj, "name_", name_);
  put(*obj, "num_bins_", num_bins_);
  put(*obj, "role_", role_);
  put(*obj, "target_name_", target_name_);
  put(*obj, "target_role_", target_role_);
  put(*obj, "type_", type_);
  return obj;
}

CalcColumnPlots CalcColumnPlots::from_json(const Poco::JSON::Object& _obj) {
  CalcColumnPlots r;
  get(_obj, "df_name_", &r.df_name_);
  get(_obj, "name_", &r.name_);
  get(_obj, "num_bins_", &r.num_bins_);
  get(_obj, "role_", &r.role_);
  get(_obj, "target_name_", &r.target_name_);
  get(_obj, "target_role_", &r.target_role_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr View::to_json() const {
  auto obj = json::new_object();
  put_omit_empty(*obj, "added_", added_);
  put(*obj, "base_", base_);
  put(*obj, "dropped_", dropped_);
  put(*obj, "last_change_", last_change_);
  put(*obj, "name_", name_);
  if (!subselection_.isNull()) {
    put(*obj, "subselection_", subselection_);
  }
  put(*obj, "type_", type_);
  return obj;
}

View View::from_json(const Poco::JSON::Object& _obj) {
  View r;
  get(_obj, "added_", &r.added_);
  get(_obj, "base_", &r.base_);
  get(_obj, "dropped_", &r.dropped_);
  get(_obj, "last_change_", &r.last_change_);
  get(_obj, "name_", &r.name_);
  get(_obj, "subselection_", &r.subselection_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr ColumnView::to_json() const {
  auto obj = json::new_object();
  put_omit_empty(*obj, "condition_", condition_);
  put_omit_empty(*obj, "operand1_", operand1_);
  put_omit_empty(*obj, "operand2_", operand2_);
  put(*obj, "operator_", operator_);
  put_omit_empty(*obj, "seed_", seed_);
  put(*obj, "type_", type_);
  put_omit_empty(*obj, "time_formats_", time_formats_);
  // A value of 0, false or "" is still a value of the expression.
  if (!value_.isEmpty()) {
    put(*obj, "value_", value_);
  }
  return obj;
}

ColumnView ColumnView::from_json(const Poco::JSON::Object& _obj) {
  ColumnView r;
  get(_obj, "condition_", &r.condition_);
  get(_obj, "operand1_", &r.operand1_);
  get(_obj, "operand2_", &r.operand2_);
  get(_obj, "operator_", &r.operator_);
  get(_obj, "seed_", &r.seed_);
  get(_obj, "type_", &r.type_);
  get(_obj, "time_formats_", &r.time_formats_);
  get(_obj, "value_", &r.value_);
  return r;
}

ObjectPtr ToSQL::to_json() const {
  auto obj = json::new_object();
  put(*obj, "dialect_", dialect_);
  put(*obj, "name_", name_);
  put(*obj, "nchar_categorical_", nchar_categorical_);
  put(*obj, "nchar_join_key_", nchar_join_key_);
  put(*obj, "nchar_text_", nchar_text_);
  put(*obj, "schema_", schema_);
  put(*obj, "subfeatures_", subfeatures_);
  put(*obj, "targets_", targets_);
  put(*obj, "type_", type_);
  return obj;
}

ToSQL ToSQL::from_json(const Poco::JSON::Object& _obj) {
  ToSQL r;
  get(_obj, "dialect_", &r.dialect_);
  get(_obj, "name_", &r.name_);
  get(_obj, "nchar_categorical_", &r.nchar_categorical_);
  get(_obj, "nchar_join_key_", &r.nchar_join_key_);
  get(_obj, "nchar_text_", &r.nchar_text_);
  get(_obj, "schema_", &r.schema_);
  get(_obj, "subfeatures_", &r.subfeatures_);
  get(_obj, "targets_", &r.targets_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr TransformPipeline::to_json() const {
  auto obj = json::new_object();
  put(*obj, "df_name_", df_name_);
  put(*obj, "name_", name_);
  put(*obj, "num_threads_", num_threads_);
  put(*obj, "peripheral_dfs_", peripheral_dfs_);
  put(*obj, "population_df_", population_df_);
  put(*obj, "predict_", predict_);
  put(*obj, "score_", score_);
  put(*obj, "table_name_", table_name_);
  put(*obj, "type_", type_);
  return obj;
}

TransformPipeline TransformPipeline::from_json(const Poco::JSON::Object& _obj) {
  TransformPipeline r;
  get(_obj, "df_name_", &r.df_name_);
  get(_obj, "name_", &r.name_);
  get(_obj, "num_threads_", &r.num_threads_);
  get(_obj, "peripheral_dfs_", &r.peripheral_dfs_);
  get(_obj, "population_df_", &r.population_df_);
  get(_obj, "predict_", &r.predict_);
  get(_obj, "score_", &r.score_);
  get(_obj, "table_name_", &r.table_name_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr DataFrame::to_json() const {
  auto obj = json::new_object();
  put(*obj, "categorical_", categorical_);
  put(*obj, "join_keys_", join_keys_);
  put(*obj, "last_change_", last_change_);
  put(*obj, "name_", name_);
  put(*obj, "numerical_", numerical_);
  put(*obj, "targets_", targets_);
  put(*obj, "text_", text_);
  put(*obj, "time_stamps_", time_stamps_);
  put(*obj, "type_", type_);
  put(*obj, "unused_floats_", unused_floats_);
  put(*obj, "unused_strings_", unused_strings_);
  return obj;
}

DataFrame DataFrame::from_json(const Poco::JSON::Object& _obj) {
  DataFrame r;
  get_roles(_obj, &r);
  get(_obj, "last_change_", &r.last_change_);
  get(_obj, "name_", &r.name_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr FromJSON::to_json() const {
  auto obj = json::new_object();
  put(*obj, "append_", append_);
  put(*obj, "categorical_", categorical_);
  put(*obj, "join_keys_", join_keys_);
  put(*obj, "name_", name_);
  put(*obj, "numerical_", numerical_);
  put(*obj, "targets_", targets_);
  put(*obj, "text_", text_);
  put(*obj, "time_formats_", time_formats_);
  put(*obj, "time_stamps_", time_stamps_);
  put_omit_empty(*obj, "unused_floats_", unused_floats_);
  put_omit_empty(*obj, "unused_strings_", unused_strings_);
  put(*obj, "type_", type_);
  return obj;
}

FromJSON FromJSON::from_json(const Poco::JSON::Object& _obj) {
  FromJSON r;
  get(_obj, "append_", &r.append_);
  get_roles(_obj, &r);
  get(_obj, "name_", &r.name_);
  get(_obj, "time_formats_", &r.time_formats_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr FromQuery::to_json() const {
  auto obj = json::new_object();
  put(*obj, "categorical_", categorical_);
  put(*obj, "conn_id_", conn_id_);
  put(*obj, "join_keys_", join_keys_);
  put(*obj, "name_", name_);
  put(*obj, "numerical_", numerical_);
  put(*obj, "query_", query_);
  put(*obj, "targets_", targets_);
  put(*obj, "text_", text_);
  put(*obj, "time_stamps_", time_stamps_);
  put(*obj, "unused_floats_", unused_floats_);
  put(*obj, "unused_strings_", unused_strings_);
  put(*obj, "type_", type_);
  return obj;
}

FromQuery FromQuery::from_json(const Poco::JSON::Object& _obj) {
  FromQuery r;
  get_roles(_obj, &r);
  get(_obj, "conn_id_", &r.conn_id_);
  get(_obj, "name_", &r.name_);
  get(_obj, "query_", &r.query_);
  get(_obj, "type_", &r.type_);
  return r;
}

ObjectPtr Tune::to_json() const {
  auto obj = json::new_object();
  put(*obj, "allow_lagged_targets_", allow_lagged_targets_);
  put(*obj, "delta_t_", delta_t_);
  put(*obj, "horizon_", horizon_);
  put(*obj, "memory_", memory_);
  put(*obj, "name_", name_);
  put(*obj, "n_iter_", n_iter_);
  put(*obj, "num_threads_", num_threads_);
  put(*obj, "peripheral_dfs_", peripheral_dfs_);
  put(*obj, "pipeline_", pipeline_);
  put(*obj, "population_training_df_", population_training_df_);
  put(*obj, "population_validation_df_", population_validation_df_);
  put(*obj, "score_", score_);
  put(*obj, "self_join_keys_", self_join_keys_);
  put(*obj, "ts_name_", ts_name_);
  put(*obj, "type_", type_);
  put(*obj, "what_", what_);
  return obj;
}

Tune Tune::from_json(const Poco::JSON::Object& _obj) {
  Tune r;
  get(_obj, "allow_lagged_targets_", &r.allow_lagged_targets_);
  get(_obj, "delta_t_", &r.delta_t_);
  get(_obj, "horizon_", &r.horizon_);
  get(_obj, "memory_", &r.memory_);
  get(_obj, "name_", &r.name_);
  get(_obj, "n_iter_", &r.n_iter_);
  get(_obj, "num_threads_", &r.num_threads_);
  get(_obj, "peripheral_dfs_", &r.peripheral_dfs_);
  get(_obj, "pipeline_", &r.pipeline_);
  get(_obj, "population_training_df_", &r.population_training_df_);
  get(_obj, "population_validation_df_", &r.population_validation_df_);
  get(_obj, "score_", &r.score_);
  get(_obj, "self_join_keys_", &r.self_join_keys_);
  get(_obj, "ts_name_", &r.ts_name_);
  get(_obj, "type_", &r.type_);
  get(_obj, "what_", &r.what_);
  return r;
}

}  // namespace monitor::api::commands
