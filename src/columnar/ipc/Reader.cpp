// Reads the Arrow IPC streaming format into record batches and tables, within
// limits of what a stream may make it allocate.

#include "columnar/ipc/Reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "columnar/ipc/fbs/Message_generated.h"

namespace columnar::ipc {

namespace fb = org::apache::arrow::flatbuf;

namespace {

// Turns a byte stream of Arrow messages into a schema, then into record batches, throwing Error as
// soon as something does not fit. The StreamReader constructor consumes the schema message and
// records the value type of each dictionary id; next() then pulls messages, storing dictionary
// batches until a record batch arrives. Both kinds of batch pass through a BatchLoader, which
// walks the type tree and consumes the flat node and buffer lists in step with it. The dictionary
// map is shared state, so a dictionary has to be read before the first batch that uses it. Sizes
// claimed by the stream are checked against ReadLimits or against the body before they are relied
// on.
constexpr uint32_t kContinuation = 0xFFFFFFFFu;

// Being noreturn lets the functions below end in fail() without a return value, and lets switch
// cases end in it without falling through to the next case.
[[noreturn]] void fail(const std::string& _msg) { throw Error(_msg); }

// The switch has no default because the value comes straight from the stream and may match no
// enumerator; such a value drops out of the switch and reaches the fail() below.
TimeUnit from_fb(fb::TimeUnit _u) {
  switch (_u) {
    case fb::TimeUnit::SECOND:
      return TimeUnit::SECOND;
    case fb::TimeUnit::MILLISECOND:
      return TimeUnit::MILLI;
    case fb::TimeUnit::MICROSECOND:
      return TimeUnit::MICRO;
    case fb::TimeUnit::NANOSECOND:
      return TimeUnit::NANO;
  }
  fail("Invalid time unit in stream.");
}

// Serves both plain integer columns and dictionary indices, so the same four widths are accepted
// for each. A width of 24, for instance, throws.
TypePtr int_type(int _bits, bool _signed) {
  switch (_bits) {
    case 8:
      return _signed ? int8() : uint8();
    case 16:
      return _signed ? int16() : uint16();
    case 32:
      return _signed ? int32() : uint32();
    case 64:
      return _signed ? int64() : uint64();
    default:
      fail("Invalid integer bit width " + std::to_string(_bits) +
           " in stream.");
  }
}

FieldPtr read_field(const fb::Field* _f, int _depth, int _max_depth,
                    std::map<int64_t, TypePtr>* _dicts);

// Children are read one level deeper than _f, which is what makes the depth check in read_field()
// end the recursion. A field without a child vector gives an empty result, so callers that need a
// fixed count check it first with nchildren.
std::vector<FieldPtr> read_children(const fb::Field* _f, int _depth,
                                    int _max_depth,
                                    std::map<int64_t, TypePtr>* _dicts) {
  std::vector<FieldPtr> out;
  if (_f->children()) {
    for (const auto* c : *_f->children()) {
      if (!c) fail("Null child field in stream.");
      out.push_back(read_field(c, _depth + 1, _max_depth, _dicts));
    }
  }
  return out;
}

// Maps the field's type to a DataType, recursing through read_children() for nested types. For a
// dictionary-encoded field this yields the type of the values; read_field() wraps it afterwards.
TypePtr read_type(const fb::Field* _f, int _depth, int _max_depth,
                  std::map<int64_t, TypePtr>* _dicts) {
  // The type tag and its parameter table are stored separately in the flatbuffer, so a tag can be
  // present while type_as_...() returns null. Each case that reads parameters calls this before
  // its first dereference.
  auto need = [](const void* _p) {
    if (!_p) fail("Field type is missing its parameters in stream.");
  };
  // BatchLoader::load() later takes child 0 of lists without a count check of its own, so the
  // number of children is settled here, while the schema is read.
  auto nchildren = [&](size_t _n) {
    if (!_f->children() || _f->children()->size() != _n)
      fail("Nested field with a wrong number of children in stream.");
  };
  switch (_f->type_type()) {
    case fb::Type::NONE:
      fail("Field without type in stream.");
    case fb::Type::Null:
      return null();
    case fb::Type::Bool:
      return boolean();
    case fb::Type::Int: {
      const auto* t = _f->type_as_Int();
      need(t);
      return int_type(t->bitWidth(), t->is_signed());
    }
    case fb::Type::FloatingPoint: {
      const auto* t = _f->type_as_FloatingPoint();
      need(t);
      switch (t->precision()) {
        case fb::Precision::HALF:
          return float16();
        case fb::Precision::SINGLE:
          return float32();
        case fb::Precision::DOUBLE:
          return float64();
      }
      fail("Invalid floating point precision in stream.");
    }
    case fb::Type::Utf8:
      return utf8();
    case fb::Type::LargeUtf8:
      return large_utf8();
    case fb::Type::Binary:
      return binary();
    case fb::Type::LargeBinary:
      return large_binary();
    case fb::Type::FixedSizeBinary: {
      const auto* t = _f->type_as_FixedSizeBinary();
      need(t);
      if (t->byteWidth() < 0) fail("Negative byte width in stream.");
      return fixed_size_binary(t->byteWidth());
    }
    case fb::Type::Decimal: {
      const auto* t = _f->type_as_Decimal();
      need(t);
      if (t->bitWidth() != 128 && t->bitWidth() != 256)
        fail("Invalid decimal bit width in stream.");
      return decimal(t->precision(), t->scale(), t->bitWidth());
    }
    case fb::Type::Date: {
      const auto* t = _f->type_as_Date();
      need(t);
      return t->unit() == fb::DateUnit::DAY ? date32() : date64();
    }
    case fb::Type::Time: {
      const auto* t = _f->type_as_Time();
      need(t);
      const TimeUnit u = from_fb(t->unit());
      // Width and unit have to agree: 32 bits go with seconds or milliseconds, 64 bits with
      // microseconds or nanoseconds. A 32-bit time in microseconds matches neither test and ends
      // in fail().
      if (t->bitWidth() == 32 &&
          (u == TimeUnit::SECOND || u == TimeUnit::MILLI))
        return time32(u);
      if (t->bitWidth() == 64 && (u == TimeUnit::MICRO || u == TimeUnit::NANO))
        return time64(u);
      fail("Invalid time type in stream.");
    }
    case fb::Type::Timestamp: {
      const auto* t = _f->type_as_Timestamp();
      need(t);
      return timestamp(from_fb(t->unit()),
                       t->timezone() ? t->timezone()->str() : "");
    }
    case fb::Type::Duration: {
      const auto* t = _f->type_as_Duration();
      need(t);
      return duration(from_fb(t->unit()));
    }
    case fb::Type::Interval: {
      const auto* t = _f->type_as_Interval();
      need(t);
      switch (t->unit()) {
        case fb::IntervalUnit::YEAR_MONTH:
          return std::make_shared<DataType>(TypeId::INTERVAL_MONTHS);
        case fb::IntervalUnit::DAY_TIME:
          return std::make_shared<DataType>(TypeId::INTERVAL_DAY_TIME);
        case fb::IntervalUnit::MONTH_DAY_NANO:
          return std::make_shared<DataType>(TypeId::INTERVAL_MONTH_DAY_NANO);
      }
      fail("Invalid interval unit in stream.");
    }
    case fb::Type::List:
    case fb::Type::LargeList:
    case fb::Type::Map: {
      // The three types share one layout, offsets plus a single child, so they differ only in the
      // id chosen below. For a map, that child is the field holding the entries.
      nchildren(1);
      auto t = std::make_shared<DataType>(
          _f->type_type() == fb::Type::List        ? TypeId::LIST
          : _f->type_type() == fb::Type::LargeList ? TypeId::LARGE_LIST
                                                   : TypeId::MAP);
      t->children_ = read_children(_f, _depth, _max_depth, _dicts);
      return t;
    }
    case fb::Type::FixedSizeList: {
      const auto* p = _f->type_as_FixedSizeList();
      need(p);
      nchildren(1);
      if (p->listSize() < 0) fail("Negative list size in stream.");
      auto t = std::make_shared<DataType>(TypeId::FIXED_SIZE_LIST);
      t->list_size_ = p->listSize();
      t->children_ = read_children(_f, _depth, _max_depth, _dicts);
      return t;
    }
    case fb::Type::Struct_: {
      auto t = std::make_shared<DataType>(TypeId::STRUCT);
      t->children_ = read_children(_f, _depth, _max_depth, _dicts);
      return t;
    }
    case fb::Type::Union: {
      const auto* p = _f->type_as_Union();
      need(p);
      auto t = std::make_shared<DataType>(p->mode() == fb::UnionMode::Dense
                                              ? TypeId::DENSE_UNION
                                              : TypeId::SPARSE_UNION);
      t->children_ = read_children(_f, _depth, _max_depth, _dicts);
      return t;
    }
    case fb::Type::RunEndEncoded: {
      nchildren(2);
      auto t = std::make_shared<DataType>(TypeId::RUN_END_ENCODED);
      t->children_ = read_children(_f, _depth, _max_depth, _dicts);
      return t;
    }
    default:
      fail("Unsupported Arrow type in stream: " +
           std::string(fb::EnumNameType(_f->type_type())) + ".");
  }
}

FieldPtr read_field(const fb::Field* _f, int _depth, int _max_depth,
                    std::map<int64_t, TypePtr>* _dicts) {
  // Top-level fields have depth 0 and the limit itself is allowed, so a _max_depth of 2 accepts
  // three levels. The check comes before read_type(), which would otherwise recurse as far as the
  // stream dictates.
  if (_depth > _max_depth) fail("Fields nested too deeply in stream.");
  TypePtr type = read_type(_f, _depth, _max_depth, _dicts);
  // In the stream, a dictionary-encoded field carries the type of its values, with the encoding
  // described on the side. The type read above therefore becomes value_type_, and a new DICTIONARY
  // type takes its place as the field's type.
  if (const auto* d = _f->dictionary()) {
    // The index type is optional in the format, and signed 32-bit integers are the default when it
    // is absent.
    TypePtr index = d->indexType() ? int_type(d->indexType()->bitWidth(),
                                              d->indexType()->is_signed())
                                   : int32();
    auto t = std::make_shared<DataType>(TypeId::DICTIONARY);
    t->index_type_ = index;
    t->value_type_ = type;
    t->ordered_ = d->isOrdered();
    t->dictionary_id_ = d->id();
    // The map is keyed by id and holds the value type, not the DICTIONARY type, since
    // read_dictionary() decodes a dictionary batch as a plain array of values. A second field with
    // the same id would overwrite that entry, so sharing an id is refused.
    if (_dicts->count(d->id()) > 0)
      fail("Dictionary id " + std::to_string(d->id()) +
           " used twice in stream.");
    (*_dicts)[d->id()] = type;
    type = t;
  }
  KeyValues meta;
  if (_f->custom_metadata()) {
    for (const auto* kv : *_f->custom_metadata()) {
      // An entry without a key is dropped, while one without a value is kept with an empty string.
      if (kv && kv->key())
        meta.emplace_back(kv->key()->str(),
                          kv->value() ? kv->value()->str() : "");
    }
  }
  return std::make_shared<const Field>(_f->name() ? _f->name()->str() : "",
                                       type, _f->nullable(), meta);
}

/// Loads the arrays of one record batch from its body.
class BatchLoader {
 public:
  // Keeps _rb and _dicts as plain pointers. _rb points into the metadata of the message, so the
  // Message must outlive the loader; the body is held through its shared pointer instead.
  BatchLoader(const fb::RecordBatch* _rb, BufferPtr _body,
              fb::MetadataVersion _version,
              const std::map<int64_t, ArrayPtr>* _dicts, int _max_depth)
      : rb_(_rb),
        body_(std::move(_body)),
        version_(_version),
        dicts_(_dicts),
        max_depth_(_max_depth) {
    if (!rb_->nodes()) fail("Record batch without field nodes.");
    if (!rb_->buffers()) fail("Record batch without buffers.");
    // next_buffer() hands out body bytes exactly as they were sent, so a compressed body would be
    // taken for raw values.
    if (rb_->compression())
      fail("Compressed record batch bodies are not supported.");
    if (rb_->length() < 0) fail("Negative record batch length.");
    // Columns without data (the null type) could claim any length: bound the
    // rows by what the body could describe.
    if (rb_->length() >
        std::max<int64_t>(body_->size() * 8, int64_t(1) << 24)) {
      fail("Record batch length " + std::to_string(rb_->length()) +
           " exceeds what its body can hold.");
    }
  }

