// Client-side handles of the engine's data frames and views.
#include "monitor/api/Data.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "monitor/api/communication/Conversation.hpp"

namespace monitor::api::data {

namespace json = commands::json;
using communication::converse;
using communication::expect;
using communication::expect_success;

// Keeps client-side handles of data frames and views, and uploads table data to the engine. The
// ROLES table ties a role's JSON name to its lists in Roles and in the command records; its order
// also fixes the column order of uploaded text. CSV text passes through CsvReader and then cell by
// cell through append_cell into one JSON object of column arrays, built whole from RawData or
// streamed by read_csv_text. Handles start locally from a name and roles, and load and refresh
// replace them with the engine's state. Views find their base again through parse.
const RoleInfo ROLES[8] = {
    {"categorical", &Roles::categorical, &commands::RoleLists::categorical_,
     false},
    {"join_key", &Roles::join_key, &commands::RoleLists::join_keys_, false},
    {"numerical", &Roles::numerical, &commands::RoleLists::numerical_, true},
    {"target", &Roles::target, &commands::RoleLists::targets_, true},
    {"text", &Roles::text, &commands::RoleLists::text_, false},
    {"time_stamp", &Roles::time_stamp, &commands::RoleLists::time_stamps_,
     true},
    {"unused_float", &Roles::unused_float, &commands::RoleLists::unused_floats_,
     true},
    {"unused_string", &Roles::unused_string,
     &commands::RoleLists::unused_strings_, false}};

// Looks up just the names in ROLES, so a misspelt role in the object goes unnoticed here;
// check_role_keys is the function that reports it.
Roles Roles::from_json(const Poco::JSON::Object& _obj) {
  Roles r;
  for (const auto& role : ROLES) {
    json::get(_obj, role.name, &(r.*role.names));
  }
  return r;
}

void Roles::check_role_keys(const Poco::JSON::Object& _obj) {
  for (const auto& [key, value] : _obj) {
    const auto known =
        std::find_if(std::begin(ROLES), std::end(ROLES),
                     [&](const RoleInfo& _r) { return key == _r.name; });
    if (known != std::end(ROLES)) continue;
    // The list of valid names is built from the table, so a role added to ROLES shows up in the
    // message without a change here.
    std::string names;
    for (const auto& role : ROLES) {
      names += (names.empty() ? "'" : ", '") + std::string(role.name) + "'";
    }
    throw std::runtime_error("Unknown role '" + key + "': the roles are " +
                             names + ".");
  }
}

// A name may occur once across all roles, not just once within a role: "id" as both join key and
// numerical is refused. float_col, string_col and the uploads look columns up by name alone and
// depend on this.
void Roles::check_duplicate_columns() const {
  std::set<std::string> seen;
  for (const auto& role : ROLES) {
    for (const auto& name : this->*role.names) {
      if (!seen.insert(name).second) {
        throw std::runtime_error("Duplicate column: '" + name + "'.");
      }
    }
  }
}

// ---------------------------------------------------------------------------
// CSV

void RawData::read(const std::string& _file_name) {
  // Binary mode keeps CR and LF as they are in the file; CsvReader does its own line-end handling.
  std::ifstream file(_file_name, std::ios::binary);
  if (!file) {
    throw std::runtime_error("open " + _file_name +
                             ": no such file or not readable");
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    throw std::runtime_error("read " + _file_name + ": I/O error");
  }
  // An empty file arrives as an empty string, which read_text refuses because it has no header.
  read_text(text.str());
}

namespace {

/// Removes blanks, tabs, line and form feeds and carriage returns from both
/// ends (the engine's util::Parser::trim).
void trim(std::string* _field) {
  const auto blank = [](const char _c) {
    return _c == ' ' || _c == '\t' || _c == '\n' || _c == '\v' || _c == '\f' ||
           _c == '\r';
  };
  std::size_t begin = 0;
  std::size_t end = _field->size();
  while (begin < end && blank((*_field)[begin])) ++begin;
  while (end > begin && blank((*_field)[end - 1])) --end;
  *_field = _field->substr(begin, end - begin);
}

/// Splits CSV text (RFC 4180 quoting, LF or CRLF line ends, empty lines
/// skipped) into records; the error names the record (header = 0).
class CsvReader {
 public:
  // The reader keeps a view, not a copy, so the text must outlive it.
  explicit CsvReader(std::string_view _text) : text_(_text) {}

