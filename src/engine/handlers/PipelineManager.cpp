// Handles the pipeline commands: registering, fitting, checking, transforming,
// describing and deploying pipelines, removing them, saving, loading and
// copying them, and the project's data containers.

#include "engine/handlers/PipelineManager.hpp"

#include <Poco/Types.h>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "engine/communication/SocketLogger.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/Reply.hpp"
#include "engine/pipelinecommands/PipelineSQL.hpp"
#include "jsonutils/JSON.hpp"
#include "records/Records.hpp"

namespace engine {
namespace handlers {

namespace {

/// The commands that may send data along before a transform.
bool is_data_command(const std::string& _type) {
  // This set and the if-chain in receive_data must stay in step. The chain's last else takes
  // whatever is left, which is "StringColumn.set_unit" today. A name added here without a branch
  // of its own there would be run as set_unit_categorical. The set is static, so it is built once,
  // on the first call.
  static const std::set<std::string> names = {
      "DataFrame", "DataFrame.from_query", "DataFrame.from_json",
      "FloatColumn.set_unit", "StringColumn.set_unit"};
  return names.count(_type) > 0;
}

}  // namespace

// Keeps the record for the logger, monitor, database manager and options, and builds store_ from
// the same record, so handler and store work on the same shared objects. Each pipelinecommands
// function gets store_ rather than the whole record. The fields must be named in the order in
// which PipelineStore declares them, since designated initializers cannot be reordered.
// before_scores_stored_ starts out empty.
PipelineManager::PipelineManager(const PipelineManagerParams& _params)
    : params_(_params),
      store_(pipelinecommands::PipelineStore{
          .categories_ = _params.categories_,
          .data_frames_ = _params.data_frames_,
          .data_frame_tracker_ = _params.data_frame_tracker_,
          .fe_tracker_ = _params.fe_tracker_,
          .join_keys_encoding_ = _params.join_keys_encoding_,
          .options_ = _params.options_,
          .pipelines_ = _params.pipelines_,
          .pred_tracker_ = _params.pred_tracker_,
          .preprocessor_tracker_ = _params.preprocessor_tracker_,
          .read_write_lock_ = _params.read_write_lock_,
          .warning_tracker_ = _params.warning_tracker_,
          .before_scores_stored_ = {}}) {}

// ----------------------------------------------------------------------------

void PipelineManager::add_pipeline(const std::string& _name,
                                   const Poco::JSON::Object& _cmd,
                                   Poco::Net::StreamSocket* _socket) {
  // The monitor learns of a pipeline once it is fitted, loaded or copied.
  const auto warnings = pipelinecommands::add_pipeline(store_, _name, _cmd);
  // The warnings go to the engine's log only. The client gets just the success reply, whether
  // there were warnings or not.
  reply::to_log(warnings, *params_.logger_);
  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::check(const std::string& _name,
                            const Poco::JSON::Object& _cmd,
                            Poco::Net::StreamSocket* _socket) {
  // The lookup comes before "Found!", so if it throws, the client never sees that reply.
  const auto pipeline = pipelinecommands::get_pipeline(store_, _name);
  reply::text("Found!", _socket);
  const auto request = pipelinecommands::read_check_request(_cmd);
  // Made after "Found!" has gone out. It holds the client's socket, so nothing written through it
  // can get ahead of that reply.
  const auto logger = std::make_shared<const communication::SocketLogger>(
      params_.logger_.ptr(), true, _socket);
  const auto warnings =
      pipelinecommands::check_pipeline(store_, pipeline, request, logger);
  // The order on the wire is "Found!", whatever the check logs, the success reply, then the
  // warnings. A client reads them in this sequence, so these two lines cannot be swapped.
  reply::success(_socket);
  warnings->send(_socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::delete_pipeline(const std::string& _name,
                                      const Poco::JSON::Object& _cmd,
                                      Poco::Net::StreamSocket* _socket) {
  // The key is optional. A command without "mem_only_" counts as false, and only an explicit true
  // asks remove_pipeline for the memory-only variant.
  const bool mem_only =
      _cmd.has("mem_only_")
          ? jsonutils::JSON::get_value<bool>(_cmd, "mem_only_")
          : false;
  // Removal comes before the notice: if it throws, neither the monitor nor the client is told that
  // the pipeline is gone.
  pipelinecommands::remove_pipeline(store_, _name, mem_only);
  Poco::JSON::Object body;
  body.set("name", _name);
  params_.monitor_->notify("removepipeline", body);
  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::save_pipeline(const std::string& _name,
                                    Poco::Net::StreamSocket* _socket) {
  // The reply depends on the save returning normally. An exception leaves the method before
  // success is sent.
  pipelinecommands::save_pipeline(store_, _name);
  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::load_pipeline(const std::string& _name,
                                    Poco::Net::StreamSocket* _socket) {
  // The summary returned by the load is the body of the monitor notice, so the pipeline need not
  // be looked up again to describe it.
  const auto summary = pipelinecommands::load_pipeline(store_, _name);
  params_.monitor_->notify("postpipeline", summary);
  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::copy_pipeline(const std::string& _name,
                                    const Poco::JSON::Object& _cmd,
                                    Poco::Net::StreamSocket* _socket) {
  // The command names two pipelines: _name is the one it is addressed to, and "other_" is the
  // second. They are passed on in that order, and both are strings, so the compiler would not
  // notice a swap.
  const auto other = jsonutils::JSON::get_value<std::string>(_cmd, "other_");
  const auto summary = pipelinecommands::copy_pipeline(store_, _name, other);
  params_.monitor_->notify("postpipeline", summary);
  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::save_data_container(const std::string& _name,
                                          const Poco::JSON::Object& _cmd,
                                          Poco::Net::StreamSocket* _socket) {
  const auto container = jsonutils::JSON::get_object(_cmd, "container_");
  // get_object hands back a pointer-like handle, and the store function takes the object itself,
  // hence the dereference.
  pipelinecommands::save_data_container(store_, _name, *container);
  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::load_data_container(const std::string& _name,
                                          Poco::Net::StreamSocket* _socket) {
  // The container is loaded while the argument is evaluated, so a load that throws sends no
  // success reply.
  reply::success(pipelinecommands::load_data_container(store_, _name), _socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::deploy(const std::string& _name,
                             const Poco::JSON::Object& _cmd,
                             Poco::Net::StreamSocket* _socket) {
  // One command covers both directions: "deploy_" true or false is passed on as the new state. The
  // local variable hides the method's own name inside this body.
  const bool deploy = jsonutils::JSON::get_value<bool>(_cmd, "deploy_");
  const auto summary = pipelinecommands::deploy_pipeline(store_, _name, deploy);
  reply::success(_socket);
  params_.monitor_->notify("postpipeline", summary);
}

// ----------------------------------------------------------------------------

void PipelineManager::to_sql(const std::string& _name,
                             const Poco::JSON::Object& _cmd,
                             Poco::Net::StreamSocket* _socket) {
  // The record check runs first, but its warnings are held back until the export has worked. An
  // export that throws therefore leaves them unlogged.
  const auto checked = records::check_record("Pipeline.to_sql", _cmd);
  // Starts with no size threshold and with the request's default sharing. The two optional keys
  // below change these only when they are present.
  pipelinecommands::SQLRequest request{
      .subfeatures_ = jsonutils::JSON::get_value<bool>(_cmd, "subfeatures_"),
      .size_threshold_ = std::nullopt,
      .targets_ = jsonutils::JSON::get_value<bool>(_cmd, "targets_"),
      .transpilation_params_ =
          transpilation::TranspilationParams::from_json(_cmd)};
  // Only an explicit false turns sharing off. With {"share_statements_": false} the request gets
  // Sharing::alone; with true, or without the key, the default of SQLRequest stays.
  if (_cmd.has("share_statements_") &&
      !jsonutils::JSON::get_value<bool>(_cmd, "share_statements_")) {
    request.sharing_ = learners::Sharing::alone;
  }
  if (_cmd.has("size_threshold_")) {
    // A threshold of 0 is stored as 0, which differs from the empty optional of a command without
    // the key. Poco's convert throws for a negative number, so -1 is refused instead of wrapping
    // round to a huge value.
    request.size_threshold_ =
        _cmd.get("size_threshold_").convert<Poco::UInt64>();
  }
  const auto exported =
      pipelinecommands::pipeline_to_sql(store_, _name, request);
  // Two kinds of warnings take two routes: those about the command's record go to the engine's
  // log, those from the export go to the client, ahead of the SQL.
  reply::to_log(checked.warnings_, *params_.logger_);
  reply::logs(exported.warnings_, _socket);
  reply::found(exported.sql_, _socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::fit(const std::string& _name,
                          const Poco::JSON::Object& _cmd,
                          Poco::Net::StreamSocket* _socket) {
  // Filled by read_fit_definition through the pointer. The warnings are logged only after the
  // pipeline has been resolved, so a definition that is refused with an exception logs none of
  // them here.
  std::vector<std::string> warnings;
  const auto definition =
      pipelinecommands::read_fit_definition(_cmd, &warnings);
  // Resolved from the name and the definition together, before "Found!" is sent, so a failure here
  // comes before the client is told to expect a fit.
  const auto pipeline =
      pipelinecommands::pipeline_to_fit(store_, _name, definition);
  reply::text("Found!", _socket);
  reply::to_log(warnings, *params_.logger_);
  auto request = pipelinecommands::read_fit_request(_cmd);
  // The definition is parsed once and put into the request by hand. That way pipeline_to_fit and
  // fit_pipeline work from the same definition.
  request.definition_ = definition;
  // The flag is false here, while check and transform pass true.
  const auto logger = std::make_shared<const communication::SocketLogger>(
      params_.logger_.ptr(), false, _socket);
  const auto summary =
      pipelinecommands::fit_pipeline(store_, _name, pipeline, request, logger);
  // A monitor that cannot be reached never fails the fit: the notice is
  // reported on standard output.
  params_.monitor_->notify("postpipeline", summary);
  // The closing reply of a fit is this text, not the usual success reply, and a client has to wait
  // for exactly this string.
  reply::text("Trained pipeline.", _socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::curve(const std::string& _name,
                            const Poco::JSON::Object& _cmd,
                            const std::string& _first,
                            const std::string& _second,
                            Poco::Net::StreamSocket* _socket) const {
  // Common body of the three curve commands. They differ only in the two score names they pass,
  // and _first and _second reach get_curve in the order given, so the caller decides which series
  // comes first.
  const auto target_num =
      jsonutils::JSON::get_value<unsigned int>(_cmd, "target_num_");
  const auto pipeline = pipelinecommands::get_pipeline(store_, _name);
  reply::success(
      pipelinecommands::get_curve(pipeline, _first, _second, target_num),
      _socket);
}

void PipelineManager::lift_curve(const std::string& _name,
                                 const Poco::JSON::Object& _cmd,
                                 Poco::Net::StreamSocket* _socket) {
  // The share of the sample goes first and the lift second.
  curve(_name, _cmd, "proportion_", "lift_", _socket);
}

void PipelineManager::precision_recall_curve(const std::string& _name,
                                             const Poco::JSON::Object& _cmd,
                                             Poco::Net::StreamSocket* _socket) {
  // Recall and the true positive rate are the same quantity, so the recall side of this curve is
  // read from "tpr_".
  curve(_name, _cmd, "precision_", "tpr_", _socket);
}

void PipelineManager::roc_curve(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket) {
  // Uses the same "tpr_" series as the precision-recall curve, here paired with the false positive
  // rate.
  curve(_name, _cmd, "fpr_", "tpr_", _socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::column_importances(const std::string& _name,
                                         const Poco::JSON::Object& _cmd,
                                         Poco::Net::StreamSocket* _socket) {
  // Read as a signed number, unlike in the other score commands, so a negative target number
  // reaches get_column_importances unchanged.
  const auto target_num =
      jsonutils::JSON::get_value<std::int32_t>(_cmd, "target_num_");
  const auto pipeline = pipelinecommands::get_pipeline(store_, _name);
  reply::success(pipelinecommands::get_column_importances(pipeline, target_num),
                 _socket);
}

void PipelineManager::feature_correlations(const std::string& _name,
                                           const Poco::JSON::Object& _cmd,
                                           Poco::Net::StreamSocket* _socket) {
  const auto target_num =
      jsonutils::JSON::get_value<unsigned int>(_cmd, "target_num_");
  const auto pipeline = pipelinecommands::get_pipeline(store_, _name);
  // Correlations and importances share get_feature_values. The string picks the series and must
  // match the name under which the scores hold it.
  reply::success(pipelinecommands::get_feature_values(
                     pipeline, "feature_correlations_", target_num),
                 _socket);
}

void PipelineManager::feature_importances(const std::string& _name,
                                          const Poco::JSON::Object& _cmd,
                                          Poco::Net::StreamSocket* _socket) {
  const auto target_num =
      jsonutils::JSON::get_value<unsigned int>(_cmd, "target_num_");
  const auto pipeline = pipelinecommands::get_pipeline(store_, _name);
  reply::success(pipelinecommands::get_feature_values(
                     pipeline, "feature_importances_", target_num),
                 _socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::refresh(const std::string& _name,
                              Poco::Net::StreamSocket* _socket) {
  const auto pipeline = pipelinecommands::get_pipeline(store_, _name);
  // Sent with reply::json, without the success reply that refresh_all puts out for its list.
  reply::json(pipelinecommands::describe_pipeline(pipeline), _socket);
}

void PipelineManager::refresh_all(Poco::Net::StreamSocket* _socket) {
  reply::success(pipelinecommands::describe_all(store_), _socket);
}

// ----------------------------------------------------------------------------

void PipelineManager::transform(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket) {
  // Both the lookup and the privilege check come before "Found!". The client sends its data only
  // after that reply, so a refused user never gets as far as the data phase.
  const auto pipeline = pipelinecommands::get_pipeline(store_, _name);
  pipelinecommands::check_user_privileges(pipeline, _name, _cmd);
  reply::text("Found!", _socket);

  // transform_pipeline calls this back with the private frames it has set up, and gets back the
  // command that ends the data phase. The _cmd of this method serves the privilege check only; the
  // transform itself is driven by the command received here.
  const auto receive = [this, _socket](const commands::Frames& _private) {
    return receive_data(_private, _socket);
  };

  const auto logger = std::make_shared<const communication::SocketLogger>(
      params_.logger_.ptr(), true, _socket);

  // The work happens in this call, and the outcome only records what is still to be sent. The
  // sinks hold plain pointers into objects owned through params_, which outlive the call.
  const auto outcome = pipelinecommands::transform_pipeline(
      store_, _name, receive,
      pipelinecommands::TransformSinks{
          .databases_ = &params_.database_manager_->databases(),
          .engine_logger_ = params_.logger_.ptr()},
      logger);

  // Sent before any result. After it the client may get the features, then a second success reply
  // with the metrics, or neither, depending on the outcome.
  reply::success(_socket);

  if (outcome.send_features_) {
    communication::Sender::send_features(outcome.numerical_, _socket);
  }

  // Independent of the features: a transform that scores without returning features sends only
  // this part.
  if (outcome.metrics_) {
    reply::success(*outcome.metrics_, _socket);
  }

  // The notices go out once the data lock is released.
  if (outcome.stored_df_) {
    params_.monitor_->notify("postdataframe", *outcome.stored_df_);
  }
  // Writing a table changes what the databases contain, so the list of tables is posted afresh.
  if (outcome.table_written_) {
    params_.database_manager_->post_tables();
  }
  if (outcome.scored_pipeline_) {
    params_.monitor_->notify("postpipeline", *outcome.scored_pipeline_);
  }
}

// ----------------------------------------------------------------------------

Poco::JSON::Object PipelineManager::receive_data(
    const commands::Frames& _private, Poco::Net::StreamSocket* _socket) const {
  // The data commands work on the transform's private frames under a lock
  // of their own; nothing they make is posted to the monitor.
  DataFrameManager manager(DataFrameManagerParams{
      .categories_ = _private.categories_,
      .database_manager_ = params_.database_manager_,
      .data_frames_ = _private.data_frames_,
      .join_keys_encoding_ = _private.join_keys_encoding_,
      .logger_ = params_.logger_,
      .monitor_ = params_.monitor_,
      .options_ = params_.options_,
      .read_write_lock_ = _private.read_write_lock_,
      .notices_ = false});

  // The first command follows "Found!" at once, each later one the reply
  // to the one before; none may keep a worker waiting longer than a frame's
  // deadline (no lock of the engine is held while they arrive).
  bool first = true;
  // Ends only by returning the first command that is not a data command, or by an exception. For
  // "DataFrame", "FloatColumn.set_unit", "Pipeline.transform" the first two are answered on the
  // private frames and the third is returned.
  while (true) {
    auto cmd = first ? communication::Receiver::recv_second_cmd(
                           params_.logger_, _socket, "Pipeline.transform")
                     : communication::Receiver::recv_next_cmd(
                           params_.logger_, _socket, "Pipeline.transform");
    first = false;
    // Name and type are read from every command, including the one that ends the phase.
    const auto name = jsonutils::JSON::get_value<std::string>(cmd, "name_");
    const auto type = jsonutils::JSON::get_value<std::string>(cmd, "type_");
    if (!is_data_command(type)) {
      // Returned as received: "append_" is set only on data commands, further down.
      return cmd;
    }
    // Frames sent along replace frames of the same name: they are never
    // appended to the engine's own.
    cmd.set("append_", false);
    if (type == "DataFrame") {
      // Takes the name and the socket but no command, so the "append_" set above plays no part in
      // this branch.
      manager.add_data_frame(name, _socket);
    } else if (type == "DataFrame.from_query") {
      manager.from_query(name, cmd, _socket);
    } else if (type == "DataFrame.from_json") {
      manager.from_json(name, cmd, _socket);
    } else if (type == "FloatColumn.set_unit") {
      manager.set_unit(name, cmd, _socket);
    } else {
      // Only "StringColumn.set_unit" can get here, as is_data_command has let through no other
      // remaining type.
      manager.set_unit_categorical(name, cmd, _socket);
    }
  }
}

}  // namespace handlers
}  // namespace engine