  // Builds the array for one type and, recursively, its children. Nodes and buffers are flat lists
  // in depth-first order, so each call takes its own node, then its own buffers, then loads its
  // children. For list<int32>, the list uses node 0 and buffers 0 and 1, and the int32 child uses
  // node 1 and buffers 2 and 3. Changing that order would assign buffers to the wrong arrays.
  // Columns must be loaded in schema order for the same reason.
  ArrayPtr load(const TypePtr& _type_ptr, int _depth) {
    const DataType& _type = *_type_ptr;
    if (_depth > max_depth_) fail("Arrays nested too deeply in stream.");
    if (node_i_ >= rb_->nodes()->size())
      fail("Record batch has fewer field nodes than its schema needs.");
    // Struct vectors need not be aligned in a hostile message: copy out.
    fb::FieldNode node_copy;
    std::memcpy(&node_copy,
                rb_->nodes()->Data() + sizeof(fb::FieldNode) * node_i_++,
                sizeof(fb::FieldNode));
    const int64_t length = node_copy.length();
    const int64_t nulls = node_copy.null_count();
    if (length < 0 || nulls < 0 || nulls > length)
      fail("Invalid field node in record batch.");
    // Child lengths are independent of the batch length, so each node is bounded again. The limit
    // is one value per bit of body, but at least 16777216: a 1 MiB body gives 8388608 bits and so
    // falls back to the minimum, while a 4 MiB body allows 33554432 values.
    if (length > std::max<int64_t>(body_->size() * 8, int64_t(1) << 24)) {
      fail("Field node length " + std::to_string(length) +
           " exceeds what the body can hold.");
    }

    const TypePtr& type = _type_ptr;
    std::vector<BufferPtr> buffers;
    std::vector<ArrayPtr> children;
    ArrayPtr dictionary;
    auto take = [&](size_t _n) {
      for (size_t i = 0; i < _n; ++i) buffers.push_back(next_buffer());
    };
    switch (_type.id()) {
      case TypeId::NA:
        break;
      case TypeId::STRING:
      case TypeId::LARGE_STRING:
      case TypeId::BINARY:
      case TypeId::LARGE_BINARY:
        // These are validity, offsets and data. Lists take only the first two, because their data
        // is the child array.
        take(3);
        break;
      case TypeId::LIST:
      case TypeId::LARGE_LIST:
      case TypeId::MAP:
        take(2);
        children.push_back(load(_type.children_.at(0)->type(), _depth + 1));
        break;
      case TypeId::FIXED_SIZE_LIST:
        take(1);
        children.push_back(load(_type.children_.at(0)->type(), _depth + 1));
        break;
      case TypeId::STRUCT:
        take(1);
        for (const auto& c : _type.children_)
          children.push_back(load(c->type(), _depth + 1));
        break;
      case TypeId::SPARSE_UNION:
        // Before V5, unions carried a validity buffer ahead of their type ids, so older messages
        // hold one buffer more. Taking the wrong number would shift every later buffer of the
        // batch.
        take(version_ < fb::MetadataVersion::V5 ? 2 : 1);
        for (const auto& c : _type.children_)
          children.push_back(load(c->type(), _depth + 1));
        break;
      case TypeId::DENSE_UNION:
        take(version_ < fb::MetadataVersion::V5 ? 3 : 2);
        for (const auto& c : _type.children_)
          children.push_back(load(c->type(), _depth + 1));
        break;
      case TypeId::RUN_END_ENCODED:
        // A run-end encoded array has a node but no buffers of its own; everything is in its two
        // children, the run ends and the values.
        for (const auto& c : _type.children_)
          children.push_back(load(c->type(), _depth + 1));
        break;
      case TypeId::DICTIONARY: {
        // Only the validity and the indices belong to this batch. The values come from the
        // dictionary map as it stands now, and the array keeps that pointer, so batches loaded
        // earlier keep their dictionary when a later message replaces the map entry.
        take(2);
        auto it = dicts_->find(_type.dictionary_id_);
        if (it == dicts_->end()) {
          fail("Record batch refers to dictionary " +
               std::to_string(_type.dictionary_id_) +
               ", which the stream has not sent.");
        }
        dictionary = it->second;
        break;
      }
      default:
        take(2);
        break;
    }
    return std::make_shared<const Array>(
        type, length, nulls, std::move(buffers), std::move(children),
        std::move(dictionary));
  }