  /// The next record; false at the end.
  bool next(std::vector<std::string>* _fields) {
    _fields->clear();
    // Blank lines vanish before a record starts. In a one-column CSV an empty cell therefore has
    // to be written as "" to count as a record.
    while (pos_ < text_.size() &&
           (text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
      ++physical_line_;
    }
    if (pos_ >= text_.size()) return false;
    std::string field;
    // One turn reads one field and the separator after it. A comma leads to another turn, so "a,"
    // gives two fields, the second one empty.
    while (true) {
      // A quote opens a quoted field only as the very first character; after a blank it counts as
      // a bare quote and is an error.
      if (pos_ < text_.size() && text_[pos_] == '"') {
        const auto start_line = physical_line_;
        ++pos_;
        while (true) {
          if (pos_ >= text_.size()) {
            throw std::runtime_error(
                "extraneous or missing \" in quoted field "
                "starting on line " +
                std::to_string(start_line));
          }
          const char c = text_[pos_++];
          if (c == '"') {
            // A doubled quote stands for one quote character: "b""c" in the text gives the field
            // b"c. A single quote ends the field.
            if (pos_ < text_.size() && text_[pos_] == '"') {
              field += '"';
              ++pos_;
              continue;
            }
            break;
          }
          if (c == '\n') ++physical_line_;
          field += c;
        }
        // After the closing quote just a comma, a line end or the end of the text may follow, so
        // "a"b is refused.
        if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' &&
            !(text_[pos_] == '\r' &&
              (pos_ + 1 == text_.size() || text_[pos_ + 1] == '\n'))) {
          throw std::runtime_error("extraneous or missing \" in quoted field");
        }
      } else {
        // A carriage return ends the field only before a line feed or at the end of the text;
        // anywhere else it stays part of the field.
        while (pos_ < text_.size() && text_[pos_] != ',' &&
               text_[pos_] != '\n' &&
               !(text_[pos_] == '\r' &&
                 (pos_ + 1 == text_.size() || text_[pos_ + 1] == '\n'))) {
          if (text_[pos_] == '"') {
            throw std::runtime_error("bare \" in non-quoted field");
          }
          field += text_[pos_++];
        }
        // The last field of a record loses its blanks at both ends, as the
        // engine's CSV reader trims it; a quoted one keeps them.
        if (pos_ >= text_.size() || text_[pos_] != ',') {
          trim(&field);
        }
      }
      _fields->push_back(std::move(field));
      // The moved-from string has an unspecified value, so it is cleared before the next field.
      field.clear();
      if (pos_ >= text_.size()) break;
      const char sep = text_[pos_++];
      if (sep == ',') continue;
      // Skips the line feed of a CRLF pair. When the carriage return was the text's last
      // character, pos_ ends one past the size, which is why the end tests use >= and not ==.
      if (sep == '\r') ++pos_;
      ++physical_line_;
      break;
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t physical_line_ = 1;
};

}  // namespace

// Replaces whatever the object held. After a failure both colnames and records are empty, so a
// caller that catches the error does not see half a table.
void RawData::read_text(const std::string& _text) {
  CsvReader reader(_text);
  std::vector<std::string> fields;
  colnames.clear();
  records.clear();
  try {
    if (!reader.next(&fields)) {
      throw std::runtime_error("the file is empty");
    }
  } catch (const std::exception& ex) {
    throw std::runtime_error(std::string("Error reading the header: ") +
                             ex.what());
  }
  colnames = fields;
  std::size_t count = 0;
  while (true) {
    // Counts data records, not lines of the file: the first record after the header is 1, and
    // skipped blank lines or line feeds inside quotes do not add to it.
    ++count;
    try {
      if (!reader.next(&fields)) break;
      // Equal widths let later code index a record by a column's position in the header without a
      // bounds check.
      if (fields.size() != colnames.size()) {
        throw std::runtime_error("wrong number of fields: expected " +
                                 std::to_string(colnames.size()) + ", got " +
                                 std::to_string(fields.size()));
      }
    } catch (const std::exception& ex) {
      colnames.clear();
      records.clear();
      throw std::runtime_error("Error in line " + std::to_string(count) + ": " +
                               ex.what());
    }
    records.push_back(fields);
  }
}

// ---------------------------------------------------------------------------
// DataFrame

DataFrame new_data_frame(const std::string& _name, const Roles& _roles) {
  // Duplicates are refused before anything is built, so a handle made here has distinct column
  // names.
  _roles.check_duplicate_columns();
  DataFrame df;
  df.cmd_.name_ = _name;
  for (const auto& role : ROLES) {
    df.cmd_.*role.record = _roles.*role.names;
  }
  // The process-wide engine port is the default. Callers that work with another engine set the
  // port afterwards, as load, refresh and parse do.
  df.port_ = communication::engine_port.load();
  // Has to come after the name, roles and port are set, because the column handles are built from
  // them.
  df.rebuild_columns();
  return df;
}

void DataFrame::rebuild_columns() {
  // Both arrays run parallel to ROLES: slot i belongs to ROLES[i], and exactly one of the two is
  // non-null, as is_float says. Reordering ROLES or changing a flag without changing these arrays
  // would dereference a null pointer or fill the wrong list.
  std::vector<columns::StringColumn>* strings[] = {&categorical_columns_,
                                                   &join_key_columns_,
                                                   nullptr,
                                                   nullptr,
                                                   &text_columns_,
                                                   nullptr,
                                                   nullptr,
                                                   &unused_string_columns_};
  std::vector<columns::FloatColumn>* floats[] = {nullptr,
                                                 nullptr,
                                                 &numerical_columns_,
                                                 &target_columns_,
                                                 nullptr,
                                                 &time_stamp_columns_,
                                                 &unused_float_columns_,
                                                 nullptr};
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& role = ROLES[i];
    if (role.is_float) {
      floats[i]->clear();
      for (const auto& name : cmd_.*role.record) {
        // Units are not part of the role lists, so the rebuilt handles carry an empty one.
        floats[i]->push_back(
            columns::new_float_column(cmd_.name_, name, role.name, "", port_));
      }
    } else {
      strings[i]->clear();
      for (const auto& name : cmd_.*role.record) {
        strings[i]->push_back(
            columns::new_string_column(cmd_.name_, name, role.name, "", port_));
      }
    }
  }
}

// Takes over just the name and the role lists of the command and builds the rest anew, so the
// duplicate check applies to JSON input too.
DataFrame new_data_frame_from_json(const std::string& _text) {
  const auto rec = commands::DataFrame::from_json(*json::parse_object(_text));
  Roles roles;
  for (const auto& role : ROLES) {
    roles.*role.names = rec.*role.record;
  }
  return new_data_frame(rec.name_, roles);
}

Var DataFrame::cmd() const {
  return commands::command_var(commands::BasicCommand(cmd_.name_, "DataFrame"));
}

std::string DataFrame::last_change() const {
  return columns::last_change(cmd_.name_, port_);
}

// Searches the four float lists in turn. The reference points into this handle's own vectors, so
// rebuild_columns, load and refresh make it invalid.
const columns::FloatColumn& DataFrame::float_col(
    const std::string& _name) const {
  for (const auto* list : {&numerical_columns_, &target_columns_,
                           &time_stamp_columns_, &unused_float_columns_}) {
    for (const auto& col : *list) {
      if (col.name() == _name) return col;
    }
  }
  throw std::runtime_error(
      "No numerical, target, time stamp or unused float column named '" +
      _name + "'. Maybe you should try DataFrame.StringCol(...) instead.");
}

// Counterpart of float_col for the four string lists, with the same limit on how long the
// reference stays valid.
const columns::StringColumn& DataFrame::string_col(
    const std::string& _name) const {
  for (const auto* list : {&categorical_columns_, &join_key_columns_,
                           &text_columns_, &unused_string_columns_}) {
    for (const auto& col : *list) {
      if (col.name() == _name) return col;
    }
  }
  throw std::runtime_error("No categorical column or join key named '" + _name +
                           "'. Maybe you should try DataFrame.Col(...) "
                           "instead.");
}

// Two handles are equal when their names and serialised commands match; port_ is not consulted. A
// record that cannot be serialised counts as unequal instead of raising an error.
bool DataFrame::equals(const DataFrame& _other) const {
  try {
    return name() == _other.name() &&
           commands::command_text(cmd_) == commands::command_text(_other.cmd_);
  } catch (const std::exception&) {
    return false;
  }
}

// Changes the engine's data frame, not this handle: the column lists here stay as they were until
// refresh reads the roles again.
void DataFrame::add(const columns::AbstractColumn& _col,
                    const std::string& _name, const std::string& _role,
                    const std::string& _unit) const {
  commands::Column cmd;
  // The column goes in as its whole command, so a view works as well as a stored column.
  cmd.col_ = _col.cmd_var();
  cmd.df_name_ = cmd_.name_;
  cmd.name_ = _name;
  cmd.role_ = _role;
  cmd.type_ = (_role == "categorical" || _role == "join_key")
                  ? "DataFrame.add_categorical_column"
                  : "DataFrame.add_column";
  cmd.unit_ = _unit;
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    cmd.send(_socket);
    // The engine first sends the warnings of its check of the new column
    // ({"warnings_":[...]}), then the outcome of the change.
    auto reply = communication::log(_socket, nullptr);
    // The leading brace tells the warnings from the outcome. If the first reply is already the
    // outcome, for instance a refusal, no second one is awaited and expect judges the first.
    if (!reply.empty() && reply.front() == '{') {
      reply = communication::log(_socket, nullptr);
    }
    expect(reply, "Success!");
  });
}

