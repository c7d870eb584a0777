/*
 * Lets a test act as an Arrow client: it builds tables in memory, streams them over an engine
 * connection and reads the answers back as tables or as text cells. Columns collected by
 * TableBuilder go through a StreamWriter and SocketOut to the socket, and recv_table() takes the
 * opposite way through SocketIn and a StreamReader. The adapters borrow the connection's socket,
 * so the connection must outlive them. The command, with its roles filled in by set_roles(), has
 * to be sent before the stream that belongs to it.
 */
#ifndef TESTS_ENGINE_HANDLERS_ARROW_SUPPORT_HPP_
#define TESTS_ENGINE_HANDLERS_ARROW_SUPPORT_HPP_

// Client side of Arrow streams on an engine connection, for the black-box
// tests of the Arrow and Parquet commands.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Reader.hpp"
#include "columnar/ipc/Writer.hpp"
#include "support/EngineClient.hpp"

namespace kelto::test::arrow {

/// Reads exactly what the reader asks for from the socket.
class SocketIn : public columnar::ipc::InputStream {
 public:
  explicit SocketIn(Poco::Net::StreamSocket* _s) : s_(_s) {}
  // receiveBytes may deliver less than was asked for, so the loop continues at the offset reached.
  // If the peer closes early, the count returned is smaller than _n, which is how the caller
  // notices.
  int64_t read(void* _dst, int64_t _n) override {
    int64_t got = 0;
    while (got < _n) {
      const int k = s_->receiveBytes(static_cast<char*>(_dst) + got,
                                     static_cast<int>(_n - got));
      if (k <= 0) break;
      got += k;
    }
    return got;
  }

 private:
  Poco::Net::StreamSocket* s_;
};

class SocketOut : public columnar::ipc::OutputStream {
 public:
  explicit SocketOut(Poco::Net::StreamSocket* _s) : s_(_s) {}
  void write(const void* _data, int64_t _n) override {
    const char* p = static_cast<const char*>(_data);
    // A send may take just part of the data, so pointer and rest move by what was really sent.
    // Pieces of at most 1 MiB keep the length within an int: 2.5 MiB needs at least three calls.
    while (_n > 0) {
      const int k =
          s_->sendBytes(p, static_cast<int>(std::min<int64_t>(_n, 1 << 20)));
      if (k <= 0) throw std::runtime_error("send failed");
      p += k;
      _n -= k;
    }
  }

 private:
  Poco::Net::StreamSocket* s_;
};

inline void send_table(Connection* _c, const columnar::Table& _t) {
  SocketOut out(&_c->socket());
  columnar::ipc::StreamWriter w(&out, _t.schema());
  w.write_table(_t);
  // Ends the Arrow stream, not the connection, so the engine's reply can still be read from the
  // same socket.
  w.close();
}

// For bytes that already form a stream, such as a file written by another library; nothing is
// encoded here.
inline void send_bytes(Connection* _c, const std::string& _bytes) {
  SocketOut out(&_c->socket());
  out.write(_bytes.data(), static_cast<int64_t>(_bytes.size()));
}

/// Reads one stream; also returns the batch sizes.
inline std::shared_ptr<const columnar::Table> recv_table(
    Connection* _c, std::vector<int64_t>* _batches = nullptr) {
  SocketIn in(&_c->socket());
  columnar::ipc::StreamReader r(&in);
  std::vector<columnar::RecordBatchPtr> batches;
  // A null batch marks the end of the stream. The schema comes from the reader, so a stream
  // without batches still gives a table with its columns.
  while (auto b = r.next()) {
    if (_batches) _batches->push_back(b->num_rows());
    batches.push_back(b);
  }
  return columnar::Table::from_batches(r.schema(), batches);
}

/// Builds tables column by column.
class TableBuilder {
 public:
  // NaN in the input stands for a missing value and is stored as a null.
  TableBuilder& doubles(const std::string& _name,
                        const std::vector<double>& _v) {
    columnar::DoubleBuilder b(columnar::float64());
    for (double x : _v) {
      if (std::isnan(x)) {
        b.append_null();
      } else {
        b.append(x);
      }
    }
    return add(_name, b.finish());
  }

