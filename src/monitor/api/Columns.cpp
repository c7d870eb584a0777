// Client-side handles of an engine's columns and of column expressions.

#include "monitor/api/Columns.hpp"

#include <algorithm>

#include "monitor/api/communication/Conversation.hpp"

namespace monitor::api::columns {

namespace json = commands::json;
using communication::converse;
using communication::expect_success;

// Builds the command records that describe columns and column expressions, and runs the short
// conversations that fetch values for them. A column's record is embedded as JSON in the record of
// a view or an aggregation, so an expression is a nested tree that stays on the client until an
// operation sends it. parse goes the other way and turns such JSON back into a handle, which
// view_last_change uses to walk the tree down to the data frames. Aggregation::get and the free
// last_change open a connection for the call, whereas the two send methods talk on the socket they
// are given.
double Aggregation::get() const {
  return converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    commands::AggregateColumn agg;
    agg.aggregation_ = cmd_;
    agg.df_name_ = df_name_;
    agg.send(_socket);
    expect_success(_socket);
    const auto arr = communication::recv_array(_socket);
    // front() on an empty array is undefined behaviour, so an empty reply becomes an error here.
    // Values after the first are ignored.
    if (arr.data_.empty()) {
      throw std::runtime_error("The engine sent no aggregated value.");
    }
    return arr.data_.front();
  });
}

namespace {

// Serves both the float and the string column classes. The column's whole command goes into col_,
// so a view can be aggregated just like a stored column, and _kind, for example "avg", becomes the
// record's type_.
Aggregation make_aggregation(const AbstractColumn& _col,
                             const std::string& _kind) {
  commands::Aggregation cmd;
  cmd.col_ = _col.cmd_var();
  cmd.type_ = _kind;
  return Aggregation(_col.port(), std::move(cmd));
}

}  // namespace

Aggregation AbstractFloatColumn::aggregation(const std::string& _kind) const {
  return make_aggregation(*this, _kind);
}

Aggregation AbstractStringColumn::aggregation(const std::string& _kind) const {
  return make_aggregation(*this, _kind);
}

FloatColumnView AbstractFloatColumn::abs() const {
  // abs takes one operand; the null pointer leaves operand2_ empty, which view_last_change skips.
  return new_float_column_view(this, nullptr, "abs", port());
}

std::string FloatColumn::last_change() const {
  // The namespace is spelled out because the plain name would find this member function, which
  // takes no arguments.
  return columns::last_change(cmd_.df_name_, port_);
}

std::string StringColumn::last_change() const {
  return columns::last_change(cmd_.df_name_, port_);
}

void FloatColumn::send(Poco::Net::StreamSocket& _socket,
                       const communication::Array& _array) const {
  // The order is fixed: the record announces the column, its values follow, and the reply is read
  // last.
  cmd_.send(_socket);
  communication::send_array(_socket, _array);
  communication::expect(communication::recv_string(_socket), "Success!");
}

void StringColumn::send(Poco::Net::StreamSocket& _socket,
                        const communication::CategoricalArray& _array) const {
  cmd_.send(_socket);
  communication::send_categorical_array(_socket, _array);
  communication::expect(communication::recv_string(_socket), "Success!");
}

// Works recursively: an operand that is itself a view calls this function again for its own
// operands, while a plain column asks the engine about its data frame. Each plain column therefore
// costs one conversation. With no operands set, the result is an empty string.
std::string view_last_change(const commands::ColumnView& _cmd,
                             const int _port) {
  std::string latest;
  for (const auto* operand :
       {&_cmd.condition_, &_cmd.operand1_, &_cmd.operand2_}) {
    // A unary view has no second operand, and parse would throw on the empty value.
    if (operand->isEmpty()) continue;
    const auto col = parse(*operand, _port);
    // Stamps are compared as text, which agrees with time order for year-first stamps of one
    // format: "2024-03-01" beats "2024-02-28". The empty start value loses to any stamp.
    latest = std::max(latest, col->last_change());
  }
  return latest;
}