void DataFrame::remove(const bool _mem_only) const {
  commands::Delete cmd;
  cmd.name_ = cmd_.name_;
  cmd.mem_only_ = _mem_only;
  cmd.type_ = "DataFrame.delete";
  commands::send_command_expect_success(cmd, port_);
}

void DataFrame::save() const {
  commands::send_command_expect_success(
      commands::BasicCommand(cmd_.name_, "DataFrame.save"), port_);
}

// The engine has to load the frame before refresh can ask for its roles; until then this handle
// may hold no columns at all.
void DataFrame::load() {
  commands::send_command_expect_success(
      commands::BasicCommand(cmd_.name_, "DataFrame.load"), port_);
  refresh();
}

void DataFrame::refresh() {
  const auto reply = converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    commands::BasicCommand(cmd_.name_, "DataFrame.refresh").send(_socket);
    return communication::recv_string(_socket);
  });
  // A JSON object means success. Any other reply is the engine's error text and becomes the
  // exception's message.
  if (reply.empty() || reply.front() != '{') {
    throw std::runtime_error(reply);
  }
  // The new handle is complete before it replaces this one, so a reply that cannot be parsed
  // leaves the old state untouched.
  auto fresh =
      new_data_frame(cmd_.name_, Roles::from_json(*json::parse_object(reply)));
  // new_data_frame took the process-wide port; this puts back the port of this handle.
  fresh.port(port_);
  *this = std::move(fresh);
}

