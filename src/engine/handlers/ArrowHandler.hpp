#ifndef ENGINE_HANDLERS_ARROWHANDLER_HPP_
#define ENGINE_HANDLERS_ARROWHANDLER_HPP_

#include <Poco/Net/StreamSocket.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "columnar/Array.hpp"
#include "columnar/ipc/Stream.hpp"
#include "columnar/parquet/Compression.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/Column.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "helpers/Schema.hpp"
#include "strings/String.hpp"

namespace engine {
namespace handlers {

/// Reads exactly the bytes the stream reader asks for from the command's
/// connection (the socket is not owned and never closed here).
class ArrowSocketInputStream : public columnar::ipc::InputStream {
 public:
  explicit ArrowSocketInputStream(Poco::Net::StreamSocket* _socket)
      : socket_(_socket) {}

  /// Receives exactly _n bytes; a closed connection raises "Broken pipe
  /// while attempting to receive data.".
  std::int64_t read(void* _dst, std::int64_t _n) override;

  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  std::int64_t tell() const { return position_; }

 private:
  Poco::Net::StreamSocket* socket_;
  bool closed_ = false;
  std::int64_t position_ = 0;
};

/// Writes the stream writer's bytes onto the command's connection. Small
/// pieces are gathered up to 64 KiB so that one message does not become
/// many tiny packets; each message is flushed when it is complete.
class ArrowSocketOutputStream : public columnar::ipc::OutputStream {
 public:
  explicit ArrowSocketOutputStream(Poco::Net::StreamSocket* _socket)
      : socket_(_socket) {}

  void write(const void* _data, std::int64_t _n) override;
  void flush() override;

  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  std::int64_t tell() const { return position_; }

 private:
  void send_all(const char* _p, std::int64_t _n);

  Poco::Net::StreamSocket* socket_;
  bool closed_ = false;
  std::int64_t position_ = 0;
  std::string buffer_;
};

/// The Arrow and Parquet converter of one command: Arrow tables and
/// columns to engine columns and data frames and back, Arrow streams on the
/// socket and Parquet files. It holds two encodings and a copy of the
/// options and keeps no other state.
class ArrowHandler {
 public:
  using FloatFunction = std::function<double(long)>;
  using StringFunction = std::function<strings::String(long)>;
  using TablePtr = std::shared_ptr<const columnar::Table>;
  using ChunkedArrayPtr = std::shared_ptr<const columnar::ChunkedArray>;
  using ArrayPtr = columnar::ArrayPtr;

  /// Over two encodings (shared, not copied; fct::Ref converts) and a copy
  /// of the options.
  ArrowHandler(const std::shared_ptr<containers::Encoding>& _categories,
               const std::shared_ptr<containers::Encoding>& _join_keys_encoding,
               const config::Options& _options)
      : categories_(_categories),
        join_keys_encoding_(_join_keys_encoding),
        options_(_options) {
    if (!categories_ || !join_keys_encoding_)
      throw std::runtime_error("The Arrow handler needs two encodings.");
  }

  ~ArrowHandler() = default;

  // ------------------------------------------------------------------
  // Arrow to engine

  /// A data frame of the table's fields that the schema names, by role.
  containers::DataFrame table_to_df(const TablePtr& _table,
                                    const std::string& _name,
                                    const helpers::Schema& _schema) const;

  /// One column of doubles or strings from a chunked array (null: the
  /// field was not found).
  template <class T>
  containers::Column<T> to_column(const std::shared_ptr<memmap::Pool>& _pool,
                                  const std::string& _name,
                                  const ChunkedArrayPtr& _array) const;

  /// The element function of one array, by its type; an unsupported type
  /// raises "Unsupported field type for field '<name>': <type>.".
  FloatFunction write_to_float_column(const ArrayPtr& _array,
                                      const std::string& _field_name) const;
  StringFunction write_to_string_column(const ArrayPtr& _array,
                                        const std::string& _field_name) const;

  std::optional<FloatFunction> write_boolean_to_float_column(
      const ArrayPtr& _array) const;
  std::optional<FloatFunction> write_dict_to_float_column(
      const ArrayPtr& _array) const;
  std::optional<FloatFunction> write_null_to_float_column(
      const ArrayPtr& _array) const;
  std::optional<FloatFunction> write_numeric_to_float_column(
      const ArrayPtr& _array) const;
  std::optional<FloatFunction> write_string_to_float_column(
      const ArrayPtr& _array) const;
  std::optional<FloatFunction> write_time_to_float_column(
      const ArrayPtr& _array) const;

