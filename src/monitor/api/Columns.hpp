#ifndef MONITOR_API_COLUMNS_HPP_
#define MONITOR_API_COLUMNS_HPP_

// Client-side handles of an engine's columns and of column expressions.

#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <string>

#include "monitor/api/commands/Records.hpp"
#include "monitor/api/communication/Communication.hpp"

/// Client-side handles of an engine's columns and of column expressions.
/// A handle holds the column's command record and the engine's port; every
/// operation that talks to the engine opens a connection of its own.
/// Failures are thrown as std::runtime_error with the engine's reply text.
namespace monitor::api::columns {

using commands::Var;

/// A pending aggregation of a column; nothing is sent until `get`.
class Aggregation {
 public:
  Aggregation(int _port, commands::Aggregation _cmd)
      : port_(_port), cmd_(std::move(_cmd)) {}

  /// Sends "FloatColumn.aggregate" and returns the engine's one value.
  double get() const;

  const commands::Aggregation& cmd() const { return cmd_; }

 private:
  std::string df_name_;
  int port_;
  commands::Aggregation cmd_;
};

class AbstractColumn {
 public:
  virtual ~AbstractColumn() = default;
  /// The column's command record.
  virtual const commands::Command& cmd() const = 0;
  /// The engine's time stamp of the last change of the data behind it.
  virtual std::string last_change() const = 0;
  virtual int port() const = 0;
  virtual std::string type() const = 0;

  /// The command as a JSON value, for embedding in other commands.
  Var cmd_var() const { return commands::command_var(cmd()); }
};

class FloatColumnView;

/// The aggregations and derived views shared by float columns and views.
class AbstractFloatColumn : public AbstractColumn {
 public:
  FloatColumnView abs() const;
  Aggregation avg() const { return aggregation("avg"); }
  Aggregation count() const { return aggregation("count"); }
  Aggregation max() const { return aggregation("max"); }
  Aggregation median() const { return aggregation("median"); }
  Aggregation min() const { return aggregation("min"); }
  Aggregation stddev() const { return aggregation("stddev"); }

 protected:
  Aggregation aggregation(const std::string& _kind) const;
};

class AbstractStringColumn : public AbstractColumn {
 public:
  Aggregation count() const { return aggregation("count_categorical"); }
  Aggregation count_distinct() const { return aggregation("count_distinct"); }

 protected:
  Aggregation aggregation(const std::string& _kind) const;
};

/// A column of a data frame in a float role.
class FloatColumn : public AbstractFloatColumn {
 public:
  FloatColumn(int _port, commands::Column _cmd)
      : port_(_port), cmd_(std::move(_cmd)) {}

  const commands::Command& cmd() const override { return cmd_; }
  const commands::Column& record() const { return cmd_; }
  std::string last_change() const override;
  int port() const override { return port_; }
  std::string type() const override { return "FloatColumn"; }
  const std::string& name() const { return cmd_.name_; }

  /// Sends the column command and its values; expects "Success!".
  void send(Poco::Net::StreamSocket& _socket,
            const communication::Array& _array) const;

 private:
  int port_;
  commands::Column cmd_;
};

/// A column of a data frame in a string role.
class StringColumn : public AbstractStringColumn {
 public:
  StringColumn(int _port, commands::Column _cmd)
      : port_(_port), cmd_(std::move(_cmd)) {}

  const commands::Command& cmd() const override { return cmd_; }
  const commands::Column& record() const { return cmd_; }
  std::string last_change() const override;
  int port() const override { return port_; }
  std::string type() const override { return "StringColumn"; }
  const std::string& name() const { return cmd_.name_; }

  void send(Poco::Net::StreamSocket& _socket,
            const communication::CategoricalArray& _array) const;

 private:
  int port_;
  commands::Column cmd_;
};

/// The latest change of the operands of a view.
std::string view_last_change(const commands::ColumnView& _cmd, int _port);

class FloatColumnView : public AbstractFloatColumn {
 public:
  FloatColumnView(commands::ColumnView _cmd, int _port)
      : cmd_(std::move(_cmd)), port_(_port) {}

  const commands::Command& cmd() const override { return cmd_; }
  const commands::ColumnView& record() const { return cmd_; }
  std::string last_change() const override {
    return view_last_change(cmd_, port_);
  }
  int port() const override { return port_; }
  std::string type() const override { return "FloatColumnView"; }

 private:
  commands::ColumnView cmd_;
  int port_;
};

class StringColumnView : public AbstractStringColumn {
 public:
  StringColumnView(commands::ColumnView _cmd, int _port)
      : cmd_(std::move(_cmd)), port_(_port) {}

  const commands::Command& cmd() const override { return cmd_; }
  std::string last_change() const override {
    return view_last_change(cmd_, port_);
  }
  int port() const override { return port_; }
  std::string type() const override { return "StringColumnView"; }

 private:
  commands::ColumnView cmd_;
  int port_;
};

class BooleanColumnView : public AbstractColumn {
 public:
  BooleanColumnView(int _port, commands::ColumnView _cmd)
      : port_(_port), cmd_(std::move(_cmd)) {}

  const commands::Command& cmd() const override { return cmd_; }
  std::string last_change() const override {
    return view_last_change(cmd_, port_);
  }
  int port() const override { return port_; }
  std::string type() const override { return "BooleanColumnView"; }

 private:
  int port_;
  commands::ColumnView cmd_;
};

FloatColumn new_float_column(const std::string& _df_name,
                             const std::string& _name, const std::string& _role,
                             const std::string& _unit, int _port);

StringColumn new_string_column(const std::string& _df_name,
                               const std::string& _name,
                               const std::string& _role,
                               const std::string& _unit, int _port);

FloatColumn new_float_column_from_json(const std::string& _text, int _port);
StringColumn new_string_column_from_json(const std::string& _text, int _port);

/// A view {operator, operand1, operand2} yielding floats.
FloatColumnView new_float_column_view(const AbstractColumn* _operand1,
                                      const AbstractColumn* _operand2,
                                      const std::string& _operator, int _port);

/// A column handle chosen by the value's `type_`.
std::unique_ptr<AbstractColumn> parse(const Var& _value, int _port);

/// The engine's time stamp of the last change of a data frame.
std::string last_change(const std::string& _df_name, int _port);

}  // namespace monitor::api::columns

#endif  // MONITOR_API_COLUMNS_HPP_