// _start and _length select the rows and _draw is passed along with them. The engine's reply is
// returned as received, for the caller to parse.
std::string DataFrame::get_content(const std::int64_t _draw,
                                   const std::int64_t _length,
                                   const std::int64_t _start) const {
  return converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    commands::GetContent cmd;
    cmd.draw_ = _draw;
    cmd.length_ = _length;
    cmd.name_ = cmd_.name_;
    cmd.start_ = _start;
    cmd.type_ = "DataFrame.get_content";
    cmd.send(_socket);
    return communication::recv_string(_socket);
  });
}

namespace {

/// Runs the talk on the given connection, or on one of its own.
template <class Talk>
void on_connection(Poco::Net::StreamSocket* _socket, const int _port,
                   const Talk& _talk) {
  // A connection passed in stays the caller's, who can go on using it after the talk; the other
  // branch has converse open one for this talk alone.
  if (_socket != nullptr) {
    _talk(*_socket);
  } else {
    converse(_port, _talk);
  }
}

// Record has to derive from commands::RoleLists, since the table's member pointers point into that
// class.
template <class Record>
void copy_roles(const commands::DataFrame& _from, Record* _to) {
  for (const auto& role : ROLES) {
    (*_to).*role.record = _from.*role.record;
  }
}

}  // namespace

void DataFrame::from_json(
    std::string_view _text,
    const std::optional<std::vector<std::string>>& _time_formats,
    Poco::Net::StreamSocket* _socket) const {
  commands::FromJSON cmd;
  copy_roles(cmd_, &cmd);
  cmd.name_ = cmd_.name_;
  cmd.time_formats_ = _time_formats;
  on_connection(_socket, port_, [&](Poco::Net::StreamSocket& _s) {
    // The command goes first, then the text it announces, then the reply is awaited. _text must
    // already have the layout that raw_data_to_json produces: one array per column.
    cmd.send(_s);
    communication::send_string(_s, _text);
    expect_success(_s);
  });
}

