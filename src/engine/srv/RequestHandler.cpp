// Serves one connection whose first frame the server has read (or failed to
// read: a peer other than 127.0.0.1, a bad length, a client that closed or was
// too slow): parses the JSON command and calls its handler.

#include "engine/srv/RequestHandler.hpp"

#include <Poco/Exception.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/Names.hpp"
#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "engine/handlers/Reply.hpp"
#include "engine/handlers/unavailable/LaterCommands.hpp"
#include "schema/Macros.hpp"
#include "schema/StringReplacer.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace srv {

namespace {

using handlers::DatabaseManager;
using handlers::DataFrameManager;
using handlers::HyperoptManager;
using handlers::PipelineManager;
using handlers::ProjectManager;

/// What a handler may take from a command: its "name_", the whole command
/// and the connection. A handler member says which by its parameter types.
struct Request {
  const std::string& name_;
  const Poco::JSON::Object& cmd_;
  Poco::Net::StreamSocket* socket_;
};

template <class T>
struct From;

template <>
struct From<const std::string&> {
  static const std::string& get(const Request& _req) { return _req.name_; }
};

template <>
struct From<const Poco::JSON::Object&> {
  static const Poco::JSON::Object& get(const Request& _req) {
    return _req.cmd_;
  }
};

template <>
struct From<Poco::Net::StreamSocket*> {
  static Poco::Net::StreamSocket* get(const Request& _req) {
    return _req.socket_;
  }
};

using Route = std::function<void(const Handlers&, const Request&)>;

/// The route to a handler member, whatever it takes of the command.
template <class H, class... Args>
Route route(void (H::*_member)(Args...)) {
  return [_member](const Handlers& _handlers, const Request& _req) {
    (_handlers.get<H>().*_member)(From<Args>::get(_req)...);
  };
}

template <class H, class... Args>
Route route(void (H::*_member)(Args...) const) {
  return [_member](const Handlers& _handlers, const Request& _req) {
    (_handlers.get<H>().*_member)(From<Args>::get(_req)...);
  };
}

/// The dispatch table: every command this build serves, by "type_", and
/// the one handler member that serves it. The names the system knows but
/// this build does not serve are handlers::unavailable::later_commands().
std::map<std::string, Route> make_routes() {
  const std::vector<std::pair<std::string, Route>> entries = {
      {"BooleanColumn.get", route(&DataFrameManager::get_boolean_column)},
      {"BooleanColumn.get_content",
       route(&DataFrameManager::get_boolean_column_content)},
      {"BooleanColumn.get_nrows",
       route(&DataFrameManager::get_boolean_column_nrows)},
      {"DataContainer.load", route(&PipelineManager::load_data_container)},
      {"DataContainer.save", route(&PipelineManager::save_data_container)},
      {"DataFrame.add_categorical_column",
       route(&DataFrameManager::add_string_column)},
      {"DataFrame.add_column", route(&DataFrameManager::add_float_column)},
      {"DataFrame.append", route(&DataFrameManager::append_to_data_frame)},
      {"DataFrame.calc_categorical_column_plots",
       route(&DataFrameManager::calc_categorical_column_plots)},
      {"DataFrame.calc_column_plots",
       route(&DataFrameManager::calc_column_plots)},
      {"DataFrame.concat", route(&DataFrameManager::concat)},
      {"DataFrame.delete", route(&ProjectManager::delete_data_frame)},
      {"DataFrame.freeze", route(&DataFrameManager::freeze)},
      {"DataFrame.from_arrow", route(&DataFrameManager::from_arrow)},
      {"DataFrame.from_db", route(&DataFrameManager::from_db)},
      {"DataFrame.from_json", route(&DataFrameManager::from_json)},
      {"DataFrame.from_query", route(&DataFrameManager::from_query)},
      {"DataFrame.from_view", route(&DataFrameManager::from_view)},
      {"DataFrame.get", route(&DataFrameManager::get_data_frame)},
      {"DataFrame.get_content",
       route(&DataFrameManager::get_data_frame_content)},
      {"DataFrame.get_html", route(&DataFrameManager::get_data_frame_html)},
      {"DataFrame.get_string", route(&DataFrameManager::get_data_frame_string)},
      {"DataFrame.last_change", route(&DataFrameManager::last_change)},
      {"DataFrame.load", route(&ProjectManager::load_data_frame)},
      {"DataFrame.nbytes", route(&DataFrameManager::get_nbytes)},
      {"DataFrame.nrows", route(&DataFrameManager::get_nrows)},
      {"DataFrame.read_csv", route(&DataFrameManager::read_csv)},
      {"DataFrame.read_parquet", route(&DataFrameManager::read_parquet)},
      {"DataFrame.read_s3", route(&DataFrameManager::read_s3)},
      {"DataFrame.refresh", route(&DataFrameManager::refresh)},
      {"DataFrame.remove_column", route(&DataFrameManager::remove_column)},
      {"DataFrame.save", route(&ProjectManager::save_data_frame)},
      {"DataFrame.summarize", route(&DataFrameManager::summarize)},
      {"DataFrame.to_arrow", route(&DataFrameManager::to_arrow)},
      {"DataFrame.to_csv", route(&DataFrameManager::to_csv)},
      {"DataFrame.to_db", route(&DataFrameManager::to_db)},
      {"DataFrame.to_parquet", route(&DataFrameManager::to_parquet)},
      {"DataFrame.to_s3", route(&DataFrameManager::to_s3)},
      {"Database.copy_table", route(&DatabaseManager::copy_table)},
      {"Database.describe_connection",
       route(&DatabaseManager::describe_connection)},
      {"Database.drop_table", route(&DatabaseManager::drop_table)},
      {"Database.execute", route(&DatabaseManager::execute)},
      {"Database.get", route(&DatabaseManager::get)},
      {"Database.get_colnames", route(&DatabaseManager::get_colnames)},
      {"Database.get_content", route(&DatabaseManager::get_content)},
      {"Database.get_nrows", route(&DatabaseManager::get_nrows)},
      {"Database.list_connections", route(&DatabaseManager::list_connections)},
      {"Database.list_tables", route(&DatabaseManager::list_tables)},
      {"Database.new", route(&DatabaseManager::new_db)},
      {"Database.read_csv", route(&DatabaseManager::read_csv)},
      {"Database.read_s3", route(&DatabaseManager::read_s3)},
      {"Database.refresh", route(&DatabaseManager::refresh)},
      {"Database.sniff_csv", route(&DatabaseManager::sniff_csv)},
      {"Database.sniff_s3", route(&DatabaseManager::sniff_s3)},
      {"Database.sniff_table", route(&DatabaseManager::sniff_table)},
      {"FloatColumn", route(&DataFrameManager::recv_float_column)},
      {"FloatColumn.aggregate", route(&DataFrameManager::aggregate)},
      {"FloatColumn.get", route(&DataFrameManager::get_column)},
      {"FloatColumn.get_content",
       route(&DataFrameManager::get_float_column_content)},
      {"FloatColumn.get_nrows", route(&DataFrameManager::get_column_nrows)},
      {"FloatColumn.get_subroles", route(&DataFrameManager::get_subroles)},
      {"FloatColumn.get_unit", route(&DataFrameManager::get_unit)},
      {"FloatColumn.set_subroles", route(&DataFrameManager::set_subroles)},
      {"FloatColumn.set_unit", route(&DataFrameManager::set_unit)},
      {"FloatColumn.unique", route(&DataFrameManager::get_column_unique)},
      {"GaussianHyperparameterSearch", route(&HyperoptManager::add_hyperopt)},
      {"Hyperopt.delete", route(&HyperoptManager::delete_hyperopt)},
      {"Hyperopt.launch", route(&HyperoptManager::launch)},
      {"Hyperopt.load", route(&HyperoptManager::load_hyperopt)},
      {"Hyperopt.refresh", route(&HyperoptManager::refresh)},
      {"Hyperopt.save", route(&HyperoptManager::save_hyperopt)},
      {"Hyperopt.tune", route(&HyperoptManager::tune)},
      {"LatinHypercubeSearch", route(&HyperoptManager::add_hyperopt)},
      {"Pipeline", route(&PipelineManager::add_pipeline)},
      {"Pipeline.check", route(&PipelineManager::check)},
      {"Pipeline.column_importances",
       route(&PipelineManager::column_importances)},
      {"Pipeline.copy", route(&PipelineManager::copy_pipeline)},
      {"Pipeline.delete", route(&PipelineManager::delete_pipeline)},
      {"Pipeline.deploy", route(&PipelineManager::deploy)},
      {"Pipeline.feature_correlations",
       route(&PipelineManager::feature_correlations)},
      {"Pipeline.feature_importances",
       route(&PipelineManager::feature_importances)},
      {"Pipeline.fit", route(&PipelineManager::fit)},
      {"Pipeline.lift_curve", route(&PipelineManager::lift_curve)},
      {"Pipeline.load", route(&PipelineManager::load_pipeline)},
      {"Pipeline.precision_recall_curve",
       route(&PipelineManager::precision_recall_curve)},
      {"Pipeline.refresh", route(&PipelineManager::refresh)},
      {"Pipeline.refresh_all", route(&PipelineManager::refresh_all)},
      {"Pipeline.roc_curve", route(&PipelineManager::roc_curve)},
      {"Pipeline.save", route(&PipelineManager::save_pipeline)},
      {"Pipeline.to_sql", route(&PipelineManager::to_sql)},
      {"Pipeline.transform", route(&PipelineManager::transform)},
      {"RandomSearch", route(&HyperoptManager::add_hyperopt)},
      {"StringColumn", route(&DataFrameManager::recv_string_column)},
      {"StringColumn.get", route(&DataFrameManager::get_categorical_column)},
      {"StringColumn.get_content",
       route(&DataFrameManager::get_categorical_column_content)},
      {"StringColumn.get_nrows",
       route(&DataFrameManager::get_categorical_column_nrows)},
      {"StringColumn.get_subroles",
       route(&DataFrameManager::get_subroles_categorical)},
      {"StringColumn.get_unit", route(&DataFrameManager::get_unit_categorical)},
      {"StringColumn.set_subroles",
       route(&DataFrameManager::set_subroles_categorical)},
      {"StringColumn.set_unit", route(&DataFrameManager::set_unit_categorical)},
      {"StringColumn.unique",
       route(&DataFrameManager::get_categorical_column_unique)},
      {"View.get_content", route(&DataFrameManager::get_view_content)},
      {"View.get_nrows", route(&DataFrameManager::get_view_nrows)},
      {"View.to_arrow", route(&DataFrameManager::view_to_arrow)},
      {"View.to_csv", route(&DataFrameManager::view_to_csv)},
      {"View.to_db", route(&DataFrameManager::view_to_db)},
      {"View.to_parquet", route(&DataFrameManager::view_to_parquet)},
      {"View.to_s3", route(&DataFrameManager::view_to_s3)},
      {"delete_project", route(&ProjectManager::delete_project)},
      {"list_data_frames", route(&ProjectManager::list_data_frames)},
      {"list_hyperopts", route(&ProjectManager::list_hyperopts)},
      {"list_pipelines", route(&ProjectManager::list_pipelines)},
      {"list_projects", route(&ProjectManager::list_projects)},
      {"project_name", route(&ProjectManager::project_name)},
      {"set_s3_access_key_id", route(&DatabaseManager::set_s3_access_key_id)},
      {"set_s3_secret_access_key",
       route(&DatabaseManager::set_s3_secret_access_key)},
      {"temp_dir", route(&ProjectManager::temp_dir)},
  };
  std::map<std::string, Route> table;
  for (const auto& [name, target] : entries) {
    if (!table.emplace(name, target).second) {
      throw std::logic_error("Command '" + name + "' is served twice.");
    }
  }
  // A command is served or not available, never both.
  for (const auto& name : handlers::unavailable::later_commands()) {
    if (table.count(name) > 0) {
      throw std::logic_error("Command '" + name +
                             "' is served and listed as not available.");
    }
  }
  return table;
}

const std::map<std::string, Route>& routes() {
  static const std::map<std::string, Route> table = make_routes();
  return table;
}

/// The commands that the request handler answers itself.
constexpr std::size_t NUM_SERVICE_COMMANDS = 3;

}  // namespace

