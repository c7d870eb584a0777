// The client of the hyperparameter searches that an engine holds.
#include "monitor/api/hyperopt/Hyperopt.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "monitor/api/commands/Records.hpp"
#include "monitor/api/communication/Conversation.hpp"
#include "monitor/api/hyperopt/Metric.hpp"
#include "monitor/api/pipeline/Names.hpp"

namespace monitor::api::hyperopt {

namespace json = commands::json;
using commands::Var;
using communication::converse;
using communication::expect;

namespace {

constexpr const char* kNotFitted = "The hyperopt has not been fitted";

Poco::JSON::Array::Ptr bounds(const Var& _min, const Var& _max) {
  Poco::JSON::Array::Ptr arr = new Poco::JSON::Array();
  arr->add(_min);
  arr->add(_max);
  return arr;
}

/// The number of subspaces must match the number of elements, for every
/// list the space has.
void check_subspace_lengths(const commands::Hyperopt& _cmd) {
  const auto& space = _cmd.param_space_;
  const auto& pipe = _cmd.pipeline_record_;
  // An empty list travels as no list at all (it is left out when written),
  // so only a non-empty list is checked.
  if (!space.feature_learners_.empty() &&
      space.feature_learners_.size() != pipe.feature_learners_.size()) {
    throw std::runtime_error(
        "Number of subspaces for the feature learners must match number of "
        "feature learners in the base pipeline.");
  }
  if (!space.feature_selectors_.empty() &&
      space.feature_selectors_.size() != pipe.feature_selectors_.size()) {
    throw std::runtime_error(
        "Number of subspaces for the feature selectors must match number of "
        "feature selectors in the base pipeline.");
  }
  if (!space.predictors_.empty() &&
      space.predictors_.size() != pipe.predictors_.size()) {
    throw std::runtime_error(
        "Number of subspaces for the predictors must match number of "
        "predictors in the base pipeline.");
  }
}

/// The "pipeline_name" of an evaluation entry.
std::string pipeline_name_of(const Poco::JSON::Object& _entry) {
  if (!_entry.has("pipeline_name")) {
    throw std::runtime_error("'pipeline_name' not found");
  }
  const auto value = _entry.get("pipeline_name");
  if (!value.isString()) {
    throw std::runtime_error("'pipeline_name' is not a string");
  }
  return value.extract<std::string>();
}

/// The stored score of an evaluation entry.
double stored_score(const Poco::JSON::Object& _entry) {
  if (!_entry.has("evaluation")) {
    throw std::runtime_error("Attribute 'evaluation' not found");
  }
  const auto evaluation = _entry.get("evaluation");
  if (evaluation.type() != typeid(Poco::JSON::Object::Ptr)) {
    throw std::runtime_error("Attribute 'evaluation' is not an object");
  }
  const auto obj = evaluation.extract<Poco::JSON::Object::Ptr>();
  if (!obj->has("score")) {
    throw std::runtime_error("Attribute 'score' not found");
  }
  const auto score = obj->get("score");
  if (score.isEmpty() || score.isString() || score.isBoolean() ||
      !score.isNumeric()) {
    throw std::runtime_error("Attribute 'score' is not float64");
  }
  return score.convert<double>();
}

template <class F>
auto with_prefix(const std::string& _prefix, const F& _f) -> decltype(_f()) {
  try {
    return _f();
  } catch (const std::exception& ex) {
    throw std::runtime_error(_prefix + ex.what());
  }
}

}  // namespace

// ----------------------------------------------------------------------------

void Subspace::set_int(const std::string& _key, std::int64_t _min,
                       std::int64_t _max) {
  cmd_->set(_key, bounds(Var(static_cast<Poco::Int64>(_min)),
                         Var(static_cast<Poco::Int64>(_max))));
}

void Subspace::set_real(const std::string& _key, double _min, double _max) {
  cmd_->set(_key, bounds(Var(_min), Var(_max)));
}

// The setters of the keys the search tunes are written from the record
// table (Subspaces.generated.hpp).

Space& Space::add_feature_learner(const FeatureLearnerSubspace& _s) {
  cmd_.feature_learners_.push_back(_s.cmd());
  return *this;
}

Space& Space::add_predictor(const PredictorSubspace& _s) {
  cmd_.predictors_.push_back(_s.cmd());
  return *this;
}

std::size_t Space::num_dimensions() const {
  std::size_t n = 0;
  for (const auto* list :
       {&cmd_.feature_learners_, &cmd_.feature_selectors_, &cmd_.predictors_}) {
    for (const auto& sub : *list) {
      n += sub ? sub->size() : 0;
    }
  }
  return n;
}

// ----------------------------------------------------------------------------

commands::Hyperopt default_gaussian_search(std::int64_t _n_iter,
                                           const std::string& _score) {
  commands::Hyperopt cmd;
  cmd.early_stopping_ = false;
  cmd.gaussian_kernel_ = "matern52";
  cmd.gaussian_nugget_ = 50.0;
  cmd.gaussian_optimization_algorithm_ = "nelderMead";
  cmd.gaussian_optimization_burn_in_algorithm_ = "latinHypercube";
  cmd.gaussian_optimization_burn_ins_ = 500;
  cmd.name_ = "NOT FITTED";
  cmd.n_iter_ = _n_iter;
  cmd.optimization_algorithm_ = "nelderMead";
  cmd.optimization_burn_in_algorithm_ = "latinHypercube";
  cmd.optimization_burn_ins_ = 500;
  cmd.ratio_iter_ = 0.8;
  cmd.score_ = _score;
  cmd.seed_ = 5483;
  cmd.surrogate_burn_in_algorithm_ = "latinHypercube";
  cmd.type_ = "GaussianHyperparameterSearch";
  return cmd;
}

GaussianHyperparameterSearch new_gaussian_hyperparameter_search(
    const Space& _space, const pipeline::Pipeline& _base, std::int64_t _n_iter,
    const std::string& _score) {
  auto cmd = default_gaussian_search(_n_iter, _score);
  cmd.param_space_ = _space.cmd();
  cmd.pipeline_record_ = _base.cmd().deep_copy();
  return GaussianHyperparameterSearch(std::move(cmd),
                                      communication::engine_port.load());
}

GaussianHyperparameterSearch new_gaussian_hyperparameter_search_from_json(
    const std::string& _text) {
  return GaussianHyperparameterSearch(
      commands::Hyperopt::from_json(*json::parse_object(_text)),
      communication::engine_port.load());
}

void GaussianHyperparameterSearch::send() {
  cmd_.name_ = pipeline::make_name();
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    cmd_.send(_socket);
    expect(communication::recv_string(_socket), "Success!");
  });
}

