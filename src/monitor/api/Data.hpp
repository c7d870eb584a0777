// Client-side handles of the engine's data frames and views.
#ifndef MONITOR_API_DATA_HPP_
#define MONITOR_API_DATA_HPP_

#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/api/Columns.hpp"
#include "monitor/api/commands/Records.hpp"
#include "monitor/api/Database.hpp"

/// Client-side handles of the engine's data frames and views. A handle
/// holds no data, only the record that names the table and the engine's
/// port. Failures are thrown as std::runtime_error; an engine reply other
/// than the expected one is the error's text, unchanged.
namespace monitor::api::data {

using commands::Var;

/// A load refused for its data, which the sender can mend: a fault of the
/// CSV text (a missing column, a malformed line, a target that is no
/// number) or the engine's refusal of the data, its message unchanged.
struct DataRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The column names by role; the JSON keys have no trailing underscore.
struct Roles {
  std::vector<std::string> categorical;
  std::vector<std::string> join_key;
  std::vector<std::string> numerical;
  std::vector<std::string> target;
  std::vector<std::string> text;
  std::vector<std::string> time_stamp;
  std::vector<std::string> unused_float;
  std::vector<std::string> unused_string;

  static Roles from_json(const Poco::JSON::Object& _obj);

  /// Fails naming the first key of _obj that is no role, and the roles.
  static void check_role_keys(const Poco::JSON::Object& _obj);

  /// Fails with "Duplicate column: 'x'." on the first name seen twice.
  void check_duplicate_columns() const;
};

/// The one role table: name, its list in Roles, its list in the record,
/// whether its columns hold floats. Every walk over the roles uses it.
struct RoleInfo {
  const char* name;
  std::vector<std::string> Roles::*names;
  std::vector<std::string> commands::RoleLists::*record;
  bool is_float;
};
extern const RoleInfo ROLES[8];

/// The reply of "list_data_frames".
struct DataFrameList {
  std::vector<std::string> in_memory;
  std::vector<std::string> on_disk;
};

/// A CSV file held in memory: the header and the records.
struct RawData {
  std::vector<std::string> colnames;
  std::vector<std::vector<std::string>> records;

  /// Reads the file; a missing file, an empty one or a malformed record is
  /// an error ("Error in line N: ..." counting records after the header).
  void read(const std::string& _file_name);

  /// Reads CSV text as `read` does.
  void read_text(const std::string& _text);
};

/// Either handle, as pipelines and uploads use them.
class ViewOrDataFrame {
 public:
  virtual ~ViewOrDataFrame() = default;
  /// The record written for the table inside other commands.
  virtual Var cmd() const = 0;
  virtual std::string last_change() const = 0;
  virtual std::string name() const = 0;
};

class DataFrame : public ViewOrDataFrame {
 public:
  /// The short form {"name_", "type_":"DataFrame"}.
  Var cmd() const override;
  std::string name() const override { return cmd_.name_; }
  std::string last_change() const override;

  const commands::DataFrame& record() const { return cmd_; }
  int port() const { return port_; }
  /// Sets the port of the handle and of its column handles.
  void port(int _port) {
    port_ = _port;
    rebuild_columns();
  }

  const columns::FloatColumn& float_col(const std::string& _name) const;
  const columns::StringColumn& string_col(const std::string& _name) const;

  /// Same name and byte-equal records.
  bool equals(const DataFrame& _other) const;

  /// Adds a column computed from the expression; reads the engine's answer.
  void add(const columns::AbstractColumn& _col, const std::string& _name,
           const std::string& _role, const std::string& _unit) const;

  void remove(bool _mem_only) const;
  void save() const;
  void load();
  void refresh();
  std::string get_content(std::int64_t _draw, std::int64_t _length,
                          std::int64_t _start) const;

  void from_json(std::string_view _text,
                 const std::optional<std::vector<std::string>>& _time_formats,
                 Poco::Net::StreamSocket* _socket = nullptr) const;
  void from_query(const std::string& _query, const database::Connection& _conn,
                  Poco::Net::StreamSocket* _socket = nullptr) const;

  /// Uploads the CSV's columns of the handle's roles (text included) with
  /// "DataFrame.from_json"; with `_append` the rows are added.
  /// Time stamps that are no numbers are read in `_time_formats`.
  void read_raw_data(const RawData& _raw, bool _append,
                     const std::vector<std::string>& _time_formats = {}) const;

  /// Uploads the columns of the handle's roles from CSV text as
  /// `read_raw_data` does for the same text read by RawData::read_text,
  /// but without holding the records or the text sent: the CSV is read
  /// once to check it and count, then once per column as it is sent. No
  /// engine is asked when the CSV is refused. The CSV's faults and the
  /// engine's refusal are thrown as DataRefused; a failed connection as
  /// std::runtime_error.
  void read_csv_text(std::string_view _csv, bool _append,
                     const std::vector<std::string>& _time_formats = {}) const;

  /// The JSON object of columns that `read_raw_data` sends.
  std::string raw_data_to_json(const RawData& _raw) const;

  friend DataFrame new_data_frame(const std::string& _name,
                                  const Roles& _roles);

 private:
  std::vector<columns::StringColumn> categorical_columns_;
  std::vector<columns::StringColumn> join_key_columns_;
  std::vector<columns::FloatColumn> numerical_columns_;
  int port_ = 0;
  std::vector<columns::FloatColumn> target_columns_;
  commands::DataFrame cmd_;
  std::vector<columns::StringColumn> text_columns_;
  std::vector<columns::FloatColumn> time_stamp_columns_;
  std::vector<columns::FloatColumn> unused_float_columns_;
  std::vector<columns::StringColumn> unused_string_columns_;

  /// Column handles follow the port that the handle is given.
  void rebuild_columns();
};

class View : public ViewOrDataFrame {
 public:
  View(int _port, commands::View _cmd) : port_(_port), cmd_(std::move(_cmd)) {}

  /// The record with `last_change_` set (the current time when the base is
  /// gone), also inside the added column and the subselection.
  Var cmd() const override;
  std::string last_change() const override;
  std::string name() const override { return cmd_.name_; }
  void port(int _port) { port_ = _port; }
  int port() const { return port_; }

 private:
  int port_;
  mutable commands::View cmd_;
};

DataFrame new_data_frame(const std::string& _name, const Roles& _roles);
DataFrame new_data_frame_from_json(const std::string& _text);
View new_view_from_json(const std::string& _text);

std::unique_ptr<ViewOrDataFrame> parse(const Var& _value, int _port);

DataFrame load(const std::string& _name, const std::vector<int>& _port = {});
DataFrame refresh(const std::string& _name, const std::vector<int>& _port = {});
DataFrameList list(const std::vector<int>& _port = {});
bool exists(const std::string& _name, bool _in_memory_only,
            const std::vector<int>& _port = {});

/// The current local time as 2024-01-31T12:00:00.5Z (not converted to UTC).
std::string local_time_stamp();

}  // namespace monitor::api::data

#endif  // MONITOR_API_DATA_HPP_
