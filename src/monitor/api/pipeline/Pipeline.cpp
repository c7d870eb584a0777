// A client-side handle on one pipeline of an engine.

#include "monitor/api/pipeline/Pipeline.hpp"

#include <algorithm>

#include "monitor/api/communication/Conversation.hpp"
#include "monitor/api/pipeline/Names.hpp"

namespace monitor::api::pipeline {

namespace json = commands::json;
using communication::converse;
using communication::expect;

namespace {

std::vector<commands::Var> cmds_of(const std::vector<Table>& _tables) {
  std::vector<commands::Var> out;
  for (const auto& t : _tables) {
    if (!t) {
      throw std::runtime_error(
          "Provided population and/or peripheral tables are not valid");
    }
    out.push_back(t->cmd());
  }
  return out;
}

}  // namespace

Pipeline new_pipeline(const Placeholder& _population,
                      const std::vector<Placeholder>& _peripheral) {
  Pipeline p;
  p.cmd_.type_ = "Pipeline";
  p.cmd_.share_selected_features_ = 1.0;
  p.cmd_.data_model_ = _population.record();
  for (const auto& per : _peripheral) {
    p.cmd_.peripheral_.push_back(per.record());
  }
  p.port_ = communication::engine_port.load();
  return p;
}

Pipeline from_command(const commands::Pipeline& _cmd) {
  const auto copy = _cmd.deep_copy();
  const Placeholder population(copy.data_model_);
  std::vector<Placeholder> peripheral;
  for (const auto& per : copy.peripheral_) {
    peripheral.emplace_back(per);
  }
  auto p = new_pipeline(population, peripheral);
  for (const auto& r : copy.preprocessors_) {
    p.add_preprocessor(*preprocessors::parse(r));
  }
  for (const auto& r : copy.feature_learners_) {
    p.add_feature_learner(*featurelearning::parse(r));
  }
  for (const auto& r : copy.feature_selectors_) {
    p.add_feature_selector(*predictors::parse(r));
  }
  for (const auto& r : copy.predictors_) {
    p.add_predictor(*predictors::parse(r));
  }
  p.include_categorical(copy.include_categorical_);
  p.share_selected_features(copy.share_selected_features_);
  p.tags(copy.tags_);
  p.cmd_.name_ = copy.name_;
  return p;
}

void Pipeline::add_feature_learner(const featurelearning::FeatureLearner& _r) {
  cmd_.feature_learners_.emplace_back(_r.to_json());
}

void Pipeline::add_feature_selector(const predictors::Predictor& _r) {
  cmd_.feature_selectors_.emplace_back(_r.to_json());
}

void Pipeline::add_predictor(const predictors::Predictor& _r) {
  cmd_.predictors_.emplace_back(_r.to_json());
}

void Pipeline::add_preprocessor(const preprocessors::Preprocessor& _r) {
  cmd_.preprocessors_.emplace_back(_r.to_json());
}

Pipeline Pipeline::deep_copy() const { return from_command(cmd_); }

std::string Pipeline::fresh_name() const {
  // A name the engine already holds would replace another pipeline.
  const auto taken = list({port_});
  auto name = make_name();
  while (std::find(taken.begin(), taken.end(), name) != taken.end()) {
    name = make_name();
  }
  return name;
}

void Pipeline::fit(const communication::Logger* _logger,
                   const Table& _population,
                   const std::vector<Table>& _peripheral) {
  do_fit(_logger, _population, nullptr, _peripheral);
}

void Pipeline::fit_with_early_stopping(const communication::Logger* _logger,
                                       const Table& _population,
                                       const Table& _validation,
                                       const std::vector<Table>& _peripheral) {
  do_fit(_logger, _population, _validation, _peripheral);
}

void Pipeline::do_fit(const communication::Logger* _logger,
                      const Table& _population, const Table& _validation,
                      const std::vector<Table>& _peripheral) {
  if (!_population) {
    throw std::runtime_error("Population table is nil");
  }
  commands::FitPipeline cmd;
  cmd.peripheral_dfs_ = cmds_of(_peripheral);
  cmd.population_df_ = _population->cmd();
  if (_validation) {
    cmd.validation_df_ = _validation->cmd();
  }
  // The definition travels with the fit, under a fresh name, and the
  // engine files it only when the fit succeeds: a fit that fails leaves
  // every pipeline of the engine as it was, and this handle on the one it
  // had (fitted or not).
  cmd.name_ = fresh_name();
  auto definition = cmd_.to_json();
  definition->remove("name_");
  definition->remove("type_");
  cmd.pipeline_ = definition;
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    cmd.send(_socket);
    expect(communication::recv_string(_socket), "Found!");
    const auto result = communication::log(_socket, _logger);
    if (result.find("Trained") == std::string::npos) {
      throw std::runtime_error(result);
    }
  });
  cmd_.name_ = cmd.name_;
  save();
}