void GaussianHyperparameterSearch::save() const {
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    commands::BasicCommand(cmd_.name_, "Hyperopt.save").send(_socket);
  });
}

void GaussianHyperparameterSearch::fit(const communication::Logger* _logger,
                                       const Table& _population_training,
                                       const Table& _population_validation,
                                       const std::vector<Table>& _peripheral) {
  // Nothing is registered for a call that cannot run.
  if (!_population_training) {
    throw std::runtime_error("populationTraining is nil");
  }
  if (!_population_validation) {
    throw std::runtime_error("populationValidation is nil");
  }
  check_subspace_lengths(cmd_);
  for (const auto& t : _peripheral) {
    if (!t) {
      throw std::runtime_error(
          "Provided population and/or peripheral tables are not valid");
    }
  }
  send();
  fit_registered(_logger, _population_training, _population_validation,
                 _peripheral);
}

void GaussianHyperparameterSearch::fit_registered(
    const communication::Logger* _logger, const Table& _population_training,
    const Table& _population_validation,
    const std::vector<Table>& _peripheral) {
  if (!_population_training) {
    throw std::runtime_error("populationTraining is nil");
  }
  if (!_population_validation) {
    throw std::runtime_error("populationValidation is nil");
  }
  check_subspace_lengths(cmd_);

  commands::LaunchHyperopt launch;
  launch.population_training_df_ = _population_training->cmd();
  launch.population_validation_df_ = _population_validation->cmd();
  for (const auto& t : _peripheral) {
    if (!t) {
      throw std::runtime_error(
          "Provided population and/or peripheral tables are not valid");
    }
    launch.peripheral_dfs_.push_back(t->cmd());
  }

  launch.name_ = cmd_.name_;
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    launch.send(_socket);
    expect(communication::log(_socket, _logger), "Success!");
  });

  refresh();
  save();
}

void GaussianHyperparameterSearch::refresh() {
  cmd_ = refresh_record(cmd_.name_, {port_});
}

