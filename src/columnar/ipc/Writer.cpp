// Writes the Arrow IPC streaming format (metadata version 5, continuation
// markers, 8-byte aligned bodies, no body compression) onto an output stream.

#include "columnar/ipc/Writer.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "columnar/ipc/fbs/Message_generated.h"

namespace columnar::ipc {

namespace fb = org::apache::arrow::flatbuf;

namespace {

// Turns columns into framed messages on the output stream: the schema, then dictionaries and
// record batches, then the end marker. For a batch or dictionary, BodyWriter first walks the
// arrays and lists their nodes, buffer positions and pieces of bytes; the flatbuffer header is
// built after that, since it holds those positions and the total body size. write_message then
// sends the framed header and the pieces. The pieces are bare pointers into the arrays or into
// buffers that BodyWriter keeps, so both must live until write_message returns. StreamWriter
// remembers between calls whether the schema went out, which dictionary was last sent for a
// column, and whether the stream is closed.
constexpr uint32_t kContinuation = 0xFFFFFFFFu;
const uint8_t kZeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// Rounds up to a multiple of 8 by adding 7 and clearing the low three bits: 13 becomes 20, then
// 16, while 16 becomes 23, then 16 again.
int64_t pad8(int64_t _n) { return (_n + 7) & ~int64_t(7); }

fb::TimeUnit to_fb(TimeUnit _u) {
  switch (_u) {
    case TimeUnit::SECOND:
      return fb::TimeUnit::SECOND;
    case TimeUnit::MILLI:
      return fb::TimeUnit::MILLISECOND;
    case TimeUnit::MICRO:
      return fb::TimeUnit::MICROSECOND;
    case TimeUnit::NANO:
      return fb::TimeUnit::NANOSECOND;
  }
  // Reached only by a value that matches none of the cases above.
  return fb::TimeUnit::SECOND;
}

// Returns the union's tag together with its offset. The offset has lost its type, so the two must
// reach CreateField as a pair: a reader picks the table to decode by the tag alone.
std::pair<fb::Type, flatbuffers::Offset<void>> write_type(
    flatbuffers::FlatBufferBuilder& _fbb, const DataType& _t) {
  auto int_type = [&](int _bits, bool _signed) {
    return std::make_pair(fb::Type::Int,
                          fb::CreateInt(_fbb, _bits, _signed).Union());
  };
  switch (_t.id()) {
    case TypeId::NA:
      return {fb::Type::Null, fb::CreateNull(_fbb).Union()};
    case TypeId::BOOL:
      return {fb::Type::Bool, fb::CreateBool(_fbb).Union()};
    case TypeId::INT8:
      return int_type(8, true);
    case TypeId::INT16:
      return int_type(16, true);
    case TypeId::INT32:
      return int_type(32, true);
    case TypeId::INT64:
      return int_type(64, true);
    case TypeId::UINT8:
      return int_type(8, false);
    case TypeId::UINT16:
      return int_type(16, false);
    case TypeId::UINT32:
      return int_type(32, false);
    case TypeId::UINT64:
      return int_type(64, false);
    case TypeId::HALF_FLOAT:
      return {fb::Type::FloatingPoint,
              fb::CreateFloatingPoint(_fbb, fb::Precision::HALF).Union()};
    case TypeId::FLOAT:
      return {fb::Type::FloatingPoint,
              fb::CreateFloatingPoint(_fbb, fb::Precision::SINGLE).Union()};
    case TypeId::DOUBLE:
      return {fb::Type::FloatingPoint,
              fb::CreateFloatingPoint(_fbb, fb::Precision::DOUBLE).Union()};
    case TypeId::STRING:
      return {fb::Type::Utf8, fb::CreateUtf8(_fbb).Union()};
    case TypeId::LARGE_STRING:
      return {fb::Type::LargeUtf8, fb::CreateLargeUtf8(_fbb).Union()};
    case TypeId::BINARY:
      return {fb::Type::Binary, fb::CreateBinary(_fbb).Union()};
    case TypeId::LARGE_BINARY:
      return {fb::Type::LargeBinary, fb::CreateLargeBinary(_fbb).Union()};
    case TypeId::FIXED_SIZE_BINARY:
      return {fb::Type::FixedSizeBinary,
              fb::CreateFixedSizeBinary(_fbb, _t.byte_width_).Union()};
    case TypeId::DATE32:
      return {fb::Type::Date, fb::CreateDate(_fbb, fb::DateUnit::DAY).Union()};
    case TypeId::DATE64:
      return {fb::Type::Date,
              fb::CreateDate(_fbb, fb::DateUnit::MILLISECOND).Union()};
    case TypeId::TIMESTAMP: {
      // Without a timezone the offset stays null and the field is absent from the message, which
      // in Arrow means a timestamp with no zone. The string has to be made before CreateTimestamp
      // starts its table, because flatbuffers can't nest one object's construction in another's.
      auto tz = _t.timezone_.empty()
                    ? flatbuffers::Offset<flatbuffers::String>()
                    : _fbb.CreateString(_t.timezone_);
      return {fb::Type::Timestamp,
              fb::CreateTimestamp(_fbb, to_fb(_t.unit_), tz).Union()};
    }
    case TypeId::TIME32:
      return {fb::Type::Time,
              fb::CreateTime(_fbb, to_fb(_t.unit_), 32).Union()};
    case TypeId::TIME64:
      return {fb::Type::Time,
              fb::CreateTime(_fbb, to_fb(_t.unit_), 64).Union()};
    case TypeId::DURATION:
      return {fb::Type::Duration,
              fb::CreateDuration(_fbb, to_fb(_t.unit_)).Union()};
    case TypeId::DECIMAL128:
    case TypeId::DECIMAL256:
      return {fb::Type::Decimal,
              fb::CreateDecimal(_fbb, _t.precision_, _t.scale_,
                                _t.id() == TypeId::DECIMAL256 ? 256 : 128)
                  .Union()};
    case TypeId::LIST:
      return {fb::Type::List, fb::CreateList(_fbb).Union()};
    case TypeId::STRUCT:
      return {fb::Type::Struct_, fb::CreateStruct_(_fbb).Union()};
    default:
      throw Error("Cannot write arrays of type " + _t.to_string() +
                  " to an Arrow stream.");
  }
}

// Builds the field from the leaves up: children, type, name and metadata are finished before
// CreateField refers to them. _dict_id is used only when the field itself is dictionary-encoded.
flatbuffers::Offset<fb::Field> write_field(flatbuffers::FlatBufferBuilder& _fbb,
                                           const Field& _f, int64_t _dict_id) {
  const DataType& t = *_f.type();
  flatbuffers::Offset<fb::DictionaryEncoding> dict;
  // A dictionary field is described by the type of its values; the index type goes into the
  // DictionaryEncoding. For other fields, dict stays a null offset, which marks the field as not
  // encoded.
  const DataType* value_type = &t;
  if (t.id() == TypeId::DICTIONARY) {
    const DataType& it = *t.index_type_;
    if (!it.is_integer())
      throw Error("Dictionary index type must be an integer type.");
    // fixed_width() counts bytes and the format wants bits, so an int32 index gives 4 * 8 = 32.
    auto index =
        fb::CreateInt(_fbb, it.fixed_width() * 8, it.is_signed_integer());
    dict = fb::CreateDictionaryEncoding(_fbb, _dict_id, index, t.ordered_);
    value_type = t.value_type_.get();
  }
  std::vector<flatbuffers::Offset<fb::Field>> child_fields;
  for (const auto& c : value_type->children_) {
    if (c->type()->id() == TypeId::DICTIONARY)
      throw Error("Cannot write nested dictionaries to an Arrow stream.");
    // The id -1 is never written, since dictionary-encoded children were refused just above.
    child_fields.push_back(write_field(_fbb, *c, -1));
  }
  auto children = _fbb.CreateVector(child_fields);
  auto [type_type, type] = write_type(_fbb, *value_type);
  auto name = _fbb.CreateString(_f.name());
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>>
      meta;
  if (!_f.metadata().empty()) {
    std::vector<flatbuffers::Offset<fb::KeyValue>> kvs;
    for (const auto& [k, v] : _f.metadata()) {
      auto ko = _fbb.CreateString(k);
      auto vo = _fbb.CreateString(v);
      kvs.push_back(fb::CreateKeyValue(_fbb, ko, vo));
    }
    meta = _fbb.CreateVector(kvs);
  }
  return fb::CreateField(_fbb, name, _f.nullable(), type_type, type, dict,
                         children, meta);
}

/// Collects the nodes and body buffers of one array (a window of rows).
struct BodyWriter {
  // One entry per array, a parent before its children. A reader matches nodes and buffers to the
  // schema's fields by position alone, so add_array must visit them in schema order and add the
  // same number of buffers for a type whatever the data.
  std::vector<fb::FieldNode> nodes;
  std::vector<fb::Buffer> buffers;
  // What is sent, in order, padding included; the bytes are not owned here.
  std::vector<std::pair<const uint8_t*, int64_t>> pieces;
  std::vector<BufferPtr>
      keep;  // buffers made here (shifted bitmaps, rebased offsets)
  int64_t size = 0;