namespace {

// _type has to be a name that parse knows, or the record's JSON cannot be turned back into a
// handle.
commands::Column column_record(const std::string& _type,
                               const std::string& _df_name,
                               const std::string& _name,
                               const std::string& _role,
                               const std::string& _unit) {
  commands::Column cmd;
  cmd.df_name_ = _df_name;
  cmd.name_ = _name;
  cmd.role_ = _role;
  cmd.type_ = _type;
  cmd.unit_ = _unit;
  return cmd;
}

}  // namespace

FloatColumn new_float_column(const std::string& _df_name,
                             const std::string& _name, const std::string& _role,
                             const std::string& _unit, const int _port) {
  return FloatColumn(
      _port, column_record("FloatColumn", _df_name, _name, _role, _unit));
}

StringColumn new_string_column(const std::string& _df_name,
                               const std::string& _name,
                               const std::string& _role,
                               const std::string& _unit, const int _port) {
  return StringColumn(
      _port, column_record("StringColumn", _df_name, _name, _role, _unit));
}

// The text's type_ is not compared with "FloatColumn" here; when the kind of column is not known
// beforehand, parse is the function that chooses by it.
FloatColumn new_float_column_from_json(const std::string& _text,
                                       const int _port) {
  return FloatColumn(_port,
                     commands::Column::from_json(*json::parse_object(_text)));
}

StringColumn new_string_column_from_json(const std::string& _text,
                                         const int _port) {
  return StringColumn(_port,
                      commands::Column::from_json(*json::parse_object(_text)));
}

FloatColumnView new_float_column_view(const AbstractColumn* _operand1,
                                      const AbstractColumn* _operand2,
                                      const std::string& _operator,
                                      const int _port) {
  commands::ColumnView cmd;
  cmd.type_ = "FloatColumnView";
  cmd.operator_ = _operator;
  if (_operand1 != nullptr) cmd.operand1_ = _operand1->cmd_var();
  if (_operand2 != nullptr) cmd.operand2_ = _operand2->cmd_var();
  return FloatColumnView(std::move(cmd), _port);
}

std::unique_ptr<AbstractColumn> parse(const Var& _value, const int _port) {
  // Writing the value out and parsing it again gives one object form to work on, whatever form the
  // Var held.
  const auto obj = json::parse_object(json::stringify(_value));
  if (!obj->has("type_")) {
    throw std::runtime_error("Field named 'type_' does not exists in column");
  }
  const auto type = obj->get("type_");
  // extract throws Poco's own bad-cast exception on another type; checking first keeps the error a
  // std::runtime_error.
  if (!type.isString()) {
    throw std::runtime_error("'type_' must be a string");
  }
  const auto name = type.extract<std::string>();
  if (name == "FloatColumn") {
    return std::make_unique<FloatColumn>(_port,
                                         commands::Column::from_json(*obj));
  }
  if (name == "StringColumn") {
    return std::make_unique<StringColumn>(_port,
                                          commands::Column::from_json(*obj));
  }
  if (name == "FloatColumnView") {
    return std::make_unique<FloatColumnView>(
        commands::ColumnView::from_json(*obj), _port);
  }
  if (name == "StringColumnView") {
    return std::make_unique<StringColumnView>(
        commands::ColumnView::from_json(*obj), _port);
  }
  if (name == "BooleanColumnView") {
    return std::make_unique<BooleanColumnView>(
        _port, commands::ColumnView::from_json(*obj));
  }
  throw std::runtime_error("Column of type '" + name + "' not known!");
}

std::string last_change(const std::string& _df_name, const int _port) {
  return converse(_port, [&](Poco::Net::StreamSocket& _socket) {
    commands::BasicCommand(_df_name, "DataFrame.last_change").send(_socket);
    // The engine's success reply comes before the stamp, so it has to be read off the socket
    // first.
    expect_success(_socket);
    return communication::recv_string(_socket);
  });
}

}  // namespace monitor::api::columns