  void finish() const {
    // Trailing nodes or buffers are tolerated, as other readers do.
  }

 private:
  // Consumes one entry of the buffer list, even when it is empty, so that the position stays in
  // step with the type walk in load().
  BufferPtr next_buffer() {
    if (buf_i_ >= rb_->buffers()->size())
      fail("Record batch has fewer buffers than its schema needs.");
    fb::Buffer copy;
    std::memcpy(&copy, rb_->buffers()->Data() + sizeof(fb::Buffer) * buf_i_++,
                sizeof(fb::Buffer));
    const int64_t off = copy.offset();
    const int64_t len = copy.length();
    const int64_t size = body_->size();
    // Comparing len with size - off avoids the sum off + len, which could overflow for huge
    // values. With a size of 100 and an offset of 96, a length of 8 fails because only 4 bytes
    // remain.
    if (off < 0 || len < 0 || off > size || len > size - off) {
      fail("Buffer out of the bounds of the message body.");
    }
    if (len == 0) return std::make_shared<Buffer>();
    // Typed access to the values needs aligned memory, so a buffer at offset 12 is copied, whereas
    // one at offset 16 becomes a view into the body without copying.
    if (off % 8 != 0) return Buffer::copy(body_->data() + off, len);
    return Buffer::view(body_->data() + off, len, body_);
  }