void DataFrame::from_query(const std::string& _query,
                           const database::Connection& _conn,
                           Poco::Net::StreamSocket* _socket) const {
  // No data follows this command: it carries the query and the id of the database connection, and
  // the reply is read straight after it.
  commands::FromQuery cmd;
  copy_roles(cmd_, &cmd);
  cmd.conn_id_ = _conn.get_conn_id();
  cmd.name_ = cmd_.name_;
  cmd.query_ = _query;
  on_connection(_socket, port_, [&](Poco::Net::StreamSocket& _s) {
    cmd.send(_s);
    expect_success(_s);
  });
}

namespace {

void append_json_string(const std::string& _s, std::string* _out) {
  static const char HEX[] = "0123456789abcdef";
  _out->push_back('"');
  for (const char ch : _s) {
    // A plain char may be signed; without the cast, bytes of UTF-8 text from 0x80 up would be
    // negative and pass for control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      _out->push_back('\\');
      _out->push_back(ch);
    } else if (c < 0x20) {
      _out->append("\\u00");
      _out->push_back(HEX[c >> 4]);
      _out->push_back(HEX[c & 15]);
    } else {
      _out->push_back(ch);
    }
  }
  _out->push_back('"');
}

/// The whole text as a finite number, or nothing.
std::optional<double> parse_number(const std::string& _s) {
  double value = 0.0;
  const char* begin = _s.data();
  const char* end = _s.data() + _s.size();
  // from_chars does not accept a leading plus, so it is stepped over: "+5" reads as 5.
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // The whole cell has to be consumed: "12abc" stops early, " 5" fails because blanks are not
  // skipped, "1e400" is out of range, and "inf" parses but is not finite, which JSON could not
  // express. None of them counts as a number.
  if (begin == end || ec != std::errc() || ptr != end ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

void append_number(const double _v, std::string* _out) {
  char buf[32];
  // Gives the shortest text that reads back as the same double, with a point whatever the locale.
  // That needs at most 24 characters, so the buffer suffices.
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof(buf), _v);
  _out->append(buf, ptr);
}

/// Whether the engine's CSV reader reads the field of a text column as the
/// missing value (the null markers of strings::String::parse_null, compared
/// exactly).
bool is_missing_text(const std::string& _cell) {
  return _cell.empty() || _cell == "nan" || _cell == "NaN" || _cell == "NA" ||
         _cell == "NULL" || _cell == "none" || _cell == "None";
}

/// One cell of a column as raw_data_to_json writes it: a JSON string, a
/// number, or null for a number column's cell that is none (an error in
/// the target column, `_row` counting from 0).
void append_cell(const RoleInfo& _role, const std::string& _column,
                 const std::string& _cell, const std::size_t _row,
                 std::string* _out) {
  if (!_role.is_float) {
    // A field of a text column reads as the engine's CSV reader reads it
    // (strings::String::parse_null): the empty field and "nan", "NaN",
    // "NA", "NULL", "none" and "None" are missing, sent as null. A
    // category or join key keeps every field as its text.
    const std::string role = _role.name;
    if ((role == "text" || role == "unused_string") && is_missing_text(_cell)) {
      _out->append("null");
      return;
    }
    append_json_string(_cell, _out);
    return;
  }
  // For float roles, "7" is written as 7. A cell that is no number splits by role: a non-empty
  // time stamp goes out as a string, a target cell is an error, and the rest become null, so "abc"
  // in a numerical column is a missing value.
  const auto value = parse_number(_cell);
  if (value) {
    append_number(*value, _out);
  } else if (std::string(_role.name) == "time_stamp" && !_cell.empty()) {
    // Read by the engine with the frame's time formats.
    append_json_string(_cell, _out);
  } else if (std::string(_role.name) == "target") {
    throw std::runtime_error("Could not parse '" + _cell +
                             "' in the target column '" + _column + "' (row " +
                             std::to_string(_row + 1) + ") as a number.");
  } else {
    _out->append("null");
  }
}

/// The columns of the handle's roles in the order raw_data_to_json writes
/// them: role, name and place among the CSV's fields.
struct CsvColumn {
  const RoleInfo* role_;
  std::string name_;
  std::size_t field_;
};

/// The records of CSV text one by one, with the errors RawData::read_text
/// gives.
class CsvRecords {
 public:
  // Reads the header at once, so colnames() is valid as soon as the object exists. The CSV text
  // must outlive the object.
  explicit CsvRecords(std::string_view _csv) : reader_(_csv) {
    try {
      if (!reader_.next(&fields_)) {
        throw std::runtime_error("the file is empty");
      }
    } catch (const std::exception& ex) {
      throw std::runtime_error(std::string("Error reading the header: ") +
                               ex.what());
    }
    colnames_ = fields_;
  }

  const std::vector<std::string>& colnames() const { return colnames_; }

  /// The next record's fields; nullptr at the end.
  const std::vector<std::string>* next() {
    ++count_;
    try {
      if (!reader_.next(&fields_)) return nullptr;
      if (fields_.size() != colnames_.size()) {
        throw std::runtime_error("wrong number of fields: expected " +
                                 std::to_string(colnames_.size()) + ", got " +
                                 std::to_string(fields_.size()));
      }
    } catch (const std::exception& ex) {
      throw std::runtime_error("Error in line " + std::to_string(count_) +
                               ": " + ex.what());
    }
    return &fields_;
  }

 private:
  CsvReader reader_;
  std::vector<std::string> colnames_;
  std::vector<std::string> fields_;
  std::size_t count_ = 0;
};

}  // namespace