communication::Array Pipeline::transform(
    Poco::Net::StreamSocket& _socket, const communication::Logger* _logger,
    const std::vector<commands::Var>& _peripheral,
    const commands::Var& _population, const bool _predict, const bool _score,
    const std::string& _table_name, const std::string& _df_name) const {
  commands::TransformPipeline cmd;
  cmd.df_name_ = _df_name;
  cmd.name_ = cmd_.name_;
  cmd.peripheral_dfs_ = _peripheral;
  cmd.population_df_ = _population;
  cmd.predict_ = _predict;
  cmd.score_ = _score;
  cmd.table_name_ = _table_name;
  cmd.send(_socket);
  expect(communication::log(_socket, _logger), "Success!");
  if (!_df_name.empty() || !_table_name.empty() || _score) {
    return communication::Array();
  }
  return communication::recv_array(_socket);
}

namespace {

void send_init(Poco::Net::StreamSocket& _socket, const std::string& _name,
               const bool _http) {
  commands::TransformPipelineInit init;
  init.http_request_ = _http;
  init.name_ = _name;
  init.send(_socket);
  expect(communication::recv_string(_socket), "Found!");
}

}  // namespace

std::map<std::string, std::vector<double>> Pipeline::score(
    const communication::Logger* _logger, const Table& _population,
    const std::vector<Table>& _peripheral) const {
  if (!_population) {
    throw std::runtime_error("Population table is not valid");
  }
  const auto peripheral = cmds_of(_peripheral);
  const auto population = _population->cmd();
  return converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    send_init(_socket, cmd_.name_, false);
    transform(_socket, _logger, peripheral, population, true, true, "", "");
    expect(communication::recv_string(_socket), "Success!");
    const auto obj = json::parse_object(communication::recv_string(_socket));
    std::map<std::string, std::vector<double>> raw;
    for (const auto& [key, value] : *obj) {
      std::vector<double> values;
      json::read(value, key, &values);
      raw[key] = std::move(values);
    }
    save();
    std::map<std::string, std::vector<double>> result;
    for (auto& [key, values] : raw) {
      if (key.empty() || key.back() != '_') {
        throw std::runtime_error("Last character of key must be '_'");
      }
      result[key.substr(0, key.size() - 1)] = std::move(values);
    }
    return result;
  });
}

data::DataFrame Pipeline::transform_df(
    const communication::Logger* _logger, const std::string& _df_name,
    const Table& _population, const std::vector<Table>& _peripheral) const {
  if (!_population) {
    throw std::runtime_error(
        "Provided population and/or peripheral tables are not valid");
  }
  const auto peripheral = cmds_of(_peripheral);
  const auto population = _population->cmd();
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    send_init(_socket, cmd_.name_, false);
    transform(_socket, _logger, peripheral, population, false, false, "",
              _df_name);
  });
  return data::refresh(_df_name, {port_});
}

communication::Array Pipeline::transform_http(
    const communication::Logger* _logger, const commands::Var& _population,
    const std::vector<commands::Var>& _peripheral,
    const commands::Schema& _population_schema,
    const std::vector<commands::Schema>& _peripheral_schema,
    const std::vector<std::string>& _time_formats, const bool _predict) const {
  return converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    send_init(_socket, cmd_.name_, true);
    const RawMessageParser parser(_peripheral_schema, _population_schema);
    const auto tables = parser.parse_raw_messages(
        _population, _peripheral, _time_formats, _socket, port_);
    std::vector<commands::Var> peripheral;
    for (const auto& t : tables.peripheral) peripheral.push_back(t->cmd());
    return transform(_socket, _logger, peripheral, tables.population->cmd(),
                     _predict, false, "", "");
  });
}