  const fb::RecordBatch* rb_;
  BufferPtr body_;
  fb::MetadataVersion version_;
  const std::map<int64_t, ArrayPtr>* dicts_;
  int max_depth_;
  // Positions of the next unread node and buffer. They only move forward, so a loader can walk its
  // batch once.
  flatbuffers::uoffset_t node_i_ = 0;
  flatbuffers::uoffset_t buf_i_ = 0;
};

/// Reads _n bytes into a buffer that grows with the bytes that arrive.
BufferPtr read_growing(InputStream* _in, int64_t _n) {
  auto b = std::make_shared<Buffer>();
  int64_t got = 0;
  // Up to 16 MiB at once (a batch of 100000 rows of a few columns); beyond
  // that the buffer doubles as the bytes arrive.
  const int64_t first = std::min<int64_t>(_n, 16 << 20);
  b->reserve_exact(first);
  while (got < _n) {
    const int64_t step =
        std::min<int64_t>(_n - got, std::max<int64_t>(got, 16 << 20));
    b->resize(got + step);
    _in->read_exact(b->mutable_data() + got, step);
    got += step;
  }
  return b;
}

// Appends the delta _b to _a in newly allocated buffers. Neither input is changed, as arrays
// loaded earlier may still share _a. Indices into _a stay valid because its values keep their
// positions and those of _b follow.
ArrayPtr concat_dictionary(const ArrayPtr& _a, const ArrayPtr& _b) {
  const DataType& t = *_a->type();
  const int64_t n = _a->length() + _b->length();
  // Bits are copied one at a time through is_null(), since _b starts at bit _a->length(), which
  // need not fall on a byte boundary, and either array may have an offset.
  auto validity_of = [&](const Array& _x, uint8_t* _bits, int64_t _at) {
    for (int64_t i = 0; i < _x.length(); ++i)
      bits::set(_bits, _at + i, !_x.is_null(i));
  };
  auto validity = Buffer::allocate(bits::bytes_for(n));
  validity_of(*_a, validity->mutable_data(), 0);
  validity_of(*_b, validity->mutable_data(), _a->length());
  const int64_t nulls = _a->null_count() + _b->null_count();
  if (t.id() == TypeId::STRING || t.id() == TypeId::BINARY) {
    auto offsets = Buffer::allocate((n + 1) * 4);
    auto* o = reinterpret_cast<int32_t*>(offsets->mutable_data());
    std::string data;
    int64_t k = 0;
    for (const auto* x : {_a.get(), _b.get()}) {
      for (int64_t i = 0; i < x->length(); ++i) {
        const auto v = x->binary_value(i);
        data.append(v.data(), v.size());
        // Offsets are 32-bit, so the size is checked after each value and before the cast below,
        // which would otherwise wrap.
        if (data.size() >
            static_cast<size_t>(std::numeric_limits<int32_t>::max()))
          fail("Dictionary too large.");
        // Each entry is the end of a value in the joined data. Joining "ab", "c" with "def" stores
        // 2, 3 and 6 at positions 1 to 3.
        o[++k] = static_cast<int32_t>(data.size());
      }
    }
    return std::make_shared<const Array>(
        _a->type(), n, nulls,
        std::vector<BufferPtr>{
            validity, offsets,
            Buffer::copy(data.data(), static_cast<int64_t>(data.size()))});
  }
  const int32_t w = t.fixed_width();
  // Types without a whole number of bytes per value, such as bit-packed booleans, report a width
  // of 0 and cannot be joined by the byte copies below.
  if (w <= 0)
    fail("Dictionary deltas of type " + t.to_string() + " are not supported.");
  auto values = Buffer::allocate(n * w);
  std::memcpy(values->mutable_data(), _a->buffer(1)->data() + _a->offset() * w,
              static_cast<size_t>(_a->length() * w));
  std::memcpy(values->mutable_data() + _a->length() * w,
              _b->buffer(1)->data() + _b->offset() * w,
              static_cast<size_t>(_b->length() * w));
  return std::make_shared<const Array>(
      _a->type(), n, nulls, std::vector<BufferPtr>{validity, values});
}

}  // namespace

// One message as read from the stream. The message pointer refers to bytes inside metadata, so it
// is valid only as long as that buffer is kept.
struct StreamReader::Message {
  BufferPtr metadata;
  const fb::Message* message = nullptr;
  BufferPtr body;
};

// Reads the schema at once, so schema_ and dictionary_types_ are filled before next() can run. An
// input that ends before any message is an error here, whereas in next() it simply ends the
// batches.
StreamReader::StreamReader(InputStream* _in, ReadLimits _limits)
    : in_(_in), limits_(_limits) {
  Message msg;
  if (!read_message(&msg))
    fail("Expected a schema message, but the stream ended.");
  if (msg.message->header_type() != fb::MessageHeader::Schema) {
    fail("Expected a schema message, but got a message of type " +
         std::string(fb::EnumNameMessageHeader(msg.message->header_type())) +
         ".");
  }
  const fb::Schema* s = msg.message->header_as_Schema();
  if (!s) fail("Schema message without schema.");
  if (s->endianness() != fb::Endianness::Little)
    fail("Big-endian streams are not supported.");
  std::vector<FieldPtr> fields;
  if (s->fields()) {
    for (const auto* f : *s->fields()) {
      if (!f) fail("Null field in schema.");
      fields.push_back(read_field(f, 0, limits_.max_depth, &dictionary_types_));
    }
  }
  KeyValues meta;
  if (s->custom_metadata()) {
    for (const auto* kv : *s->custom_metadata()) {
      if (kv && kv->key())
        meta.emplace_back(kv->key()->str(),
                          kv->value() ? kv->value()->str() : "");
    }
  }
  schema_ = std::make_shared<const Schema>(std::move(fields), std::move(meta));
}

// Reads one message: prefix, metadata, then body. Returns false at a regular end, which is either
// no further input or a length of 0; an end in the middle of the prefix throws.
bool StreamReader::read_message(Message* _msg) {
  uint8_t word[4];
  int64_t got = 0;
  // read() may deliver fewer bytes than asked for, so the loop continues until the prefix is
  // complete or nothing more comes. Using read_exact() here would not allow a clean end to be told
  // apart from a truncated prefix.
  while (got < 4) {
    const int64_t k = in_->read(word + got, 4 - got);
    if (k <= 0) break;
    got += k;
  }
  if (got == 0) return false;  // the input ended where a message could start
  if (got < 4) fail("Stream ended inside a message prefix.");
  uint32_t first = 0;
  std::memcpy(&first, word, 4);
  int32_t length = 0;
  // The marker read as a signed length would be -1, which no message can have, so the first four
  // bytes suffice to tell the two prefix forms apart.
  if (first == kContinuation) {
    in_->read_exact(&length, 4);
  } else {
    std::memcpy(&length, word, 4);  // legacy prefix without continuation marker
  }
  if (length == 0) return false;
  if (length < 0 || length > limits_.max_metadata_size) {
    fail("Invalid message metadata length " + std::to_string(length) + ".");
  }
  _msg->metadata = read_growing(in_, length);
  // Verification has to come before GetMessage(), because the flatbuffer accessors follow offsets
  // in the data without checking them. The last two arguments cap the nesting depth and the number
  // of tables the verifier accepts.
  flatbuffers::Verifier verifier(_msg->metadata->data(),
                                 static_cast<size_t>(length), 128, 1000000);
  if (!fb::VerifyMessageBuffer(verifier))
    fail("Invalid flatbuffer in message metadata.");
  _msg->message = fb::GetMessage(_msg->metadata->data());
  if (_msg->message->version() < fb::MetadataVersion::V4) {
    fail("Old metadata version not supported: " +
         std::string(fb::EnumNameMetadataVersion(_msg->message->version())) +
         ".");
  }
  const int64_t body = _msg->message->bodyLength();
  if (body < 0 || body > limits_.max_body_size)
    fail("Invalid message body length " + std::to_string(body) + ".");
  // The body is read even for messages the caller will reject, which leaves the input at the start
  // of the next prefix.
  _msg->body = read_growing(in_, body);
  return true;
}

// Stores the dictionary under its id. A non-delta batch replaces an existing one, while a delta is
// appended to it and needs it to be there.
void StreamReader::read_dictionary(const Message& _msg) {
  const fb::DictionaryBatch* db = _msg.message->header_as_DictionaryBatch();
  if (!db || !db->data()) fail("Dictionary batch without data.");
  auto it = dictionary_types_.find(db->id());
  if (it == dictionary_types_.end())
    fail("Dictionary batch with unknown id " + std::to_string(db->id()) + ".");
  // The loader gets the dictionaries read so far, because dictionary values may themselves contain
  // dictionary-encoded children; those inner dictionaries must come first in the stream.
  BatchLoader loader(db->data(), _msg.body, _msg.message->version(),
                     &dictionaries_, limits_.max_depth);
  ArrayPtr dict = loader.load(it->second, 0);
  // Validation precedes the merge, since concat_dictionary() reads values through the delta's own
  // offsets.
  dict->validate();
  if (db->isDelta()) {
    auto old = dictionaries_.find(db->id());
    if (old == dictionaries_.end())
      fail("Dictionary delta before its dictionary.");
    dict = concat_dictionary(old->second, dict);
  }
  dictionaries_[db->id()] = dict;
}

RecordBatchPtr StreamReader::next() {
  // Once the end has been seen, later calls return null without touching the input again, so bytes
  // after the end marker stay unread.
  if (finished_) return nullptr;
  while (true) {
    Message msg;
    if (!read_message(&msg)) {
      finished_ = true;
      return nullptr;
    }
    switch (msg.message->header_type()) {
      case fb::MessageHeader::DictionaryBatch:
        read_dictionary(msg);
        continue;
      case fb::MessageHeader::RecordBatch: {
        const fb::RecordBatch* rb = msg.message->header_as_RecordBatch();
        if (!rb) fail("Record batch message without header.");
        BatchLoader loader(rb, msg.body, msg.message->version(), &dictionaries_,
                           limits_.max_depth);
        std::vector<ArrayPtr> cols;
        for (const auto& f : schema_->fields()) {
          ArrayPtr a = loader.load(f->type(), 0);
          // Each column brings its own length in its field node, so it has to be compared with the
          // row count of the batch. Lengths of nested children are not compared here.
          if (a->length() != rb->length())
            fail("Column length differs from the record batch length.");
          a->validate();
          cols.push_back(std::move(a));
        }
        return std::make_shared<const RecordBatch>(schema_, rb->length(),
                                                   std::move(cols));
      }
      case fb::MessageHeader::Schema:
        fail("A second schema message inside the stream.");
      default:
        fail(
            "Unexpected message of type " +
            std::string(fb::EnumNameMessageHeader(msg.message->header_type())) +
            " in stream.");
    }
  }
}

// Collects the batches that next() has not yet returned. The schema is passed separately, so a
// stream without batches still supplies its columns to the table.
TablePtr StreamReader::read_all() {
  std::vector<RecordBatchPtr> batches;
  while (auto b = next()) batches.push_back(std::move(b));
  return Table::from_batches(schema_, batches);
}

// The bytes are copied into the reader's own buffers as they are read, so the resulting table does
// not point into _data.
TablePtr read_table_from_buffer(const void* _data, int64_t _size) {
  BufferInputStream in(_data, _size);
  StreamReader r(&in);
  return r.read_all();
}

}  // namespace columnar::ipc
