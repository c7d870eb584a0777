#ifndef COLUMNAR_IPC_READER_HPP_
#define COLUMNAR_IPC_READER_HPP_

// Reads the Arrow IPC streaming format into record batches and tables, within
// limits of what a stream may make it allocate.

#include <map>
#include <memory>
#include <vector>

#include "columnar/Array.hpp"
#include "columnar/ipc/Stream.hpp"

namespace columnar::ipc {

/// Limits that bound what a stream may make the reader allocate.
struct ReadLimits {
  /// Largest metadata (flatbuffer) of one message.
  int64_t max_metadata_size = 64LL << 20;
  /// Largest body of one message; bodies are received in growing pieces, so
  /// memory follows the bytes that actually arrive.
  int64_t max_body_size = 1LL << 40;
  /// Deepest nesting of fields.
  int max_depth = 64;
};

/// Reads the Arrow IPC streaming format: the schema message, then
/// dictionary batches and record batches up to the end-of-stream marker
/// (or the end of the input). Every length, offset and count is checked;
/// malformed input raises columnar::Error.
class StreamReader {
 public:
  explicit StreamReader(InputStream* _in, ReadLimits _limits = ReadLimits());

  const SchemaPtr& schema() const { return schema_; }

  /// The next record batch, or null after the end-of-stream marker.
  RecordBatchPtr next();

  /// All remaining batches as one table (one chunk per batch).
  TablePtr read_all();

 private:
  struct Message;

  bool read_message(Message* _msg);
  void read_dictionary(const Message& _msg);

  InputStream* in_;
  ReadLimits limits_;
  SchemaPtr schema_;
  std::map<int64_t, TypePtr> dictionary_types_;
  std::map<int64_t, ArrayPtr> dictionaries_;
  bool finished_ = false;
};

/// Reads a whole stream held in memory into a table.
TablePtr read_table_from_buffer(const void* _data, int64_t _size);

}  // namespace columnar::ipc

#endif  // COLUMNAR_IPC_READER_HPP_