void RequestHandler::dispatch(const std::string& _type,
                              const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket) const {
  if (_type == "is_alive") {
    return;
  }
  if (_type == "shutdown") {
    shutdown_->store(true);
    return;
  }
  if (_type == "monitor_url") {
    handlers::reply::text(options_.monitor_options_.url(), _socket);
    return;
  }
  const auto it = routes().find(_type);
  if (it == routes().end()) {
    if (handlers::unavailable::later_commands().count(_type) > 0) {
      handlers::unavailable::refuse_later_command(_type);
    }
    throw std::runtime_error("Unknown command: '" + _type + "'");
  }
  // Names of objects reach messages, maps and paths: one with a control
  // character is refused before any handler sees it.
  if (util::has_control_character(_name)) {
    throw std::runtime_error("The name '" + util::printable(_name) +
                             "' is not allowed: a name must not contain "
                             "control characters.");
  }
  it->second(handlers_, Request{_name, _cmd, _socket});
}

std::size_t RequestHandler::num_commands() {
  return routes().size() + handlers::unavailable::later_commands().size() +
         NUM_SERVICE_COMMANDS;
}

namespace {

/// After an error the client may still be sending what the command would have
/// read (an Arrow stream, say). Closing a socket with unread bytes makes the
/// system reset the connection, which can throw away the error reply before
/// the client reads it; so the engine ends its side first and reads and drops
/// what still comes, for a short while and up to a bound.
void discard_unread(Poco::Net::StreamSocket* _socket) {
  constexpr std::size_t MAX_BYTES = 64 << 20;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  _socket->shutdownSend();
  std::vector<char> buffer(64 << 10);
  std::size_t total = 0;
  while (total < MAX_BYTES) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    _socket->setReceiveTimeout(Poco::Timespan(left.count()));
    const int got =
        _socket->receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
    if (got <= 0) {
      return;
    }
    total += static_cast<std::size_t>(got);
  }
}

}  // namespace

