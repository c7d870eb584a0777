#ifndef COLUMNAR_PARQUET_WRITER_HPP_
#define COLUMNAR_PARQUET_WRITER_HPP_

// Writes Arrow tables as Parquet files, with the options of row groups, pages
// and compression.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "columnar/Array.hpp"
#include "columnar/TaskRunner.hpp"
#include "columnar/parquet/Compression.hpp"

namespace columnar::parquet {

struct WriteOptions {
  Codec codec = Codec::SNAPPY;
  /// Rows per row group.
  int64_t row_group_size = 100000;
  /// Target size of the encoded values of one data page.
  int64_t data_page_size = 1 << 20;
  /// A column chunk whose dictionary would exceed this is written PLAIN.
  int64_t dictionary_page_size_limit = 1 << 20;
  bool dictionary = true;
  /// Above 0: only the first that many rows of a column chunk are written
  /// with its dictionary and the rest PLAIN, as by writers whose dictionary
  /// filled up within the chunk (0: all rows).
  int64_t dictionary_rows = 0;
  /// 1 or 2.
  int data_page_version = 1;
  std::string created_by = "kelto columnar version 1.0";
  /// Runs the encoding and compression of column chunks (empty: one after
  /// the other on the writing thread). The file is the same either way.
  TaskRunner run_tasks;
};

/// Writes the table as a Parquet file (format version 1.0: nanosecond time
/// stamps are written in microseconds, rounded to the nearest one). The file
/// is written under a temporary name beside the target and renamed onto it
/// at the end, so a failed write leaves any earlier file untouched.
/// Failures to create the file raise IoError; others raise Error.
void write_table(const Table& _table, const std::string& _path,
                 const WriteOptions& _options = WriteOptions());

/// Where write_table_with sends the bytes of the file, in order; a failure
/// is thrown by it and ends the write.
using WriteBytes = std::function<void(const char*, std::size_t)>;

/// The same into _write, for callers that own the file (its name, its
/// checks and its errors).
void write_table_with(const Table& _table, const WriteBytes& _write,
                      const WriteOptions& _options = WriteOptions());

/// The same into memory.
std::string write_table_to_string(
    const Table& _table, const WriteOptions& _options = WriteOptions());

/// A failure to open, write or rename a file.
class IoError : public Error {
 public:
  explicit IoError(const std::string& _msg) : Error(_msg) {}
};

}  // namespace columnar::parquet

#endif  // COLUMNAR_PARQUET_WRITER_HPP_