communication::Array Pipeline::transform_http_text(
    std::string_view _population,
    const std::vector<std::string_view>& _peripheral,
    const commands::Schema& _population_schema,
    const std::vector<commands::Schema>& _peripheral_schema,
    const std::vector<std::string>& _time_formats, const bool _predict) const {
  return converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    send_init(_socket, cmd_.name_, true);
    const RawMessageParser parser(_peripheral_schema, _population_schema);
    const auto tables = parser.upload_texts(_population, _peripheral,
                                            _time_formats, _socket, port_);
    std::vector<commands::Var> peripheral;
    for (const auto& t : tables.peripheral) peripheral.push_back(t->cmd());
    return transform(_socket, nullptr, peripheral, tables.population->cmd(),
                     _predict, false, "", "");
  });
}

std::string Pipeline::to_sql(const SQLParams& _params) const {
  commands::ToSQL cmd;
  cmd.dialect_ = _params.dialect;
  cmd.name_ = cmd_.name_;
  cmd.nchar_categorical_ = _params.nchar_categorical;
  cmd.nchar_join_key_ = _params.nchar_join_key;
  cmd.nchar_text_ = _params.nchar_text;
  cmd.schema_ = _params.schema;
  cmd.targets_ = _params.targets;
  return converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    cmd.send(_socket);
    // The engine may warn before it answers (categories longer than their
    // column type, for instance): the warnings are not part of the code.
    expect(communication::log(_socket, nullptr), "Found!");
    return communication::recv_string(_socket);
  });
}

void Pipeline::deploy(const bool _deploy) const {
  commands::Deploy cmd;
  cmd.deploy_ = _deploy;
  cmd.name_ = cmd_.name_;
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    cmd.send(_socket);
    expect(communication::recv_string(_socket), "Success!");
    save();
  });
}

void Pipeline::save() const {
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    commands::BasicCommand(cmd_.name_, "Pipeline.save").send(_socket);
    expect(communication::recv_string(_socket), "Success!");
  });
}

Pipeline Pipeline::refresh() const {
  const auto text = converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    commands::BasicCommand(cmd_.name_, "Pipeline.refresh").send(_socket);
    return communication::recv_string(_socket);
  });
  const auto obj = json::parse_object(text);
  commands::Pipeline def;
  json::get(*obj, "obj", &def);
  auto p = from_command(def);
  p.port(port_);
  return p;
}

bool Pipeline::equals(const Pipeline& _other) const {
  try {
    return commands::command_text(cmd_) == commands::command_text(_other.cmd_);
  } catch (const std::exception&) {
    return false;
  }
}

std::string Pipeline::to_string() const {
  try {
    return json::stringify_indented(commands::command_var(cmd_));
  } catch (const std::exception&) {
    return "";
  }
}

std::vector<std::string> list(const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  return converse(port, [&](Poco::Net::StreamSocket& _socket) {
    commands::BasicCommand("", "list_pipelines").send(_socket);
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

void load_from_disc(const std::string& _name, const std::vector<int>& _port) {
  commands::send_command_expect_success(
      commands::BasicCommand(_name, "Pipeline.load"),
      communication::infer_engine_port(_port));
}

Pipeline load(const std::string& _name, const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  if (!exists(_name, {port})) {
    load_from_disc(_name, {port});
  }
  auto p = new_pipeline(Placeholder(""), {});
  p.cmd_.name_ = _name;
  p.port(port);
  return p.refresh();
}

void remove(const std::string& _name, const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  if (!exists(_name, {port})) {
    return;
  }
  commands::Delete cmd;
  cmd.name_ = _name;
  cmd.type_ = "Pipeline.delete";
  commands::send_command_expect_success(cmd, port);
}

}  // namespace monitor::api::pipeline