  std::optional<StringFunction> write_boolean_to_string_column(
      const ArrayPtr& _array) const;
  std::optional<StringFunction> write_dict_to_string_column(
      const ArrayPtr& _array) const;
  std::optional<StringFunction> write_float_to_string_column(
      const ArrayPtr& _array) const;
  std::optional<StringFunction> write_int_to_string_column(
      const ArrayPtr& _array) const;
  std::optional<StringFunction> write_null_to_string_column(
      const ArrayPtr& _array) const;
  std::optional<StringFunction> write_string_to_string_column(
      const ArrayPtr& _array) const;
  std::optional<StringFunction> write_time_to_string_column(
      const ArrayPtr& _array) const;

  /// The data frame of the stream the peer sends, converted batch by batch
  /// as it arrives (the same frame as table_to_df of recv_table).
  containers::DataFrame recv_df(Poco::Net::StreamSocket* _socket,
                                const std::string& _name,
                                const helpers::Schema& _schema) const;

  /// The codes of a field's values in the encoding (new strings are
  /// added, the null value gives the encoding's code of null).
  containers::Column<std::int32_t> encode_column(
      const std::string& _name, const ChunkedArrayPtr& _array,
      containers::Encoding* _encoding) const;

  // ------------------------------------------------------------------
  // Engine to Arrow

  std::shared_ptr<const columnar::Schema> df_to_schema(
      const containers::DataFrame& _df) const;
  /// The columns as arrays. With _borrow, float columns (not time stamps)
  /// view the frame's storage instead of copying it: the caller must hold
  /// the frames' read lock until the arrays are no longer used, since an
  /// append grows the storage in place.
  std::vector<ChunkedArrayPtr> extract_arrays(const containers::DataFrame& _df,
                                              bool _borrow = false) const;
  TablePtr df_to_table(const containers::DataFrame& _df,
                       bool _borrow = false) const;

  // ------------------------------------------------------------------
  // Streams on the socket

  /// The table that the peer sends as one Arrow IPC stream.
  TablePtr recv_table(Poco::Net::StreamSocket* _socket) const;

  /// Answers "Success!", then sends the table as one Arrow IPC stream.
  void send_table(const TablePtr& _table,
                  Poco::Net::StreamSocket* _socket) const;

  /// Sends one chunked array as a table of one column (through send_table).
  void send_array(const ChunkedArrayPtr& _array,
                  const columnar::FieldPtr& _field,
                  Poco::Net::StreamSocket* _socket) const;

  /// Receives a table and converts its field of that name.
  template <class T>
  containers::Column<T> recv_column(const std::shared_ptr<memmap::Pool>& _pool,
                                    const std::string& _name,
                                    Poco::Net::StreamSocket* _socket) const {
    const auto table = recv_table(_socket);
    return to_column<T>(_pool, _name, table->get_column_by_name(_name));
  }

  // ------------------------------------------------------------------
  // Parquet files

  /// All columns and row groups of the file.
  TablePtr read_parquet(const std::string& _path) const;

  /// Writes the table ("brotli", "gzip", "lz4", "snappy" or "zstd"; checked
  /// before the file is touched) into _fname, with ".parquet" appended when
  /// the name does not contain it. An existing file is replaced only once
  /// the new one is complete.
  void to_parquet(const TablePtr& _table, const std::string& _fname,
                  const std::string& _compression) const;

  columnar::parquet::Codec parse_compression(
      const std::string& _compression) const;

 private:
  /// The conversions of one array: doubles into _out, codes into _out,
  /// strings appended to the column.
  void fill_floats(const ArrayPtr& _chunk, const std::string& _name,
                   double* _out) const;
  void fill_codes(const ArrayPtr& _chunk, const std::string& _name,
                  containers::Encoding* _encoding, std::int32_t* _out) const;
  void append_strings(const ArrayPtr& _chunk, const std::string& _name,
                      containers::Column<strings::String>* _col) const;

  /// The encoding of categories; never null.
  std::shared_ptr<containers::Encoding> categories_;

  /// The encoding of join keys; never null.
  std::shared_ptr<containers::Encoding> join_keys_encoding_;

  config::Options options_;
};

template <>
containers::Column<double> ArrowHandler::to_column<double>(
    const std::shared_ptr<memmap::Pool>& _pool, const std::string& _name,
    const ChunkedArrayPtr& _array) const;

template <>
containers::Column<strings::String> ArrowHandler::to_column<strings::String>(
    const std::shared_ptr<memmap::Pool>& _pool, const std::string& _name,
    const ChunkedArrayPtr& _array) const;

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_ARROWHANDLER_HPP_
