#ifndef ENGINE_DATAIO_ARROWCONVERTER_HPP_
#define ENGINE_DATAIO_ARROWCONVERTER_HPP_

// The Arrow and Parquet converter of one command.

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
#include "engine/containers/EncodeTexts.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "schema/Schema.hpp"
#include "strings/String.hpp"

namespace engine {
namespace dataio {

/// The Arrow and Parquet converter of one command: Arrow tables, streams
/// and columns to engine columns and data frames and back, and Parquet
/// files. It knows no connection (the command handlers give it the stream
/// to read). It holds two encodings and a copy of the options and keeps no
/// other state.
class ArrowConverter {
 public:
  using FloatFunction = std::function<double(long)>;
  using StringFunction = std::function<strings::String(long)>;
  using TablePtr = std::shared_ptr<const columnar::Table>;
  using ChunkedArrayPtr = std::shared_ptr<const columnar::ChunkedArray>;
  using ArrayPtr = columnar::ArrayPtr;

  /// Over two encodings (shared, not copied; fct::Ref converts) and a copy
  /// of the options.
  ArrowConverter(
      const std::shared_ptr<containers::Encoding>& _categories,
      const std::shared_ptr<containers::Encoding>& _join_keys_encoding,
      const config::Options& _options)
      : categories_(_categories),
        join_keys_encoding_(_join_keys_encoding),
        options_(_options) {
    if (!categories_ || !join_keys_encoding_)
      throw std::runtime_error("The Arrow handler needs two encodings.");
  }

  ~ArrowConverter() = default;

  // ------------------------------------------------------------------
  // Arrow to engine

  /// A data frame of the table's fields that the schema names, by role.
  containers::DataFrame table_to_df(const TablePtr& _table,
                                    const std::string& _name,
                                    const schema::Schema& _schema) const;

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

  /// The data frame of an Arrow IPC stream, converted batch by batch as it
  /// is read (the same frame as table_to_df of the whole stream's table).
  containers::DataFrame stream_to_df(columnar::ipc::InputStream* _in,
                                     const std::string& _name,
                                     const schema::Schema& _schema) const;

  /// The codes of a field's values in the encoding (new strings are
  /// added, the null value gives the encoding's code of null), in a column
  /// on the pool (null: in memory).
  containers::Column<std::int32_t> encode_column(
      const std::shared_ptr<memmap::Pool>& _pool, const std::string& _name,
      const ChunkedArrayPtr& _array, containers::Encoding* _encoding) const;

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
  // Parquet files

  /// All columns and row groups of the file.
  TablePtr read_parquet(const std::string& _path) const;

  /// The data frame of a Parquet file (equal to table_to_df of
  /// read_parquet), converted a few row groups at a time into columns made
  /// at their final size, so that a load holds little more than its columns.
  containers::DataFrame parquet_to_df(const std::string& _path,
                                      const std::string& _name,
                                      const schema::Schema& _schema) const;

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
  /// The codes of consecutive chunks of one field into _out (texts coded
  /// together on the worker pool, dictionaries entry by entry).
  void encode_chunks(const std::vector<ArrayPtr>& _chunks,
                     const std::string& _name, containers::Encoding* _encoding,
                     std::int32_t* _out) const;
  /// The numbers of the texts of consecutive chunks of one field in the
  /// order of their first appearance over all runs of chunks given to the
  /// numbering (-1: null).
  void number_texts(const std::vector<ArrayPtr>& _chunks,
                    const std::string& _name,
                    containers::FirstSeenNumbering* _numbering,
                    std::int32_t* _out,
                    containers::NumberingScratch* _scratch = nullptr) const;
  void append_strings(const ArrayPtr& _chunk, const std::string& _name,
                      containers::Column<strings::String>* _col) const;

  /// The encoding of categories; never null.
  std::shared_ptr<containers::Encoding> categories_;

  /// The encoding of join keys; never null.
  std::shared_ptr<containers::Encoding> join_keys_encoding_;

  config::Options options_;
};

template <>
containers::Column<double> ArrowConverter::to_column<double>(
    const std::shared_ptr<memmap::Pool>& _pool, const std::string& _name,
    const ChunkedArrayPtr& _array) const;

template <>
containers::Column<strings::String> ArrowConverter::to_column<strings::String>(
    const std::shared_ptr<memmap::Pool>& _pool, const std::string& _name,
    const ChunkedArrayPtr& _array) const;

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_ARROWCONVERTER_HPP_