// Uploads CSV text without holding the whole JSON text in memory. The message starts with its
// length, so one pass checks and measures and a second writes. Data problems surface as
// DataRefused before a connection is opened; _csv has to stay unchanged until the call returns.
void DataFrame::read_csv_text(
    const std::string_view _csv, const bool _append,
    const std::vector<std::string>& _time_formats) const {
  std::vector<CsvColumn> columns;
  // Adds up to the exact byte count of the JSON. For column a with the cells 1 and 2 the text is
  // {"a":[1,2]}: 2 braces, 2 for the cells, 3 for the quoted name, 3 for the colon and brackets,
  // and 1 comma, 11 in all.
  std::uint64_t length = 2;  // the braces
  try {
    CsvRecords header(_csv);
    const auto& names = header.colnames();
    // A name twice would leave one of its columns unread.
    std::set<std::string> seen;
    for (const auto& name : names) {
      if (!seen.insert(name).second) {
        throw std::runtime_error("The CSV's header names the column '" + name +
                                 "' twice: give each column its own "
                                 "name.");
      }
    }
    for (const auto& role : ROLES) {
      for (const auto& name : cmd_.*role.record) {
        std::size_t col = 0;
        while (col < names.size() && names[col] != name) ++col;
        if (col == names.size()) {
          throw std::runtime_error("Column named '" + name + "' not found!");
        }
        // Columns are collected in ROLES order, not CSV order; CSV columns without a role are left
        // out. The pointer into ROLES stays valid because the table is a global.
        columns.push_back({&role, name, col});
      }
    }

    // First pass: every record is checked and the length of the text is
    // counted, so that the text can go to the engine as it is made.
    std::size_t rows = 0;
    std::string cell;
    CsvRecords records(_csv);
    while (const auto* fields = records.next()) {
      for (const auto& c : columns) {
        cell.clear();
        // Uses the same function as the second pass, so what is measured is what will be sent. A
        // change to how cells are written must stay inside append_cell.
        append_cell(*c.role_, c.name_, (*fields)[c.field_], rows, &cell);
        length += cell.size();
      }
      ++rows;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      cell.clear();
      append_json_string(columns[i].name_, &cell);
      // The name, ":[", the commas between cells, "]" and the comma before
      // the next column.
      length += cell.size() + 3 + (rows > 0 ? rows - 1 : 0) + (i > 0 ? 1 : 0);
    }
    // The length travels as a signed 32-bit number. This check makes the later cast lossless.
    if (length > static_cast<std::uint64_t>(INT32_MAX)) {
      throw std::runtime_error(
          "The CSV makes a text of " + std::to_string(length) +
          " bytes for the engine, more than one message carries; upload it "
          "in parts with append.");
    }
  } catch (const std::exception& ex) {
    throw DataRefused(ex.what());
  }

  commands::FromJSON cmd;
  copy_roles(cmd_, &cmd);
  cmd.append_ = _append;
  cmd.name_ = cmd_.name_;
  cmd.time_formats_ = _time_formats;
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    cmd.send(_socket);
    // Second pass, one column at a time, in pieces of 64 KiB.
    std::string piece;
    constexpr std::size_t PIECE = std::size_t{1} << 16;
    std::uint64_t sent = 0;
    // Sends and empties the buffer, and counts the bytes for the final comparison with the
    // announced length.
    const auto flush = [&] {
      communication::send_bytes(_socket, piece.data(), piece.size());
      sent += piece.size();
      piece.clear();
    };
    const std::int32_t size = static_cast<std::int32_t>(length);
    char head[4];
    // As framing sends a string: its length first, big-endian.
    head[0] = static_cast<char>((size >> 24) & 0xFF);
    head[1] = static_cast<char>((size >> 16) & 0xFF);
    head[2] = static_cast<char>((size >> 8) & 0xFF);
    head[3] = static_cast<char>(size & 0xFF);
    communication::send_bytes(_socket, head, 4);
    piece.push_back('{');
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const auto& c = columns[i];
      if (i > 0) piece.push_back(',');
      append_json_string(c.name_, &piece);
      piece.append(":[");
      // The JSON is ordered by column but CSV by row, so the text is parsed again from the start
      // for each column. Time grows with the number of columns, while memory stays at about one
      // record and one piece.
      CsvRecords records(_csv);
      std::size_t r = 0;
      while (const auto* fields = records.next()) {
        if (r > 0) piece.push_back(',');
        append_cell(*c.role_, c.name_, (*fields)[c.field_], r, &piece);
        ++r;
        // Tested after a whole cell, so a piece may exceed the limit by the last cell. Small
        // columns share a piece, because the buffer carries over from one column to the next.
        if (piece.size() >= PIECE) flush();
      }
      piece.push_back(']');
    }
    piece.push_back('}');
    flush();
    // The engine expects exactly the announced number of bytes. A difference means the two passes
    // disagreed, and waiting for a reply would then make no sense.
    if (sent != length) {
      throw std::logic_error("The CSV text changed while it was sent.");
    }
    // What the engine answers instead of "Success!" is its refusal of the
    // data (a time stamp in none of the formats, say).
    const auto reply = communication::log(_socket, nullptr);
    if (reply != "Success!") throw DataRefused(reply);
  });
}

