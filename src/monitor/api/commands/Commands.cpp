#include "monitor/api/commands/Commands.hpp"

#include <stdexcept>

#include "monitor/api/communication/Communication.hpp"

namespace monitor::api::commands {

using json::get;
using json::put;
using json::put_omit_empty;

void Command::Send(Poco::Net::StreamSocket& socket) const {
  sendCommand(*this, socket);
}

void sendCommand(const Command& cmd, Poco::Net::StreamSocket& socket) {
  const auto text = json::stringify(Var(cmd.to_json()));
  communication::SendString(socket, text);
}

void sendCommandExpectSuccess(const Command& cmd, int port) {
  auto socket = communication::CreateConnectionToEngine(port);
  std::string reply;
  try {
    cmd.Send(socket);
    reply = communication::Log(socket, nullptr);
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
  put(*obj, "name_", Name);
  put(*obj, "type_", Type);
  return obj;
}

BasicCommand BasicCommand::from_json(const Poco::JSON::Object& obj) {
  BasicCommand cmd;
  get(obj, "name_", &cmd.Name);
  get(obj, "type_", &cmd.Type);
  return cmd;
}

ObjectPtr BasicTCPCommand::to_json() const {
  auto obj = json::new_object();
  put(*obj, "body_", Body);
  put(*obj, "type_", Type);
  return obj;
}

BasicTCPCommand BasicTCPCommand::from_json(const Poco::JSON::Object& obj) {
  BasicTCPCommand cmd;
  get(obj, "body_", &cmd.Body);
  get(obj, "type_", &cmd.Type);
  return cmd;
}

ObjectPtr Schema::to_json() const {
  auto obj = json::new_object();
  put(*obj, "categorical_", Categorical);
  put(*obj, "join_keys_", JoinKey);
  put(*obj, "numerical_", Numerical);
  put(*obj, "targets_", Target);
  put(*obj, "text_", Text);
  put(*obj, "time_stamps_", TimeStamp);
  return obj;
}

Schema Schema::from_json(const Poco::JSON::Object& obj) {
  Schema s;
  get(obj, "categorical_", &s.Categorical);
  get(obj, "join_keys_", &s.JoinKey);
  get(obj, "numerical_", &s.Numerical);
  get(obj, "targets_", &s.Target);
  get(obj, "text_", &s.Text);
  get(obj, "time_stamps_", &s.TimeStamp);
  return s;
}

namespace {

// std::vector<bool> has no addressable elements; read it through chars.
void get_bools(const Poco::JSON::Object& obj, const std::string& key,
               std::vector<bool>* out) {
  const Var* v = json::find(obj, key);
  if (v == nullptr || v->isEmpty()) return;
  const auto arr = json::as_array(*v, key);
  out->clear();
  for (std::size_t i = 0; i < arr->size(); ++i) {
    const auto elem = arr->get(static_cast<unsigned int>(i));
    bool b = false;
    if (!elem.isEmpty()) json::read(elem, key, &b);
    out->push_back(b);
  }
}

Var bools_to_var(const std::vector<bool>& v) {
  Poco::JSON::Array::Ptr arr = new Poco::JSON::Array();
  for (const bool b : v) arr->add(b);
  return Var(arr);
}

}  // namespace

ObjectPtr Placeholder::to_json() const {
  auto obj = json::new_object();
  obj->set("allow_lagged_targets_", bools_to_var(AllowLaggedTargets));
  put(*obj, "horizon_", Horizon);
  put(*obj, "join_keys_used_", JoinKeysUsed);
  put(*obj, "joined_tables_", JoinedTables);
  put(*obj, "memory_", Memory);
  put(*obj, "name_", Name);
  put(*obj, "other_join_keys_used_", OtherJoinKeysUsed);
  put(*obj, "other_time_stamps_used_", OtherTimeStampsUsed);
  put(*obj, "relationship_", Relationship);
  put(*obj, "time_stamps_used_", TimeStampsUsed);
  put(*obj, "upper_time_stamps_used_", UpperTimeStampsUsed);
  return obj;
}

Placeholder Placeholder::from_json(const Poco::JSON::Object& obj) {
  Placeholder p;
  get_bools(obj, "allow_lagged_targets_", &p.AllowLaggedTargets);
  get(obj, "horizon_", &p.Horizon);
  get(obj, "join_keys_used_", &p.JoinKeysUsed);
  get(obj, "joined_tables_", &p.JoinedTables);
  get(obj, "memory_", &p.Memory);
  get(obj, "name_", &p.Name);
  get(obj, "other_join_keys_used_", &p.OtherJoinKeysUsed);
  get(obj, "other_time_stamps_used_", &p.OtherTimeStampsUsed);
  get(obj, "relationship_", &p.Relationship);
  get(obj, "time_stamps_used_", &p.TimeStampsUsed);
  get(obj, "upper_time_stamps_used_", &p.UpperTimeStampsUsed);
  return p;
}

std::string Placeholder::String() const {
  try {
    return json::stringify_indented(Var(to_json()));
  } catch (const std::exception&) {
    return "";
  }
}

ObjectPtr Pipeline::to_json() const {
  auto obj = json::new_object();
  put(*obj, "data_model_", DataModel);
  put(*obj, "feature_learners_", FeatureLearners);
  put(*obj, "feature_selectors_", FeatureSelectors);
  put(*obj, "include_categorical_", IncludeCategorical);
  put(*obj, "name_", Name);
  put(*obj, "peripheral_", Peripheral);
  put(*obj, "predictors_", Predictors);
  put(*obj, "preprocessors_", Preprocessors);
  put(*obj, "share_selected_features_", ShareSelectedFeatures);
  put(*obj, "tags_", Tags);
  put(*obj, "type_", Type);
  return obj;
}

Pipeline Pipeline::from_json(const Poco::JSON::Object& obj) {
  Pipeline p;
  get(obj, "data_model_", &p.DataModel);
  get(obj, "feature_learners_", &p.FeatureLearners);
  get(obj, "feature_selectors_", &p.FeatureSelectors);
  get(obj, "include_categorical_", &p.IncludeCategorical);
  get(obj, "name_", &p.Name);
  get(obj, "peripheral_", &p.Peripheral);
  get(obj, "predictors_", &p.Predictors);
  get(obj, "preprocessors_", &p.Preprocessors);
  get(obj, "share_selected_features_", &p.ShareSelectedFeatures);
  get(obj, "tags_", &p.Tags);
  get(obj, "type_", &p.Type);
  return p;
}

Pipeline Pipeline::DeepCopy() const {
  const auto text = json::stringify(Var(to_json()));
  return from_json(*json::parse_object(text));
}

ObjectPtr Space::to_json() const {
  auto obj = json::new_object();
  put_omit_empty(*obj, "feature_learners_", FeatureLearners);
  put_omit_empty(*obj, "feature_selectors_", FeatureSelectors);
  put_omit_empty(*obj, "predictors_", Predictors);
  return obj;
}

Space Space::from_json(const Poco::JSON::Object& obj) {
  Space s;
  get(obj, "feature_learners_", &s.FeatureLearners);
  get(obj, "feature_selectors_", &s.FeatureSelectors);
  get(obj, "predictors_", &s.Predictors);
  return s;
}

ObjectPtr Hyperopt::to_json() const {
  auto obj = json::new_object();
  put(*obj, "early_stopping_", EarlyStopping);
  put_omit_empty(*obj, "evaluations_", Evaluations);
  put(*obj, "gaussian_kernel_", GaussianKernel);
  put(*obj, "gaussian_nugget_", GaussianNugget);
  put(*obj, "gaussian_optimization_algorithm_", GaussianOptimizationAlgorithm);
  put(*obj, "gaussian_optimization_burn_in_algorithm_",
      GaussianOptimizationBurnInAlgorithm);
  put(*obj, "gaussian_optimization_burn_ins_", GaussianOptimizationBurnIns);
  put(*obj, "name_", Name);
  put(*obj, "n_iter_", NIter);
  put(*obj, "optimization_algorithm_", OptimizationAlgorithm);
  put(*obj, "optimization_burn_in_algorithm_", OptimizationBurnInAlgorithm);
  put(*obj, "optimization_burn_ins_", OptimizationBurnIns);
  put(*obj, "param_space_", ParamSpace);
  put(*obj, "pipeline_", PipelineRecord);
  put(*obj, "ratio_iter_", RatioIter);
  put(*obj, "score_", Score);
  put(*obj, "seed_", Seed);
  put(*obj, "surrogate_burn_in_algorithm_", SurrogateBurnInAlgorithm);
  put(*obj, "type_", Type);
  return obj;
}

Hyperopt Hyperopt::from_json(const Poco::JSON::Object& obj) {
  Hyperopt h;
  get(obj, "early_stopping_", &h.EarlyStopping);
  get(obj, "evaluations_", &h.Evaluations);
  get(obj, "gaussian_kernel_", &h.GaussianKernel);
  get(obj, "gaussian_nugget_", &h.GaussianNugget);
  get(obj, "gaussian_optimization_algorithm_",
      &h.GaussianOptimizationAlgorithm);
  get(obj, "gaussian_optimization_burn_in_algorithm_",
      &h.GaussianOptimizationBurnInAlgorithm);
  get(obj, "gaussian_optimization_burn_ins_", &h.GaussianOptimizationBurnIns);
  get(obj, "name_", &h.Name);
  get(obj, "n_iter_", &h.NIter);
  get(obj, "optimization_algorithm_", &h.OptimizationAlgorithm);
  get(obj, "optimization_burn_in_algorithm_", &h.OptimizationBurnInAlgorithm);
  get(obj, "optimization_burn_ins_", &h.OptimizationBurnIns);
  get(obj, "param_space_", &h.ParamSpace);
  get(obj, "pipeline_", &h.PipelineRecord);
  get(obj, "ratio_iter_", &h.RatioIter);
  get(obj, "score_", &h.Score);
  get(obj, "seed_", &h.Seed);
  get(obj, "surrogate_burn_in_algorithm_", &h.SurrogateBurnInAlgorithm);
  get(obj, "type_", &h.Type);
  return h;
}

}  // namespace monitor::api::commands
