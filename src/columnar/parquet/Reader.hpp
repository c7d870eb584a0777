#ifndef COLUMNAR_PARQUET_READER_HPP_
#define COLUMNAR_PARQUET_READER_HPP_

// Reads Parquet files and buffers into Arrow tables.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "columnar/Array.hpp"
#include "columnar/parquet/Writer.hpp"

namespace columnar::parquet {

/// Random access to the bytes of a file or of memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual int64_t size() const = 0;
  /// Reads exactly _n bytes at _offset or throws.
  virtual void read_at(int64_t _offset, int64_t _n, uint8_t* _dst) const = 0;
};

/// Reads a Parquet file into a table: one column per top-level field, one
/// chunk per row group. Flat columns of every physical type and the usual
/// logical types are read; nested fields (lists, maps, structs) appear with
/// their type but without values. Every length, offset and count is
/// checked; a damaged file raises columnar::Error.
class FileReader {
 public:
  /// Opens the file; a missing or unreadable file raises IoError.
  static std::unique_ptr<FileReader> open_file(const std::string& _path);
  static std::unique_ptr<FileReader> open_buffer(std::string _bytes);

  explicit FileReader(std::unique_ptr<Source> _source);
  ~FileReader();

  /// Reads and checks the footer (raises Error for anything that is not a
  /// valid Parquet footer).
  void read_metadata();

  /// The schema (after read_metadata).
  SchemaPtr schema() const;
  int64_t num_rows() const;
  int num_row_groups() const;

  /// Reads every column of every row group; the column chunks are read as
  /// tasks of the runner (empty: one after the other on this thread).
  TablePtr read_table(const TaskRunner& _runner = TaskRunner());

  /// The rows of each row group (after read_metadata; checked to add up to
  /// the file's rows).
  std::vector<int64_t> row_group_rows() const;

  /// The chunks of the fields _fields (indices into the schema) in the row
  /// groups [_first, _first + _count), as [field][group]. Each chunk is
  /// read as a task of the runner. A caller that converts a few row groups
  /// at a time never holds the whole file's values at once. Chunks of texts
  /// of the fields marked in _dictionaries that the file holds with a
  /// dictionary come as dictionary-encoded arrays (int32 indices into the
  /// chunk's dictionary; values of pages written without it are added to
  /// the dictionary as entries of their own, so an entry may repeat).
  ///
  /// With _take, each chunk is first offered to it, on the thread of the
  /// task that read it, as (place in _fields, place in the run of row
  /// groups, chunk); a chunk it takes (returns true for) is not kept, so a
  /// caller that converts chunks as they come holds none of them.
  using ChunkTaker =
      std::function<bool(size_t _field, size_t _group, const ArrayPtr&)>;
  std::vector<std::vector<ArrayPtr>> read_row_groups(
      int _first, int _count, const std::vector<int>& _fields,
      const TaskRunner& _runner = TaskRunner(),
      const std::vector<bool>& _dictionaries = {},
      const ChunkTaker& _take = ChunkTaker());

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Opens, reads the footer and reads the whole table.
TablePtr read_table(const std::string& _path);
TablePtr read_table_from_buffer(std::string _bytes);

}  // namespace columnar::parquet

#endif  // COLUMNAR_PARQUET_READER_HPP_
