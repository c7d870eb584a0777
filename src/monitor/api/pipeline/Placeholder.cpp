// A data model's placeholders; the parser of a deployed pipeline's tables.
#include "monitor/api/pipeline/Placeholder.hpp"

#include <Poco/Exception.h>

#include <atomic>

#include "monitor/api/pipeline/Names.hpp"

namespace monitor::api::pipeline {

namespace json = commands::json;

namespace {

std::atomic<int> g_num_placeholders{0};

}  // namespace

Placeholder::Placeholder(const std::string& _name)
    : node_(std::make_shared<Node>()) {
  node_->num = g_num_placeholders.fetch_add(1);
  node_->cmd.name_ = _name;
}

Placeholder::Placeholder(const commands::Placeholder& _record)
    : node_(std::make_shared<Node>()) {
  node_->num = g_num_placeholders.fetch_add(1);
  node_->cmd = _record;
  // The joined records stay inside the record: they are part of what the
  // engine sent, not placeholders of this process.
}

void Placeholder::join(const Placeholder& _other, const std::string& _join_key,
                       const std::string& _other_join_key,
                       const std::string& _time_stamp,
                       const std::string& _other_time_stamp,
                       const std::string& _upper_time_stamp,
                       const double _horizon, const double _memory,
                       const bool _allow_lagged_targets,
                       const std::string& _relationship) {
  if (num() >= _other.num()) {
    throw std::runtime_error(
        "You can only join placeholders that have been created after this "
        "placeholder. This is to prevent circular dependencies.");
  }
  if (_allow_lagged_targets && _horizon <= 0.0) {
    throw std::runtime_error(
        "If you allow lagged targets, then the horizon must be greater than "
        "0.0. Otherwise, you will have a data leak.");
  }
  auto& c = node_->cmd;
  c.allow_lagged_targets_.push_back(_allow_lagged_targets);
  c.horizon_.push_back(_horizon);
  c.join_keys_used_.push_back(_join_key);
  c.memory_.push_back(_memory);
  c.other_join_keys_used_.push_back(_other_join_key);
  c.relationship_.push_back(_relationship);
  c.time_stamps_used_.push_back(_time_stamp);
  c.other_time_stamps_used_.push_back(_other_time_stamp);
  c.upper_time_stamps_used_.push_back(_upper_time_stamp);
  node_->joined.push_back(_other.node_);
}

commands::Placeholder Placeholder::record_of(const Node& _node) {
  auto rec = _node.cmd;
  for (const auto& child : _node.joined) {
    rec.joined_tables_.push_back(record_of(*child));
  }
  return rec;
}

commands::Placeholder Placeholder::record() const { return record_of(*node_); }

// ---------------------------------------------------------------------------

RawMessageParser::Tables RawMessageParser::parse_raw_messages(
    const commands::Var& _population,
    const std::vector<commands::Var>& _peripheral,
    const std::vector<std::string>& _time_formats,
    Poco::Net::StreamSocket& _socket, const int _port) const {
  if (_peripheral.size() != peripheral_schema_.size()) {
    throw std::runtime_error(
        "Expected " + std::to_string(peripheral_schema_.size()) +
        " peripheral tables, got " + std::to_string(_peripheral.size()) + ".");
  }
  Tables tables;
  tables.population = parse_raw_message(_population, population_schema_,
                                        _time_formats, _socket, _port);
  for (std::size_t i = 0; i < _peripheral.size(); ++i) {
    tables.peripheral.push_back(parse_raw_message(
        _peripheral[i], peripheral_schema_[i], _time_formats, _socket, _port));
  }
  return tables;
}

namespace {

data::Roles roles_of(const commands::Schema& _schema) {
  data::Roles roles;
  roles.join_key = _schema.join_key_;
  roles.time_stamp = _schema.time_stamp_;
  roles.target = _schema.target_;
  roles.text = _schema.text_;
  roles.numerical = _schema.numerical_;
  roles.categorical = _schema.categorical_;
  return roles;
}

}  // namespace

RawMessageParser::Tables RawMessageParser::upload_texts(
    std::string_view _population,
    const std::vector<std::string_view>& _peripheral,
    const std::vector<std::string>& _time_formats,
    Poco::Net::StreamSocket& _socket, const int _port) const {
  if (_peripheral.size() != peripheral_schema_.size()) {
    throw std::runtime_error(
        "Expected " + std::to_string(peripheral_schema_.size()) +
        " peripheral tables, got " + std::to_string(_peripheral.size()) + ".");
  }
  const auto upload = [&](std::string_view _text,
                          const commands::Schema& _schema) {
    auto handle =
        data::new_data_frame(generate_random_name(), roles_of(_schema));
    handle.port(_port);
    try {
      handle.from_json(_text, _time_formats, &_socket);
    } catch (const Poco::Exception&) {
      throw;
    } catch (const std::runtime_error& ex) {
      // The engine's answer to the table: what is wrong with the data.
      throw TableError(ex.what());
    }
    return std::make_shared<data::DataFrame>(std::move(handle));
  };
  Tables tables;
  tables.population = upload(_population, population_schema_);
  for (std::size_t i = 0; i < _peripheral.size(); ++i) {
    tables.peripheral.push_back(upload(_peripheral[i], peripheral_schema_[i]));
  }
  return tables;
}

std::shared_ptr<data::ViewOrDataFrame> RawMessageParser::parse_raw_message(
    const commands::Var& _raw, const commands::Schema& _schema,
    const std::vector<std::string>& _time_formats,
    Poco::Net::StreamSocket& _socket, const int _port) const {
  if (_raw.isEmpty()) {
    throw std::runtime_error(
        "Every table of the request must be given; one of them is missing or "
        "null.");
  }
  std::string df;
  std::string query;
  if (_raw.type() == typeid(Poco::JSON::Object::Ptr)) {
    const auto obj = _raw.extract<Poco::JSON::Object::Ptr>();
    const auto* d = json::find(*obj, "df");
    const auto* q = json::find(*obj, "query");
    // An entry whose keys are of other kinds is an object of columns.
    if (d != nullptr && d->isString()) df = d->extract<std::string>();
    if (q != nullptr && q->isString()) query = q->extract<std::string>();
  }
  if (!df.empty()) {
    auto handle = data::new_data_frame(df, roles_of(_schema));
    handle.port(_port);
    return std::make_shared<data::DataFrame>(std::move(handle));
  }
  auto handle = data::new_data_frame(generate_random_name(), roles_of(_schema));
  handle.port(_port);
  if (!query.empty()) {
    handle.from_query(query, database::Connection("default", _port), &_socket);
  } else {
    handle.from_json(json::stringify(_raw), _time_formats, &_socket);
  }
  return std::make_shared<data::DataFrame>(std::move(handle));
}

}  // namespace monitor::api::pipeline