bool RequestHandler::answered_by_closing(Poco::Net::StreamSocket& _socket,
                                         const std::string& _text) const {
  // The probe is a few dozen bytes; longer texts are never parsed here, so
  // that the reading thread never spends long on one command.
  constexpr std::size_t MAX_PROBE_BYTES = 1024;
  if (_text.size() > MAX_PROBE_BYTES ||
      _text.find("is_alive") == std::string::npos) {
    return false;
  }
  try {
    const auto cmd = communication::Receiver::parse_cmd(_text);
    if (!cmd.has("type_") || !cmd.get("type_").isString() ||
        cmd.getValue<std::string>("type_") != "is_alive" || !cmd.has("name_") ||
        !cmd.get("name_").isString()) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  communication::Receiver::parse_cmd(_text, logger_, &_socket);
  return true;
}

void RequestHandler::run(Poco::Net::StreamSocket& _socket,
                         const FirstFrame& _frame) const {
  auto* socket = &_socket;
  try {
    // The accepted socket inherits these from the listening one on Linux;
    // setting them again makes it independent of that.
    socket->setReceiveTimeout(Poco::Timespan(LATER_FRAMES_TIMEOUT_SECONDS, 0));
    socket->setSendTimeout(Poco::Timespan(10, 0));

    if (!_frame.text_) {
      throw std::runtime_error(_frame.error_);
    }
    const auto cmd =
        communication::Receiver::parse_cmd(*_frame.text_, logger_, socket);

    const auto type = jsonutils::JSON::get_value<std::string>(cmd, "type_");
    const auto name = jsonutils::JSON::get_value<std::string>(cmd, "name_");
    dispatch(type, name, cmd, socket);
  } catch (std::exception& e) {
    // The JSON and network library's what() is its short class text ("JSON
    // Exception", "Out of range"); its displayText() says what and where.
    const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
    // The population table is named as the user named it, without the
    // marker the data model adds to tell it from a peripheral table of the
    // same name.
    const std::string message = schema::StringReplacer::replace_all(
        poco ? poco->displayText() : e.what(), schema::Macros::population(),
        "");
    logger_->log("Error: " + message);
    try {
      communication::Sender::send_string(message, socket);
      discard_unread(socket);
    } catch (std::exception&) {
      // The client has gone; the engine goes on serving.
    }
  }
}

}  // namespace srv
}  // namespace engine
