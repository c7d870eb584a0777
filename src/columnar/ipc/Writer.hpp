#ifndef COLUMNAR_IPC_WRITER_HPP_
#define COLUMNAR_IPC_WRITER_HPP_

// Writes the Arrow IPC streaming format (metadata version 5, continuation
// markers, 8-byte aligned bodies, no body compression) onto an output stream.

#include <map>
#include <memory>

#include "columnar/Array.hpp"
#include "columnar/ipc/Stream.hpp"

namespace columnar::ipc {

/// Writes the Arrow IPC streaming format (metadata version 5, continuation
/// markers, 8-byte aligned bodies, no body compression) onto an output
/// stream. Making the writer sends nothing; the schema message goes out
/// with the first batch, or at close when there is none.
class StreamWriter {
 public:
  StreamWriter(OutputStream* _out, SchemaPtr _schema);

  /// Writes one record batch (and the dictionaries it needs first).
  void write_batch(const RecordBatch& _batch);

  /// Writes the table as record batches, one for each stretch of rows over
  /// which no column changes chunk; empty stretches are skipped.
  void write_table(const Table& _table);

  /// Writes the schema if it has not been written yet and the end-of-stream
  /// marker.
  void close();

 private:
  void write_schema_once();
  void write_message(
      const uint8_t* _meta, int64_t _meta_size,
      const std::vector<std::pair<const uint8_t*, int64_t>>& _body,
      int64_t _body_size);

  OutputStream* out_;
  SchemaPtr schema_;
  bool schema_written_ = false;
  bool closed_ = false;
  std::map<int64_t, const Array*> written_dictionaries_;
};

/// Serialises a table into one in-memory stream.
std::string write_table_to_string(const Table& _table);

}  // namespace columnar::ipc

#endif  // COLUMNAR_IPC_WRITER_HPP_
