// The records of the commands sent to engines and to the monitor's own port.
#include "monitor/api/commands/Commands.hpp"

#include <stdexcept>

#include "monitor/api/communication/Communication.hpp"

namespace monitor::api::commands {

using json::get;
using json::put;
using json::put_omit_empty;

void Command::send(Poco::Net::StreamSocket& _socket) const {
  send_command(*this, _socket);
}

void send_command(const Command& _cmd, Poco::Net::StreamSocket& _socket) {
  const auto text = json::stringify(Var(_cmd.to_json()));
  communication::send_string(_socket, text);
}

void send_command_expect_success(const Command& _cmd, int _port) {
  auto socket = communication::create_connection_to_engine(_port);
  std::string reply;
  try {
    _cmd.send(socket);
    reply = communication::log(socket, nullptr);
  } catch (...) {
    socket.close();
    throw;
  }
  socket.close();
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }
}

ObjectPtr BasicCommand::to_json() const {
  auto obj = json::new_object();
  put(*obj, "name_", name_);
  put(*obj, "type_", type_);
  return obj;
}

BasicCommand BasicCommand::from_json(const Poco::JSON::Object& _obj) {
  BasicCommand cmd;
  get(_obj, "name_", &cmd.name_);
  get(_obj, "type_", &cmd.type_);
  return cmd;
}

ObjectPtr BasicTCPCommand::to_json() const {
  auto obj = json::new_object();
  put(*obj, "body_", body_);
  put(*obj, "type_", type_);
  return obj;
}

BasicTCPCommand BasicTCPCommand::from_json(const Poco::JSON::Object& _obj) {
  BasicTCPCommand cmd;
  get(_obj, "body_", &cmd.body_);
  get(_obj, "type_", &cmd.type_);
  return cmd;
}

ObjectPtr Schema::to_json() const {
  auto obj = json::new_object();
  put(*obj, "categorical_", categorical_);
  put(*obj, "join_keys_", join_key_);
  put(*obj, "numerical_", numerical_);
  put(*obj, "targets_", target_);
  put(*obj, "text_", text_);
  put(*obj, "time_stamps_", time_stamp_);
  if (!name_.empty()) obj->set("name_", name_);
  return obj;
}

Schema Schema::from_json(const Poco::JSON::Object& _obj) {
  Schema s;
  get(_obj, "categorical_", &s.categorical_);
  get(_obj, "join_keys_", &s.join_key_);
  get(_obj, "numerical_", &s.numerical_);
  get(_obj, "targets_", &s.target_);
  get(_obj, "text_", &s.text_);
  get(_obj, "time_stamps_", &s.time_stamp_);
  if (const Var* name = json::find(_obj, "name_");
      name != nullptr && name->isString()) {
    s.name_ = name->extract<std::string>();
  }
  return s;
}

std::string Placeholder::to_string() const {
  try {
    return json::stringify_indented(Var(to_json()));
  } catch (const std::exception&) {
    return "";
  }
}

Pipeline Pipeline::deep_copy() const {
  const auto text = json::stringify(Var(to_json()));
  return from_json(*json::parse_object(text));
}

ObjectPtr Space::to_json() const {
  auto obj = json::new_object();
  put_omit_empty(*obj, "feature_learners_", feature_learners_);
  put_omit_empty(*obj, "feature_selectors_", feature_selectors_);
  put_omit_empty(*obj, "predictors_", predictors_);
  return obj;
}

Space Space::from_json(const Poco::JSON::Object& _obj) {
  Space s;
  get(_obj, "feature_learners_", &s.feature_learners_);
  get(_obj, "feature_selectors_", &s.feature_selectors_);
  get(_obj, "predictors_", &s.predictors_);
  return s;
}

ObjectPtr Hyperopt::to_json() const {
  auto obj = json::new_object();
  put(*obj, "early_stopping_", early_stopping_);
  put_omit_empty(*obj, "evaluations_", evaluations_);
  put(*obj, "gaussian_kernel_", gaussian_kernel_);
  put(*obj, "gaussian_nugget_", gaussian_nugget_);
  put(*obj, "gaussian_optimization_algorithm_",
      gaussian_optimization_algorithm_);
  put(*obj, "gaussian_optimization_burn_in_algorithm_",
      gaussian_optimization_burn_in_algorithm_);
  put(*obj, "gaussian_optimization_burn_ins_", gaussian_optimization_burn_ins_);
  put(*obj, "name_", name_);
  put(*obj, "n_iter_", n_iter_);
  put(*obj, "optimization_algorithm_", optimization_algorithm_);
  put(*obj, "optimization_burn_in_algorithm_", optimization_burn_in_algorithm_);
  put(*obj, "optimization_burn_ins_", optimization_burn_ins_);
  put(*obj, "param_space_", param_space_);
  put(*obj, "pipeline_", pipeline_record_);
  put(*obj, "ratio_iter_", ratio_iter_);
  put(*obj, "score_", score_);
  put(*obj, "seed_", seed_);
  put(*obj, "surrogate_burn_in_algorithm_", surrogate_burn_in_algorithm_);
  put(*obj, "type_", type_);
  return obj;
}

Hyperopt Hyperopt::from_json(const Poco::JSON::Object& _obj) {
  Hyperopt h;
  get(_obj, "early_stopping_", &h.early_stopping_);
  get(_obj, "evaluations_", &h.evaluations_);
  get(_obj, "gaussian_kernel_", &h.gaussian_kernel_);
  get(_obj, "gaussian_nugget_", &h.gaussian_nugget_);
  get(_obj, "gaussian_optimization_algorithm_",
      &h.gaussian_optimization_algorithm_);
  get(_obj, "gaussian_optimization_burn_in_algorithm_",
      &h.gaussian_optimization_burn_in_algorithm_);
  get(_obj, "gaussian_optimization_burn_ins_",
      &h.gaussian_optimization_burn_ins_);
  get(_obj, "name_", &h.name_);
  get(_obj, "n_iter_", &h.n_iter_);
  get(_obj, "optimization_algorithm_", &h.optimization_algorithm_);
  get(_obj, "optimization_burn_in_algorithm_",
      &h.optimization_burn_in_algorithm_);
  get(_obj, "optimization_burn_ins_", &h.optimization_burn_ins_);
  get(_obj, "param_space_", &h.param_space_);
  get(_obj, "pipeline_", &h.pipeline_record_);
  get(_obj, "ratio_iter_", &h.ratio_iter_);
  get(_obj, "score_", &h.score_);
  get(_obj, "seed_", &h.seed_);
  get(_obj, "surrogate_burn_in_algorithm_", &h.surrogate_burn_in_algorithm_);
  get(_obj, "type_", &h.type_);
  return h;
}

}  // namespace monitor::api::commands