  // Records where a buffer starts and its length without padding, then pads the body so that the
  // next buffer starts at a multiple of 8. With size at 16 and 13 bytes to add, the entry is (16,
  // 13), three zero bytes follow and size becomes 32. An empty buffer still gets its entry,
  // because later ones are found by position.
  void add_piece(const uint8_t* _data, int64_t _n) {
    buffers.emplace_back(size, _n);
    if (_n > 0) pieces.emplace_back(_data, _n);
    size += _n;
    const int64_t pad = pad8(_n) - _n;
    if (pad > 0) pieces.emplace_back(kZeros, pad);
    size += pad;
  }

  // Writes a window of a bitmap so that its first row is bit 0. An offset of 16 just starts at
  // byte 2 of the source, without a copy; an offset of 3 falls inside a byte, so bit 3 must move
  // to bit 0, bit 4 to bit 1 and so on in a new buffer.
  void add_bits(const Buffer* _bits, int64_t _offset, int64_t _length) {
    const int64_t nbytes = bits::bytes_for(_length);
    if (_offset % 8 == 0) {
      add_piece(_bits->data() + _offset / 8, nbytes);
      return;
    }
    auto b = Buffer::allocate(nbytes);
    // Only the ones are set, so this depends on Buffer::allocate returning zeroed memory.
    for (int64_t i = 0; i < _length; ++i) {
      if (bits::get(_bits->data(), _offset + i))
        bits::set(b->mutable_data(), i, true);
    }
    keep.push_back(b);
    add_piece(b->data(), nbytes);
  }