const commands::ObjectPtr& GaussianHyperparameterSearch::best_evaluation()
    const {
  if (cmd_.evaluations_.empty()) {
    throw std::runtime_error(kNotFitted);
  }
  double best = std::numeric_limits<double>::infinity();
  const commands::ObjectPtr* best_entry = &cmd_.evaluations_.front();
  for (const auto& entry : cmd_.evaluations_) {
    if (!entry) {
      throw std::runtime_error("Attribute 'evaluation' not found");
    }
    const double score = stored_score(*entry);
    if (score < best) {
      best = score;
      best_entry = &entry;
    }
  }
  return *best_entry;
}

std::string GaussianHyperparameterSearch::best_pipeline_name() const {
  return pipeline_name_of(*best_evaluation());
}

pipeline::Pipeline GaussianHyperparameterSearch::best_pipeline() const {
  return with_prefix("Could not retrieve best pipeline: ", [&] {
    return pipeline::load(best_pipeline_name(), {port_});
  });
}

double GaussianHyperparameterSearch::best_score() const {
  return with_prefix("Could not retrieve best score: ", [&] {
    const double stored = stored_score(*best_evaluation());
    return Metric::from_string(cmd_.score_).is_maximised() ? -stored : stored;
  });
}

void GaussianHyperparameterSearch::clean_up() const {
  const auto best = best_pipeline_name();
  for (const auto& entry : cmd_.evaluations_) {
    if (!entry) {
      throw std::runtime_error("'pipeline_name' not found");
    }
    const auto name = pipeline_name_of(*entry);
    if (name != best) {
      // Deletes only what the engine still holds.
      pipeline::remove(name, {port_});
    }
  }
}

// ----------------------------------------------------------------------------

std::shared_ptr<HyperparameterOptimization> parse(
    const commands::Var& _value, const std::vector<int>& _port) {
  const auto text = json::stringify(_value);
  const auto obj = json::parse_object(text);
  const int port = communication::infer_engine_port(_port);
  if (!obj->has("type_")) {
    throw std::runtime_error(
        "Field named 'type_' does not exists in hyperparameter optimization "
        "algorithm!");
  }
  const auto type = obj->get("type_");
  if (!type.isString()) {
    throw std::runtime_error("'type_' must be a string!");
  }
  const auto name = type.extract<std::string>();
  if (name != "GaussianHyperparameterSearch") {
    throw std::runtime_error("Hyperparameter optimization algorithm of type '" +
                             name + "' not known!");
  }
  auto search = std::make_shared<GaussianHyperparameterSearch>(
      new_gaussian_hyperparameter_search_from_json(text));
  search->port(port);
  return search;
}

std::vector<std::string> list(const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  return converse(port, [&](Poco::Net::StreamSocket& _socket) {
    commands::BasicCommand("", "list_hyperopts").send(_socket);
    expect(communication::recv_string(_socket), "Success!");
    const auto obj = json::parse_object(communication::recv_string(_socket));
    std::vector<std::string> names;
    json::get(*obj, "names", &names);
    return names;
  });
}

bool exists(const std::string& _name, const std::vector<int>& _port) {
  const auto names = list(_port);
  return std::find(names.begin(), names.end(), _name) != names.end();
}

commands::Hyperopt refresh_record(const std::string& _name,
                                  const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  const auto reply = converse(port, [&](Poco::Net::StreamSocket& _socket) {
    commands::BasicCommand(_name, "Hyperopt.refresh").send(_socket);
    return communication::recv_string(_socket);
  });
  if (reply.empty() || reply.front() != '{') {
    throw std::runtime_error(reply);
  }
  return commands::Hyperopt::from_json(*json::parse_object(reply));
}

std::shared_ptr<HyperparameterOptimization> load(
    const std::string& _name, const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  if (!exists(_name, {port})) {
    load_from_disc(_name, {port});
  }
  const auto record = refresh_record(_name, {port});
  return parse(commands::command_var(record), {port});
}

void load_from_disc(const std::string& _name, const std::vector<int>& _port) {
  commands::send_command_expect_success(
      commands::BasicCommand(_name, "Hyperopt.load"),
      communication::infer_engine_port(_port));
}

void remove(const std::string& _name, const std::vector<int>& _port) {
  commands::send_command_expect_success(
      commands::BasicCommand(_name, "Hyperopt.delete"),
      communication::infer_engine_port(_port));
}

}  // namespace monitor::api::hyperopt
