// A data model's placeholders; the parser of a deployed pipeline's tables.
#ifndef MONITOR_API_PIPELINE_PLACEHOLDER_HPP_
#define MONITOR_API_PIPELINE_PLACEHOLDER_HPP_

#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/Data.hpp"

/// Numbered placeholders of a data model, and the parser that turns the
/// tables of a deployed pipeline's request into data-frame handles.
namespace monitor::api::pipeline {

/// A table of a data model. A placeholder can join only placeholders made
/// after it, so no data model is circular. Joined placeholders are shared,
/// not copied: joins added to them later belong to every tree they are in.
class Placeholder {
 public:
  /// A placeholder with the next number and no joins.
  explicit Placeholder(const std::string& _name);

  /// A placeholder with the next number holding the record (and its tree).
  explicit Placeholder(const commands::Placeholder& _record);

  void join(const Placeholder& _other, const std::string& _join_key,
            const std::string& _other_join_key, const std::string& _time_stamp,
            const std::string& _other_time_stamp,
            const std::string& _upper_time_stamp, double _horizon,
            double _memory, bool _allow_lagged_targets,
            const std::string& _relationship);

  /// The record of this placeholder with its whole tree as it is now.
  commands::Placeholder record() const;

  int num() const { return node_->num; }

  /// Indented JSON of the record.
  std::string to_string() const { return record().to_string(); }

 private:
  struct Node {
    int num = 0;
    /// The record's own lists; `joined_tables_` stays empty here.
    commands::Placeholder cmd;
    std::vector<std::shared_ptr<Node>> joined;
  };

  static commands::Placeholder record_of(const Node& _node);

  std::shared_ptr<Node> node_;
};

/// A table sent for a transform that the engine could not read (a value
/// that does not fit its column's role, a column missing): the fault of
/// the request, not of the engine.
struct TableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Reads the tables of a request and uploads inline data and query
/// results on the connection of the running transform.
class RawMessageParser {
 public:
  RawMessageParser(std::vector<commands::Schema> _peripheral_schema,
                   commands::Schema _population_schema)
      : peripheral_schema_(std::move(_peripheral_schema)),
        population_schema_(std::move(_population_schema)) {}

  struct Tables {
    std::shared_ptr<data::ViewOrDataFrame> population;
    std::vector<std::shared_ptr<data::ViewOrDataFrame>> peripheral;
  };

  Tables parse_raw_messages(const commands::Var& _population,
                            const std::vector<commands::Var>& _peripheral,
                            const std::vector<std::string>& _time_formats,
                            Poco::Net::StreamSocket& _socket, int _port) const;

  /// Uploads tables given as JSON texts of columns, each sent to the
  /// engine as it stands (no copy, no tree of it).
  Tables upload_texts(std::string_view _population,
                      const std::vector<std::string_view>& _peripheral,
                      const std::vector<std::string>& _time_formats,
                      Poco::Net::StreamSocket& _socket, int _port) const;

 private:
  std::shared_ptr<data::ViewOrDataFrame> parse_raw_message(
      const commands::Var& _raw, const commands::Schema& _schema,
      const std::vector<std::string>& _time_formats,
      Poco::Net::StreamSocket& _socket, int _port) const;

  std::vector<commands::Schema> peripheral_schema_;
  commands::Schema population_schema_;
};

}  // namespace monitor::api::pipeline

#endif  // MONITOR_API_PIPELINE_PLACEHOLDER_HPP_