  // Adds exactly one buffer entry in each case. With no nulls it has length 0, which stands for
  // "all valid" and saves sending the bitmap.
  void add_validity(const Array& _a) {
    const Buffer* v = _a.buffer(0);
    if (_a.null_count() == 0) {
      add_piece(nullptr, 0);
    } else if (v == nullptr || v->size() == 0) {
      // All null without a bitmap: write an all-zero bitmap.
      auto b = Buffer::allocate(bits::bytes_for(_a.length()));
      keep.push_back(b);
      add_piece(b->data(), b->size());
    } else {
      add_bits(v, _a.offset(), _a.length());
    }
  }

  // Adds the offsets and then the bytes of the window's values, with O the width of an offset.
  // Offsets are sent starting from 0, so those of a slice are shifted: 5, 9, 12 become 0, 4, 7,
  // and the 7 bytes from position 5 on are sent. Bytes outside the window stay out of the body.
  template <class O>
  void add_offsets_and_data(const Array& _a) {
    const int64_t n = _a.length();
    // An empty array may have no offsets to read, so off[0] isn't touched; the two empty entries
    // keep the buffer count right.
    if (n == 0) {
      add_piece(nullptr, 0);
      add_piece(nullptr, 0);
      return;
    }
    const O* off =
        reinterpret_cast<const O*>(_a.buffer(1)->data()) + _a.offset();
    const O base = off[0];
    // Offsets that already start at 0 can be sent from the array's own memory.
    if (base == 0) {
      add_piece(reinterpret_cast<const uint8_t*>(off),
                (n + 1) * static_cast<int64_t>(sizeof(O)));
    } else {
      auto b = Buffer::allocate((n + 1) * static_cast<int64_t>(sizeof(O)));
      auto* o = reinterpret_cast<O*>(b->mutable_data());
      for (int64_t i = 0; i <= n; ++i) o[i] = off[i] - base;
      keep.push_back(b);
      add_piece(b->data(), b->size());
    }
    add_piece(_a.buffer(2)->data() + base, static_cast<int64_t>(off[n] - base));
  }