  // A null pointer gives a null, while "" stays an empty text; the two must not be mixed up.
  TableBuilder& strings(const std::string& _name,
                        const std::vector<const char*>& _v) {
    columnar::StringBuilder b;
    for (const char* s : _v) {
      if (s) {
        b.append(s);
      } else {
        b.append_null();
      }
    }
    return add(_name, b.finish());
  }

  TableBuilder& timestamps(const std::string& _name, columnar::TimeUnit _unit,
                           const std::vector<int64_t>& _v,
                           const std::string& _tz = "") {
    columnar::Int64Builder b(columnar::timestamp(_unit, _tz));
    for (int64_t x : _v) b.append(x);
    return add(_name, b.finish());
  }

  // Each column becomes a single chunk and its type is taken from the array. The columns of one
  // table need equal lengths.
  TableBuilder& add(const std::string& _name, columnar::ArrayPtr _a) {
    fields_.push_back(columnar::field(_name, _a->type()));
    cols_.push_back(std::make_shared<const columnar::ChunkedArray>(
        std::vector<columnar::ArrayPtr>{_a}));
    return *this;
  }

  std::shared_ptr<const columnar::Table> table() const {
    return std::make_shared<const columnar::Table>(
        std::make_shared<const columnar::Schema>(fields_), cols_);
  }

 private:
  std::vector<columnar::FieldPtr> fields_;
  std::vector<columnar::ChunkedArrayPtr> cols_;
};

inline Poco::JSON::Array::Ptr names(const std::vector<std::string>& _v) {
  Poco::JSON::Array::Ptr a = new Poco::JSON::Array();
  for (const auto& s : _v) a->add(s);
  return a;
}

// The defaults let a test name just the roles it uses. Designated initializers must follow the
// order of declaration here.
struct Roles {  // every member defaults to empty
  std::vector<std::string> categorical = {}, join_keys = {}, numerical = {},
                           targets = {}, text = {}, time_stamps = {},
                           unused_floats = {}, unused_strings = {};
};

inline void set_roles(Poco::JSON::Object* _cmd, const Roles& _r) {
  _cmd->set("categorical_", names(_r.categorical));
  // Roles has no member for this key, so it is sent as an empty list.
  _cmd->set("discrete_", names({}));
  _cmd->set("join_keys_", names(_r.join_keys));
  _cmd->set("numerical_", names(_r.numerical));
  _cmd->set("targets_", names(_r.targets));
  _cmd->set("text_", names(_r.text));
  _cmd->set("time_stamps_", names(_r.time_stamps));
  _cmd->set("unused_floats_", names(_r.unused_floats));
  _cmd->set("unused_strings_", names(_r.unused_strings));
}

/// Row _i of a chunked array as text ("null" for nulls).
inline std::string cell(const columnar::ChunkedArray& _c, int64_t _i) {
  for (const auto& ch : _c.chunks()) {
    // Turns the table row into a row within its chunk: with a first chunk of 100000 rows, row
    // 100002 is row 2 of the second.
    if (_i >= ch->length()) {
      _i -= ch->length();
      continue;
    }
    if (ch->is_null(_i)) return "null";
    switch (ch->type()->id()) {
      case columnar::TypeId::DOUBLE: {
        char buf[64];
        // Seventeen significant digits identify a double uniquely, so 0.1 appears as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof(buf), "%.17g", ch->values<double>()[_i]);
        return buf;
      }
      case columnar::TypeId::TIMESTAMP:
        return std::to_string(ch->values<int64_t>()[_i]);
      default:
        // Types not listed above are read as text, so this suits string columns but not, say,
        // integers.
        return std::string(ch->binary_value(_i));
    }
  }
  return "out of range";
}

inline std::string cell(const columnar::Table& _t, const std::string& _col,
                        int64_t _i) {
  auto c = _t.get_column_by_name(_col);
  // The problem is returned as text, so it shows up in the message of the failing comparison.
  if (!c) return "no column " + _col;
  return cell(*c, _i);
}

}  // namespace kelto::test::arrow

#endif  // TESTS_ENGINE_HANDLERS_ARROW_SUPPORT_HPP_