// Builds the whole text in memory, with columns in ROLES order and CSV columns without a role left
// out. A join key k and a numerical x with one row give {"k":["a"],"x":[1]}. Records must be as
// wide as colnames, which read_text guarantees for what it reads.
std::string DataFrame::raw_data_to_json(const RawData& _raw) const {
  std::string out = "{";
  bool first_column = true;
  for (const auto& role : ROLES) {
    for (const auto& name : cmd_.*role.record) {
      std::size_t col = 0;
      while (col < _raw.colnames.size() && _raw.colnames[col] != name) ++col;
      if (col == _raw.colnames.size()) {
        throw std::runtime_error("Column named '" + name + "' not found!");
      }
      if (!first_column) out.push_back(',');
      first_column = false;
      append_json_string(name, &out);
      out.append(":[");
      for (std::size_t r = 0; r < _raw.records.size(); ++r) {
        if (r > 0) out.push_back(',');
        append_cell(role, name, _raw.records[r][col], r, &out);
      }
      out.push_back(']');
    }
  }
  out.push_back('}');
  return out;
}

void DataFrame::read_raw_data(
    const RawData& _raw, const bool _append,
    const std::vector<std::string>& _time_formats) const {
  // Converting first means that a missing column or a bad target cell is reported before a
  // connection is opened.
  const auto text = raw_data_to_json(_raw);
  commands::FromJSON cmd;
  copy_roles(cmd_, &cmd);
  cmd.append_ = _append;
  cmd.name_ = cmd_.name_;
  cmd.time_formats_ = _time_formats;
  converse(port_, [&](Poco::Net::StreamSocket& _socket) {
    cmd.send(_socket);
    communication::send_string(_socket, text);
    expect_success(_socket);
  });
}

// ---------------------------------------------------------------------------
// View

