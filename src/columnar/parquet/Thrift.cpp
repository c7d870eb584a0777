// The Thrift compact protocol, as far as Parquet metadata needs it: a writer of
// structs, lists and scalars, and a reader that parses any struct into a tree
// of values (unknown fields are kept and ignored by the caller).

#include "columnar/parquet/Thrift.hpp"

#include <cstring>

namespace columnar::parquet::thrift {

namespace {

// Bounds the recursion that the input controls, since parse_struct and parse_value call each
// other. Struct levels count double: a struct at depth 0 parses its fields at 1 and a struct among
// them at 2, so 33 nested structs pass and the next one, at 66, fails.
constexpr int kMaxDepth = 64;

// A cursor over borrowed bytes: p_ only moves forward, and each read is checked against end_
// first, so damaged input ends in an Error.
class Parser {
 public:
  Parser(const uint8_t* _data, size_t _size)
      : p_(_data), end_(_data + _size), begin_(_data) {}

  size_t consumed() const { return static_cast<size_t>(p_ - begin_); }

  // Field ids are stored as differences from the previous id, so last starts at 0 for each struct.
  // After id 3, the byte 0x26 means id 5 of type I32.
  void parse_struct(Value* _out, int _depth) {
    if (_depth > kMaxDepth) fail("nested too deeply");
    _out->type = STRUCT;
    int16_t last = 0;
    while (true) {
      const uint8_t b = byte();
      const auto t = static_cast<Type>(b & 0x0f);
      if (t == STOP) return;
      int16_t id = 0;
      const int delta = b >> 4;
      if (delta != 0) {
        id = static_cast<int16_t>(last + delta);
      } else {
        // A zero high nibble means that the id follows in full as a zigzag varint.
        id = static_cast<int16_t>(unzigzag(varint()));
      }
      last = id;
      Value v;
      parse_value(t, &v, _depth + 1, true);
      // An id that occurs twice keeps its last value.
      _out->fields[id] = std::move(v);
    }
  }

 private:
  [[noreturn]] static void fail(const char* _what) {
    throw Error(std::string("Invalid Thrift metadata: ") + _what + ".");
  }

  uint8_t byte() {
    if (p_ >= end_) fail("truncated");
    return *p_++;
  }

  // Seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Ten bytes is the
  // limit for 64 bits.
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const uint8_t b = byte();
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    fail("overlong varint");
  }

  // Maps 0, 1, 2, 3 to 0, -1, 1, -2; the sign bit becomes a mask of all zeros or all ones.
  static int64_t unzigzag(uint64_t _v) {
    return static_cast<int64_t>((_v >> 1) ^ (~(_v & 1) + 1));
  }

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  // _in_field matters to booleans alone: as a field, the type nibble already holds the value and
  // no byte follows.
  void parse_value(Type _t, Value* _v, int _depth, bool _in_field) {
    _v->type = _t;
    switch (_t) {
      case BOOL_TRUE:
      case BOOL_FALSE:
        if (!_in_field) {
          // Inside a collection a boolean is one byte of its own.
          _v->type = byte() == BOOL_TRUE ? BOOL_TRUE : BOOL_FALSE;
        }
        return;
      case BYTE:
        _v->i = static_cast<int8_t>(byte());
        return;
      case I16:
      case I32:
      case I64:
        _v->i = unzigzag(varint());
        return;
      case DOUBLE: {
        if (remaining() < 8) fail("truncated");
        std::memcpy(&_v->d, p_, 8);
        p_ += 8;
        return;
      }
      case BINARY: {
        const uint64_t n = varint();
        if (n > remaining()) fail("binary longer than the data");
        _v->s.assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
        p_ += n;
        return;
      }
      case LIST:
      case SET: {
        if (_depth > kMaxDepth) fail("nested too deeply");
        const uint8_t h = byte();
        uint64_t n = h >> 4;
        const auto et = static_cast<Type>(h & 0x0f);
        // 15 in the nibble marks a longer list whose count follows as a varint.
        if (n == 15) n = varint();
        // Every element takes at least one byte.
        if (n > remaining()) fail("list longer than the data");
        _v->list.resize(static_cast<size_t>(n));
        for (auto& e : _v->list) parse_value(et, &e, _depth + 1, false);
        return;
      }
      case MAP: {
        if (_depth > kMaxDepth) fail("nested too deeply");
        const uint64_t n = varint();
        if (n == 0) return;
        if (n > remaining()) fail("map longer than the data");
        const uint8_t kv = byte();
        // Entries are parsed just to move past them; the Value stays of type MAP without contents.
        for (uint64_t i = 0; i < n; ++i) {
          Value k;
          Value v;
          parse_value(static_cast<Type>(kv >> 4), &k, _depth + 1, false);
          parse_value(static_cast<Type>(kv & 0x0f), &v, _depth + 1, false);
        }
        return;
      }
      case STRUCT:
        parse_struct(_v, _depth + 1);
        return;
      default:
        fail("unknown field type");
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  const uint8_t* begin_;
};

}  // namespace

// Bytes after the struct are left alone; the returned count tells where they begin.
size_t read_struct(const uint8_t* _data, size_t _size, Value* _out) {
  Parser p(_data, _size);
  p.parse_struct(_out, 0);
  return p.consumed();
}

}  // namespace columnar::parquet::thrift