  // Adds the node, then the buffers in the order the format fixes for the type (validity first),
  // then any children. Offsets and lengths come from the array, so slices are written as if they
  // were whole arrays.
  void add_array(const Array& _a) {
    nodes.emplace_back(_a.length(), _a.null_count());
    const DataType& t = *_a.type();
    switch (t.id()) {
      case TypeId::NA:
        // A null array has a node but no buffers, not even a validity entry.
        return;
      case TypeId::BOOL:
        add_validity(_a);
        // Booleans are packed as bits, so their window may need shifting, unlike the byte-wide
        // values of the default case.
        add_bits(_a.buffer(1), _a.offset(), _a.length());
        return;
      case TypeId::STRING:
      case TypeId::BINARY:
        add_validity(_a);
        add_offsets_and_data<int32_t>(_a);
        return;
      case TypeId::LARGE_STRING:
      case TypeId::LARGE_BINARY:
        add_validity(_a);
        add_offsets_and_data<int64_t>(_a);
        return;
      case TypeId::LIST: {
        add_validity(_a);
        const int64_t n = _a.length();
        const auto* off =
            n > 0 ? reinterpret_cast<const int32_t*>(_a.buffer(1)->data()) +
                        _a.offset()
                  : nullptr;
        const int32_t base = n > 0 ? off[0] : 0;
        if (n == 0) {
          add_piece(nullptr, 0);
        } else {
          auto b = Buffer::allocate((n + 1) * 4);
          auto* o = reinterpret_cast<int32_t*>(b->mutable_data());
          for (int64_t i = 0; i <= n; ++i) o[i] = off[i] - base;
          keep.push_back(b);
          add_piece(b->data(), b->size());
        }
        const int64_t end = n > 0 ? off[n] : 0;
        // Only the child rows that the window refers to are written, to agree with the shifted
        // offsets. Offsets 3, 3, 7 are sent as 0, 0, 4, with the child's four rows from row 3 on.
        // An empty list still adds an empty child, whose node and buffers the reader expects.
        add_array(*_a.children().at(0)->slice(base, end - base));
        return;
      }
      case TypeId::STRUCT: {
        add_validity(_a);
        // A struct's own offset isn't applied to its children, so each child is cut to the
        // parent's window here.
        for (const auto& c : _a.children())
          add_array(*c->slice(_a.offset(), _a.length()));
        return;
      }
      case TypeId::DICTIONARY: {
        add_validity(_a);
        // Only the indices belong in this body; write_batch sends the values in a dictionary
        // message of their own.
        const int64_t w = t.index_type_->fixed_width();
        add_piece(_a.buffer(1)->data() + _a.offset() * w, _a.length() * w);
        return;
      }
      default: {
        const int64_t w = t.fixed_width();
        if (w <= 0)
          throw Error("Cannot write arrays of type " + t.to_string() +
                      " to an Arrow stream.");
        add_validity(_a);
        add_piece(_a.buffer(1)->data() + _a.offset() * w, _a.length() * w);
        return;
      }
    }
  }
};

// Copies the lists out of _body, so it must run after the last add_array. Dictionary messages use
// the same header, wrapped in a DictionaryBatch.
flatbuffers::Offset<fb::RecordBatch> write_record_batch_header(
    flatbuffers::FlatBufferBuilder& _fbb, int64_t _length,
    const BodyWriter& _body) {
  auto nodes = _fbb.CreateVectorOfStructs(_body.nodes);
  auto buffers = _fbb.CreateVectorOfStructs(_body.buffers);
  return fb::CreateRecordBatch(_fbb, _length, nodes, buffers);
}

}  // namespace

// Refuses top-level dictionaries of dictionaries, or without a value type, before anything is
// sent. _out is not owned and must outlive the writer.
StreamWriter::StreamWriter(OutputStream* _out, SchemaPtr _schema)
    : out_(_out), schema_(std::move(_schema)) {
  for (const auto& f : schema_->fields()) {
    const DataType& t = *f->type();
    if (t.id() == TypeId::DICTIONARY) {
      if (!t.value_type_ || t.value_type_->id() == TypeId::DICTIONARY) {
        throw Error("Cannot write nested dictionaries to an Arrow stream.");
      }
    }
  }
}

void StreamWriter::write_message(
    const uint8_t* _meta, int64_t _meta_size,
    const std::vector<std::pair<const uint8_t*, int64_t>>& _body,
    int64_t _body_size) {
  // The padding makes the 8-byte prefix and the metadata together a multiple of 8, so the body
  // starts aligned. For 100 bytes of metadata, 108 rounds up to 112 and padded is 104: that is the
  // length sent, and four zero bytes follow the metadata.
  const int64_t padded = pad8(8 + _meta_size) - 8;
  const uint32_t cont = kContinuation;
  const int32_t len = static_cast<int32_t>(padded);
  uint8_t prefix[8];
  std::memcpy(prefix, &cont, 4);
  std::memcpy(prefix + 4, &len, 4);
  out_->write(prefix, 8);
  out_->write(_meta, _meta_size);
  if (padded > _meta_size) out_->write(kZeros, padded - _meta_size);
  int64_t written = 0;
  for (const auto& [p, n] : _body) {
    out_->write(p, n);
    written += n;
  }
  (void)_body_size;
  (void)written;
  out_->flush();
}

void StreamWriter::write_schema_once() {
  if (schema_written_) return;
  flatbuffers::FlatBufferBuilder fbb(1024);
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  for (size_t i = 0; i < schema_->fields().size(); ++i) {
    // The column's position serves as its dictionary id; write_batch uses the same number, and the
    // two must agree for a reader to find the dictionary.
    fields.push_back(
        write_field(fbb, *schema_->fields()[i], static_cast<int64_t>(i)));
  }
  auto fv = fbb.CreateVector(fields);
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>>
      meta;
  if (!schema_->metadata().empty()) {
    std::vector<flatbuffers::Offset<fb::KeyValue>> kvs;
    for (const auto& [k, v] : schema_->metadata()) {
      auto ko = fbb.CreateString(k);
      auto vo = fbb.CreateString(v);
      kvs.push_back(fb::CreateKeyValue(fbb, ko, vo));
    }
    meta = fbb.CreateVector(kvs);
  }
  auto schema = fb::CreateSchema(fbb, fb::Endianness::Little, fv, meta);
  auto msg = fb::CreateMessage(fbb, fb::MetadataVersion::V5,
                               fb::MessageHeader::Schema, schema.Union(), 0);
  fbb.Finish(msg);
  write_message(fbb.GetBufferPointer(), fbb.GetSize(), {}, 0);
  // Set only after the message went out, so if the stream throws, a later call tries again.
  schema_written_ = true;
}

void StreamWriter::write_batch(const RecordBatch& _batch) {
  if (closed_) throw Error("The stream writer is closed.");
  if (_batch.columns().size() != schema_->fields().size()) {
    throw Error("Record batch does not match the schema of the stream.");
  }
  write_schema_once();

  // Dictionaries first: a new or changed dictionary is sent as a replacement.
  for (size_t i = 0; i < _batch.columns().size(); ++i) {
    const Array& col = *_batch.columns()[i];
    if (col.type()->id() != TypeId::DICTIONARY) continue;
    const Array* dict = col.dictionary().get();
    if (!dict) throw Error("Dictionary-encoded array without dictionary.");
    const auto id = static_cast<int64_t>(i);
    auto it = written_dictionaries_.find(id);
    if (it != written_dictionaries_.end() && it->second == dict) continue;
    BodyWriter body;
    body.add_array(*dict);
    flatbuffers::FlatBufferBuilder fbb(1024);
    auto rb = write_record_batch_header(fbb, dict->length(), body);
    // The last argument says that this is not a delta: the reader replaces what it holds for the
    // id instead of appending to it.
    auto db = fb::CreateDictionaryBatch(fbb, id, rb, false);
    auto msg = fb::CreateMessage(fbb, fb::MetadataVersion::V5,
                                 fb::MessageHeader::DictionaryBatch, db.Union(),
                                 body.size);
    fbb.Finish(msg);
    // Sent within the loop, while body still owns the buffers its pieces point to.
    write_message(fbb.GetBufferPointer(), fbb.GetSize(), body.pieces,
                  body.size);
    written_dictionaries_[id] = dict;
  }

  BodyWriter body;
  for (const auto& c : _batch.columns()) {
    if (c->length() != _batch.num_rows())
      throw Error("Column length differs from the batch length.");
    body.add_array(*c);
  }
  flatbuffers::FlatBufferBuilder fbb(1024);
  auto rb = write_record_batch_header(fbb, _batch.num_rows(), body);
  auto msg =
      fb::CreateMessage(fbb, fb::MetadataVersion::V5,
                        fb::MessageHeader::RecordBatch, rb.Union(), body.size);
  fbb.Finish(msg);
  write_message(fbb.GetBufferPointer(), fbb.GetSize(), body.pieces, body.size);
}

// Cuts the table at each row where some column starts a new chunk, so a batch never spans two
// chunks of a column and no chunks need joining. Chunks of 3 and 5 rows beside chunks of 4 and 4
// give the cuts 3, 4, 8 and so batches of 3, 1 and 4 rows.
void StreamWriter::write_table(const Table& _table) {
  write_schema_once();
  const int ncols = _table.num_columns();
  if (ncols == 0) return;
  // All chunk boundaries of all columns.
  std::set<int64_t> cuts;
  for (const auto& col : _table.columns()) {
    int64_t pos = 0;
    for (const auto& ch : col->chunks()) {
      pos += ch->length();
      cuts.insert(pos);
    }
    // Checked for all columns before the first batch is sent; the search for chunks below relies
    // on each column reaching the last row.
    if (col->length() != _table.num_rows())
      throw Error("Column length differs from the table's row count.");
  }
  // For each column, the current chunk and the table row at which it starts. Both only move
  // forward, as start does, so the chunks are walked once.
  std::vector<size_t> chunk_i(static_cast<size_t>(ncols), 0);
  std::vector<int64_t> chunk_start(static_cast<size_t>(ncols), 0);
  int64_t start = 0;
  for (const int64_t end : cuts) {
    // Skips a cut at row 0, which comes from empty chunks at the front of a column.
    if (end <= start) continue;
    std::vector<ArrayPtr> cols;
    for (int c = 0; c < ncols; ++c) {
      const auto& chunks = _table.column(c)->chunks();
      auto& ci = chunk_i[static_cast<size_t>(c)];
      auto& cs = chunk_start[static_cast<size_t>(c)];
      // Passes over chunks that end at or before start. The <= matters: a chunk ending exactly at
      // start has no rows left to give, and empty chunks are passed over too.
      while (ci < chunks.size() && cs + chunks[ci]->length() <= start) {
        cs += chunks[ci]->length();
        ++ci;
      }
      const auto& ch = chunks.at(ci);
      if (start - cs == 0 && end - start == ch->length()) {
        cols.push_back(ch);
      } else {
        // In the example above, the batch of rows 3 to 4 takes slice(3, 1) of the second column's
        // first chunk; BodyWriter handles the offset this leaves.
        cols.push_back(ch->slice(start - cs, end - start));
      }
    }
    write_batch(RecordBatch(_table.schema(), end - start, std::move(cols)));
    start = end;
  }
}

// Must be called by the user, as the class has no destructor that does it. Calling it again does
// nothing, and write_batch throws from then on.
void StreamWriter::close() {
  if (closed_) return;
  write_schema_once();
  // A continuation marker with a metadata length of 0 is the end-of-stream marker.
  const uint32_t eos[2] = {kContinuation, 0};
  out_->write(eos, 8);
  out_->flush();
  closed_ = true;
}

std::string write_table_to_string(const Table& _table) {
  BufferOutputStream out;
  StreamWriter w(&out, _table.schema());
  w.write_table(_table);
  // Must come before the bytes are taken, or the string would lack the end marker and, for a table
  // without rows or columns, still hold just the schema.
  w.close();
  return out.bytes();
}

}  // namespace columnar::ipc