std::string local_time_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto secs = std::chrono::system_clock::to_time_t(now);
  // The part below a full second, 0 to 999999.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          now.time_since_epoch())
                          .count() %
                      1000000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (micros > 0) {
    char frac[8];
    // Padding to six digits keeps the place value: 1200 microseconds become "001200" and, once the
    // trailing zeros are gone, ".0012". Without it they would read as ".12".
    std::snprintf(frac, sizeof(frac), "%06lld", static_cast<long long>(micros));
    std::string f = frac;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

namespace {

/// The last change of the column a map describes, or now when it fails.
std::string column_last_change(const commands::ObjectPtr& _map,
                               const int _port) {
  try {
    return columns::parse(Var(_map), _port)->last_change();
  } catch (const std::exception&) {
    return local_time_stamp();
  }
}

}  // namespace

// The base may be another view, in which case the call repeats there until it reaches a data
// frame, which asks the engine.
std::string View::last_change() const {
  return parse(cmd_.base_, port_)->last_change();
}

// Brings the change stamps in the stored record up to date and then serialises it. Although const,
// it writes to cmd_, and it may hold several conversations with the engine, so it is not a cheap
// getter.
Var View::cmd() const {
  try {
    cmd_.last_change_ = last_change();
  } catch (const std::exception&) {
    // The base is gone: the view counts as changed now.
    cmd_.last_change_ = local_time_stamp();
  }
  if (cmd_.added_ && !cmd_.added_->col_.isNull()) {
    // The stamp is set in the column's own JSON object, through the pointer the record holds, so
    // it has to happen before command_var serialises the record below.
    cmd_.added_->col_->set("last_change_",
                           column_last_change(cmd_.added_->col_, port_));
  }
  if (!cmd_.subselection_.isNull()) {
    cmd_.subselection_->set("last_change_",
                            column_last_change(cmd_.subselection_, port_));
  }
  return commands::command_var(cmd_);
}

View new_view_from_json(const std::string& _text) {
  return View(communication::engine_port.load(),
              commands::View::from_json(*json::parse_object(_text)));
}

// Chooses the handle class by type_, as columns::parse does for columns. The builders it calls
// take the process-wide port, so the given port is set on the result afterwards.
std::unique_ptr<ViewOrDataFrame> parse(const Var& _value, const int _port) {
  const auto text = json::stringify(_value);
  const auto obj = json::parse_object(text);
  if (!obj->has("type_")) {
    throw std::runtime_error(
        "Field named 'type_' does not exists in the command");
  }
  const auto type = obj->get("type_");
  if (!type.isString()) {
    throw std::runtime_error("'type_' must be a string");
  }
  const auto name = type.extract<std::string>();
  if (name == "View") {
    auto view = std::make_unique<View>(new_view_from_json(text));
    view->port(_port);
    return view;
  }
  if (name == "DataFrame") {
    auto df = std::make_unique<DataFrame>(new_data_frame_from_json(text));
    df->port(_port);
    return df;
  }
  throw std::runtime_error("Data container of type '" + name + "' not known");
}

// The handle starts with no roles, because the name is enough to ask the engine; DataFrame::load
// then fills them in. The port has to be set before that call, which already talks to it.
DataFrame load(const std::string& _name, const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  auto df = new_data_frame(_name, Roles());
  df.port(port);
  df.load();
  return df;
}

// Like load, but without the "DataFrame.load" command: it just fetches the roles of a frame the
// engine already has.
DataFrame refresh(const std::string& _name, const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  auto df = new_data_frame(_name, Roles());
  df.port(port);
  df.refresh();
  return df;
}

DataFrameList list(const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  return converse(port, [&](Poco::Net::StreamSocket& _socket) {
    commands::BasicCommand("", "list_data_frames").send(_socket);
    expect_success(_socket);
    // The success reply comes first and the JSON with the two name lists second, so the reads
    // cannot be swapped.
    const auto obj = json::parse_object(communication::recv_string(_socket));
    DataFrameList result;
    json::get(*obj, "in_memory", &result.in_memory);
    json::get(*obj, "on_disk", &result.on_disk);
    return result;
  });
}

bool exists(const std::string& _name, const bool _in_memory_only,
            const std::vector<int>& _port) {
  // One request fetches both lists, and the name has to match exactly. A frame found on disk alone
  // counts unless _in_memory_only is set.
  const auto l = list(_port);
  const auto has = [&](const std::vector<std::string>& _names) {
    return std::find(_names.begin(), _names.end(), _name) != _names.end();
  };
  return has(l.in_memory) || (!_in_memory_only && has(l.on_disk));
}

}  // namespace monitor::api::data
