// Writes Arrow tables as Parquet files: row groups, pages, dictionaries,
// statistics and compression.

#include "columnar/parquet/Writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string_view>
#include <unordered_map>

#include "columnar/parquet/Encoding.hpp"
#include "columnar/parquet/Format.hpp"
#include "columnar/parquet/Thrift.hpp"

namespace columnar::parquet {

namespace {

using thrift::Writer;

/// Where the bytes of the file go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const void* _p, size_t _n) = 0;
  int64_t position() const { return pos_; }

 protected:
  // Bytes accepted so far. Each write adds to it after its output succeeded, and the offsets
  // stored in the metadata are taken from it.
  int64_t pos_ = 0;
};

class StringSink : public Sink {
 public:
  void write(const void* _p, size_t _n) override {
    out_.append(static_cast<const char*>(_p), _n);
    pos_ += static_cast<int64_t>(_n);
  }
  std::string out_;
};

class CallbackSink : public Sink {
 public:
  explicit CallbackSink(const WriteBytes& _write) : write_(_write) {}
  void write(const void* _p, size_t _n) override {
    // Empty writes never reach the callback.
    if (_n > 0) write_(static_cast<const char*>(_p), _n);
    pos_ += static_cast<int64_t>(_n);
  }

 private:
  // A reference, so the callback has to outlive the sink.
  const WriteBytes& write_;
};

class FileSink : public Sink {
 public:
  explicit FileSink(const std::string& _path) : path_(_path) {
    f_ = std::fopen(_path.c_str(), "wb");
    if (!f_) throw IoError(std::strerror(errno));
  }
  // Closes the file when close() was not reached, as when an exception unwinds; errors are ignored
  // here because a destructor must not throw.
  ~FileSink() override {
    if (f_) std::fclose(f_);
  }
  void write(const void* _p, size_t _n) override {
    if (_n > 0 && std::fwrite(_p, 1, _n, f_) != _n) {
      throw Error("Could not write to '" + path_ +
                  "': " + std::strerror(errno));
    }
    pos_ += static_cast<int64_t>(_n);
  }
  // Must be called once writing is done: buffered data can still fail to reach the disk, and here
  // such a failure is reported. The fsync comes before the caller renames the file, so that the
  // final name is not given to data still waiting in memory.
  void close() {
    if (std::fflush(f_) != 0 || ::fsync(::fileno(f_)) != 0) {
      throw Error("Could not write to '" + path_ +
                  "': " + std::strerror(errno));
    }
    const int rc = std::fclose(f_);
    // Cleared before rc is checked, because fclose gives up the stream even when it fails and the
    // destructor would otherwise close it a second time.
    f_ = nullptr;
    if (rc != 0)
      throw Error("Could not close '" + path_ + "': " + std::strerror(errno));
  }

 private:
  std::string path_;
  FILE* f_ = nullptr;
};

/// How one Arrow column is stored.
struct Leaf {
  format::PhysicalType physical = format::BYTE_ARRAY;
  // The older annotation, written next to the logical type for readers that know nothing newer; -1
  // leaves it out.
  int32_t converted = -1;
  // Logical type: 0 none, else the union field id; with parameters.
  int16_t logical = 0;
  int32_t int_bits = 0;
  bool int_signed = true;
  int16_t ts_unit = 0;  // 1 millis, 2 micros, 3 nanos
  bool ts_utc = false;
  // Conversion of time stamps: multiply or divide (rounding) by this.
  int64_t ts_mul = 1;
  int64_t ts_div = 1;
  // A field that is not nullable and holds no nulls is written REQUIRED:
  // its pages have no definition levels.
  bool required = false;
};

// Chooses the storage of a column from its Arrow type alone; required stays false here because it
// depends on the data and is settled by the FileWriter constructor. An unsupported type throws,
// which happens before the first byte goes to the sink.
Leaf leaf_for(const Field& _f) {
  const DataType& t = *_f.type();
  Leaf l;
  // Parquet has no physical integers below 32 bits and no unsigned ones, so width and sign survive
  // only in these annotations.
  auto integer = [&](format::PhysicalType _p, int _bits, bool _signed,
                     format::ConvertedType _ct) {
    l.physical = _p;
    l.logical = format::LT_INTEGER;
    l.int_bits = _bits;
    l.int_signed = _signed;
    l.converted = _ct;
  };
  switch (t.id()) {
    case TypeId::BOOL:
      l.physical = format::BOOLEAN;
      break;
    case TypeId::INT8:
      integer(format::INT32, 8, true, format::CT_INT_8);
      break;
    case TypeId::INT16:
      integer(format::INT32, 16, true, format::CT_INT_16);
      break;
    case TypeId::INT32:
      l.physical = format::INT32;
      break;
    case TypeId::INT64:
      l.physical = format::INT64;
      break;
    case TypeId::UINT8:
      integer(format::INT32, 8, false, format::CT_UINT_8);
      break;
    case TypeId::UINT16:
      integer(format::INT32, 16, false, format::CT_UINT_16);
      break;
    case TypeId::UINT32:
      integer(format::INT32, 32, false, format::CT_UINT_32);
      break;
    case TypeId::UINT64:
      integer(format::INT64, 64, false, format::CT_UINT_64);
      break;
    case TypeId::FLOAT:
      l.physical = format::FLOAT;
      break;
    case TypeId::DOUBLE:
      l.physical = format::DOUBLE;
      break;
    case TypeId::STRING:
    case TypeId::LARGE_STRING:
      l.physical = format::BYTE_ARRAY;
      l.converted = format::CT_UTF8;
      l.logical = format::LT_STRING;
      break;
    case TypeId::BINARY:
    case TypeId::LARGE_BINARY:
      l.physical = format::BYTE_ARRAY;
      break;
    case TypeId::DATE32:
      l.physical = format::INT32;
      l.converted = format::CT_DATE;
      l.logical = format::LT_DATE;
      break;
    case TypeId::TIMESTAMP:
      l.physical = format::INT64;
      l.logical = format::LT_TIMESTAMP;
      l.ts_utc = !t.timezone_.empty();
      switch (t.unit_) {
        case TimeUnit::SECOND:
          // Parquet has no unit of seconds, so they are stored as milliseconds: 5 becomes 5000.
          l.ts_unit = 1;
          l.ts_mul = 1000;
          break;
        case TimeUnit::MILLI:
          l.ts_unit = 1;
          break;
        case TimeUnit::MICRO:
          l.ts_unit = 2;
          break;
        case TimeUnit::NANO:
          // Nanoseconds are stored as microseconds, so collect rounds away the last three digits.
          l.ts_unit = 2;
          l.ts_div = 1000;
          break;
      }
      // The older time stamp annotations imply UTC, so a column without a time zone gets the
      // logical type alone.
      if (l.ts_utc)
        l.converted = l.ts_unit == 1 ? format::CT_TIMESTAMP_MILLIS
                                     : format::CT_TIMESTAMP_MICROS;
      break;
    case TypeId::DICTIONARY:
      // Only dictionaries of strings are written, as ordinary string columns; those of other value
      // types fall through to the error.
      if (t.value_type_ && (t.value_type_->id() == TypeId::STRING ||
                            t.value_type_->id() == TypeId::LARGE_STRING)) {
        l.physical = format::BYTE_ARRAY;
        l.converted = format::CT_UTF8;
        l.logical = format::LT_STRING;
        break;
      }
      [[fallthrough]];
    default:
      throw Error("Cannot write column '" + _f.name() + "' of type " +
                  t.to_string() + " to Parquet.");
  }
  return l;
}

/// Rounds _v / _d to the nearest integer, halves away from zero.
int64_t div_round(int64_t _v, int64_t _d) {
  int64_t q = _v / _d;
  const int64_t r = _v % _d;
  if (2 * (r < 0 ? -r : r) >= _d) q += (_v < 0 ? -1 : 1);
  return q;
}

/// The non-null values of one column chunk, in their physical form.
struct Values {
  // One entry per row, while the value vectors skip nulls. Rows and values therefore need separate
  // positions: with defs 1, 0, 1 the third row is value 1. A column fills just the one vector that
  // matches its physical type.
  std::vector<uint8_t> defs;  // 1 = present
  std::vector<int32_t> i32;
  std::vector<int64_t> i64;
  std::vector<float> f32;
  std::vector<double> f64;
  std::vector<uint8_t> bools;
  // Views, not copies: the characters belong to the arrays, which must stay alive until the pages
  // are built.
  std::vector<std::string_view> bytes;
  int64_t nulls = 0;

  size_t count() const {
    return i32.size() + i64.size() + f32.size() + f64.size() + bools.size() +
           bytes.size();
  }
};

// Appends to _v, so several Arrow chunks can be gathered into one column chunk by repeated calls.
void collect(const Array& _a, const Leaf& _l, Values* _v) {
  const TypeId id = _a.type()->id();
  for (int64_t i = 0; i < _a.length(); ++i) {
    if (_a.is_null(i)) {
      _v->defs.push_back(0);
      ++_v->nulls;
      continue;
    }
    _v->defs.push_back(1);
    switch (id) {
      case TypeId::BOOL:
        _v->bools.push_back(_a.bool_value(i));
        break;
      case TypeId::INT8:
        _v->i32.push_back(_a.values<int8_t>()[i]);
        break;
      case TypeId::INT16:
        _v->i32.push_back(_a.values<int16_t>()[i]);
        break;
      case TypeId::INT32:
      case TypeId::DATE32:
        _v->i32.push_back(_a.values<int32_t>()[i]);
        break;
      case TypeId::UINT8:
        _v->i32.push_back(_a.values<uint8_t>()[i]);
        break;
      case TypeId::UINT16:
        _v->i32.push_back(_a.values<uint16_t>()[i]);
        break;
      case TypeId::UINT32:
        // Keeps the bit pattern: 4294967295 is stored as -1, and the unsigned annotation from
        // leaf_for tells readers how to take it.
        _v->i32.push_back(static_cast<int32_t>(_a.values<uint32_t>()[i]));
        break;
      case TypeId::INT64:
        _v->i64.push_back(_a.values<int64_t>()[i]);
        break;
      case TypeId::UINT64:
        _v->i64.push_back(static_cast<int64_t>(_a.values<uint64_t>()[i]));
        break;
      case TypeId::TIMESTAMP: {
        const int64_t v = _a.values<int64_t>()[i];
        // leaf_for sets at most one of the two factors, so a value is either divided or
        // multiplied, never both.
        _v->i64.push_back(_l.ts_div > 1 ? div_round(v, _l.ts_div)
                                        : v * _l.ts_mul);
        break;
      }
      case TypeId::FLOAT:
        _v->f32.push_back(_a.values<float>()[i]);
        break;
      case TypeId::DOUBLE:
        _v->f64.push_back(_a.values<double>()[i]);
        break;
      case TypeId::DICTIONARY:
        // Dictionary arrays are resolved to their strings here. The file's own dictionary is built
        // afresh for each column chunk, whatever the Arrow dictionary looks like.
        _v->bytes.push_back(_a.dictionary()->binary_value(_a.dict_index(i)));
        break;
      default:
        _v->bytes.push_back(_a.binary_value(i));
        break;
    }
  }
}

template <class T>
void put(std::string* _out, T _v) {
  // Copies the bytes in the machine's own order; Parquet wants little-endian, so this relies on a
  // little-endian host, as do the block copies in plain.
  _out->append(reinterpret_cast<const char*>(&_v), sizeof(T));
}

/// Plain encoding of values [_b, _e).
void plain(const Values& _v, const Leaf& _l, size_t _b, size_t _e,
           std::string* _out) {
  switch (_l.physical) {
    case format::BOOLEAN: {
      const size_t at = _out->size();
      // One bit per value, lowest bit first, rounded up to whole bytes: 10 values take 2 bytes,
      // and the last goes to bit 1 of the second byte. Bits are counted from _b, so each page
      // starts on a fresh byte, and the zero fill lets the loop set just the true ones.
      _out->resize(at + (_e - _b + 7) / 8, '\0');
      auto* p = reinterpret_cast<uint8_t*>(_out->data() + at);
      for (size_t i = _b; i < _e; ++i) {
        if (_v.bools[i])
          p[(i - _b) >> 3] |= static_cast<uint8_t>(1u << ((i - _b) & 7));
      }
      return;
    }
    case format::INT32:
      _out->append(reinterpret_cast<const char*>(_v.i32.data() + _b),
                   (_e - _b) * 4);
      return;
    case format::INT64:
      _out->append(reinterpret_cast<const char*>(_v.i64.data() + _b),
                   (_e - _b) * 8);
      return;
    case format::FLOAT:
      _out->append(reinterpret_cast<const char*>(_v.f32.data() + _b),
                   (_e - _b) * 4);
      return;
    case format::DOUBLE:
      _out->append(reinterpret_cast<const char*>(_v.f64.data() + _b),
                   (_e - _b) * 8);
      return;
    default:
      for (size_t i = _b; i < _e; ++i) {
        // Each byte string is preceded by its length in four bytes: "abc" takes 7 bytes.
        put<uint32_t>(_out, static_cast<uint32_t>(_v.bytes[i].size()));
        _out->append(_v.bytes[i]);
      }
      return;
  }
}

/// Dictionary of one column chunk: the distinct values in order of first
/// appearance and the index of every value.
struct Dictionary {
  std::vector<uint32_t> indices;
  std::string plain;  // the dictionary page's values
  uint32_t size = 0;
};

// Returns false when a dictionary does not pay off, which leaves _d half filled and unfit for use.
// The indices are numbered by first appearance: a, b, a gives 0, 1, 0 with size 2.
template <class T, class Hash = std::hash<T>>
bool build_dictionary(const std::vector<T>& _values, int64_t _limit,
                      Dictionary* _d) {
  std::unordered_map<T, uint32_t, Hash> map;
  map.reserve(1024);
  _d->indices.reserve(_values.size());
  for (const T& v : _values) {
    // The current size is offered as the index of a new value; for a known value the map keeps the
    // old index and the argument is ignored.
    auto [it, inserted] = map.try_emplace(v, _d->size);
    // Mostly distinct values: plain encoding is smaller and faster.
    if (_d->indices.size() == 4096 && _d->size > 2048) return false;
    if (inserted) {
      if constexpr (std::is_same_v<T, std::string_view>) {
        // Entries are appended in the plain encoding at once, in index order, so this string can
        // serve as the body of the dictionary page.
        put<uint32_t>(&_d->plain, static_cast<uint32_t>(v.size()));
        _d->plain.append(v);
      } else {
        put<T>(&_d->plain, v);
      }
      ++_d->size;
      // The limit is tested after the append, so the entry that crosses it makes the whole chunk
      // fall back to plain encoding.
      if (static_cast<int64_t>(_d->plain.size()) > _limit) return false;
    }
    _d->indices.push_back(it->second);
  }
  return true;
}

/// Bit patterns of floating-point numbers, so that NaN and -0.0 are keys.
struct BitsHashF64 {
  size_t operator()(double _d) const {
    uint64_t u;
    std::memcpy(&u, &_d, 8);
    return std::hash<uint64_t>()(u);
  }
};

// False means that the chunk has to be written plain; booleans and 32-bit floats always end there.
bool make_dictionary(const Values& _v, const Leaf& _l, int64_t _limit,
                     Dictionary* _d) {
  switch (_l.physical) {
    case format::INT32:
      return build_dictionary(_v.i32, _limit, _d);
    case format::INT64:
      return build_dictionary(_v.i64, _limit, _d);
    case format::BYTE_ARRAY:
      return build_dictionary(_v.bytes, _limit, _d);
    case format::DOUBLE: {
      // Compare doubles by their bits (NaN equals NaN, -0.0 differs from 0.0).
      std::vector<uint64_t> bits(_v.f64.size());
      if (!bits.empty())
        std::memcpy(bits.data(), _v.f64.data(), bits.size() * 8);
      Dictionary tmp;
      // The 64-bit patterns have the same bytes as the doubles, so the plain part built from them
      // is already a valid page of doubles.
      if (!build_dictionary(bits, _limit, &tmp)) return false;
      *_d = std::move(tmp);
      return true;
    }
    default:
      return false;
  }
}

void write_statistics(Writer* _w, int64_t _nulls) {
  _w->field_struct(12);
  _w->field_i64(3, _nulls);
  _w->end_struct();
}

struct ChunkMeta {
  // The three offsets are relative to the chunk's own buffer until FileWriter::write adds the
  // place where the buffer landed in the file.
  int64_t offset = 0;
  int64_t dictionary_offset = -1;
  int64_t data_offset = 0;
  // Both totals include the page headers, not just the page bodies.
  int64_t uncompressed = 0;
  int64_t compressed = 0;
  int64_t num_values = 0;
  int64_t nulls = 0;
  bool dictionary = false;
};

// Writes one table to one sink. The constructor settles how each column is stored, write() has
// tasks encode the column chunks into private buffers and copies them out in order, and
// file_metadata() then describes what was written. The tasks share this object, so the methods
// they run are const and put their results into the sink and ChunkMeta they were given.
class FileWriter {
 public:
  FileWriter(Sink* _sink, const Table& _table, const WriteOptions& _options)
      : sink_(_sink), table_(_table), options_(_options) {
    if (options_.row_group_size <= 0)
      throw Error("Row group size must be positive.");
    if (options_.data_page_version != 1 && options_.data_page_version != 2)
      throw Error("Data page version must be 1 or 2.");
    for (const auto& f : table_.schema()->fields())
      leaves_.push_back(leaf_for(*f));
    // Every column must have exactly the table's row count, because the row groups are cut by row
    // number across all columns.
    for (size_t i = 0; i < table_.columns().size(); ++i) {
      const auto& c = table_.columns()[i];
      if (c->length() != table_.num_rows())
        throw Error("Column length differs from the table's row count.");
      if (i < leaves_.size() && !table_.schema()->fields()[i]->nullable()) {
        bool nulls = false;
        // The schema's promise is checked against the data: a field declared not nullable that
        // holds a null anywhere is still written OPTIONAL, since REQUIRED pages have no place to
        // mark it.
        for (const auto& chunk : c->chunks()) nulls |= chunk->null_count() > 0;
        leaves_[i].required = !nulls;
      }
    }
  }

  void write() {
    sink_->write("PAR1", 4);
    const int64_t n = table_.num_rows();
    std::vector<std::pair<int64_t, int64_t>> groups;
    // The last group takes what is left: 250 rows in groups of 100 give [0, 100), [100, 200) and
    // [200, 250). A table without rows gets no groups, just the magic bytes and a footer.
    for (int64_t r0 = 0; r0 < n; r0 += options_.row_group_size) {
      groups.emplace_back(r0, std::min(n, r0 + options_.row_group_size));
    }
    // Rounds of row groups: every column chunk of a round is encoded and
    // compressed by a task into its own buffer, then the buffers are
    // written in file order and their offsets moved to where they landed.
    const size_t num_columns = std::max<size_t>(leaves_.size(), 1);
    // Aims at no more than 64 column chunks in memory at a time: 10 columns give 6 groups per
    // round, while 100 columns still give one whole group. The maximum of 1 above avoids a
    // division by zero for a table without columns.
    const size_t per_round = std::max<size_t>(1, 64 / num_columns);
    for (size_t g0 = 0; g0 < groups.size(); g0 += per_round) {
      const size_t g1 = std::min(groups.size(), g0 + per_round);
      const size_t tasks = (g1 - g0) * leaves_.size();
      // Sized in advance, so each task touches only its own elements and needs no lock.
      std::vector<StringSink> outs(tasks);
      std::vector<ChunkMeta> metas(tasks);
      // The results are read right after this call, so the runner must have finished every task
      // when it returns.
      run_tasks(options_.run_tasks, tasks, [&](size_t _t) {
        // Tasks are numbered group by group: with 3 columns, task 7 is column 1 of the third group
        // in the round.
        const auto& [r0, r1] = groups[g0 + _t / leaves_.size()];
        write_column_chunk(&outs[_t], _t % leaves_.size(), r0, r1, &metas[_t]);
      });
      for (size_t g = g0; g < g1; ++g) {
        RowGroupMeta rg;
        rg.num_rows = groups[g].second - groups[g].first;
        rg.offset = sink_->position();
        for (size_t c = 0; c < leaves_.size(); ++c) {
          const size_t t = (g - g0) * leaves_.size() + c;
          ChunkMeta m = metas[t];
          const int64_t at = sink_->position();
          m.offset += at;
          // Without a dictionary this shifts the -1 as well, so the result means nothing; the
          // dictionary flag, not the sign of the offset, tells whether there is one.
          m.dictionary_offset += at;
          m.data_offset += at;
          sink_->write(outs[t].out_.data(), outs[t].out_.size());
          // Frees the buffer as soon as it is written instead of at the end of the round.
          outs[t].out_ = std::string();
          rg.chunks.push_back(m);
        }
        row_groups_.push_back(std::move(rg));
      }
    }
    // The footer comes last because it needs the final offsets. A reader starts at the end of the
    // file: the magic bytes, before them the footer's length in four bytes, and before that the
    // footer.
    const std::string footer = file_metadata();
    sink_->write(footer.data(), footer.size());
    const auto len = static_cast<uint32_t>(footer.size());
    sink_->write(&len, 4);
    sink_->write("PAR1", 4);
  }

 private:
  // Compresses _raw and writes the page header followed by the body. _header adds the part of the
  // header that belongs to the page type; it has to close each struct it opens.
  // _uncompressed_levels is the number of leading bytes of _raw to leave uncompressed.
  void write_page(Sink* _sink, format::PageType _type, const std::string& _raw,
                  const std::function<void(Writer*)>& _header, ChunkMeta* _m,
                  size_t _uncompressed_levels = 0) const {
    // Version 2 pages keep their levels outside the compressed part.
    std::string body;
    if (_uncompressed_levels > 0) {
      body = _raw.substr(0, _uncompressed_levels);
      body += compress(
          options_.codec,
          reinterpret_cast<const uint8_t*>(_raw.data()) + _uncompressed_levels,
          _raw.size() - _uncompressed_levels);
    } else {
      body =
          compress(options_.codec,
                   reinterpret_cast<const uint8_t*>(_raw.data()), _raw.size());
    }
    Writer w;
    w.begin_struct();
    w.field_i32(1, _type);
    // Both sizes cover the levels, also when these were left uncompressed, and neither counts the
    // header itself.
    w.field_i32(2, static_cast<int32_t>(_raw.size()));
    w.field_i32(3, static_cast<int32_t>(body.size()));
    _header(&w);
    w.end_struct();
    const std::string& h = w.bytes();
    _sink->write(h.data(), h.size());
    _sink->write(body.data(), body.size());
    _m->uncompressed += static_cast<int64_t>(h.size() + _raw.size());
    _m->compressed += static_cast<int64_t>(h.size() + body.size());
  }

  /// Writes one column chunk into _sink, its offsets counted in _sink.
  void write_column_chunk(Sink* _sink, size_t _c, int64_t _r0, int64_t _r1,
                          ChunkMeta* _m) const {
    const Leaf& leaf = leaves_[_c];
    Values v;
    v.defs.reserve(static_cast<size_t>(_r1 - _r0));
    int64_t pos = 0;
    for (const auto& ch : table_.column(static_cast<int>(_c))->chunks()) {
      // The overlap of this Arrow chunk with the row group, in table rows. With two chunks of 100
      // rows and the group [50, 150), the first gives slice(50, 50) and the second slice(0, 50);
      // empty chunks give b == e and are skipped.
      const int64_t b = std::max(pos, _r0);
      const int64_t e = std::min(pos + ch->length(), _r1);
      if (b < e) {
        if (b == pos && e == pos + ch->length()) {
          collect(*ch, leaf, &v);
        } else {
          collect(*ch->slice(b - pos, e - b), leaf, &v);
        }
      }
      pos += ch->length();
      if (pos >= _r1) break;
    }
    _m->offset = _sink->position();
    _m->num_values = _r1 - _r0;
    _m->nulls = v.nulls;

    Dictionary dict;
    const bool use_dict =
        options_.dictionary && leaf.physical != format::BOOLEAN &&
        leaf.physical != format::FLOAT &&
        make_dictionary(v, leaf, options_.dictionary_page_size_limit, &dict);
    _m->dictionary = use_dict;
    // The dictionary page has to come before the data pages that refer to it. It is built from all
    // values of the chunk, even when dictionary_rows ends its use earlier.
    if (use_dict) {
      _m->dictionary_offset = _sink->position();
      write_page(
          _sink, format::DICTIONARY_PAGE, dict.plain,
          [&](Writer* _w) {
            _w->field_struct(7);
            _w->field_i32(1, static_cast<int32_t>(dict.size));
            _w->field_i32(2, format::PLAIN);
            _w->end_struct();
          },
          _m);
    }
    _m->data_offset = _sink->position();

    // Enough bits for the largest index: 5 entries have indices up to 4 and need 3 bits. One bit
    // is the minimum, which covers a single entry and a chunk of nothing but nulls.
    const int dict_width =
        use_dict ? std::max(1, bit_width(dict.size > 0 ? dict.size - 1 : 0))
                 : 0;
    // Split rows into pages of about data_page_size bytes of values; a
    // page ends where the rows written with the dictionary end.
    const size_t nrows = v.defs.size();
    const size_t dict_rows =
        options_.dictionary_rows > 0
            ? std::min(nrows, static_cast<size_t>(options_.dictionary_rows))
            : nrows;
    size_t row = 0;
    size_t value = 0;
    do {
      size_t row_end = row;
      size_t value_end = value;
      int64_t bytes = 0;
      // Decided once per page, as a page has a single encoding. page_limit stops a dictionary page
      // at dict_rows, so the next one starts there in plain form.
      const bool page_dict = use_dict && row < dict_rows;
      const size_t page_limit = page_dict ? dict_rows : nrows;
      // The second condition lets in at least one row, whatever the page size, so the outer loop
      // always advances. Nulls add no bytes, which means that a long run of them stays in one
      // page. With a page size of 1000 and strings of 96 bytes, each counts as 100 and the page
      // closes after 10.
      while (row_end < page_limit &&
             (bytes < options_.data_page_size || row_end == row)) {
        if (v.defs[row_end]) {
          if (page_dict) {
            bytes += 1;  // about one byte per index
          } else if (leaf.physical == format::BYTE_ARRAY) {
            bytes += 4 + static_cast<int64_t>(v.bytes[value_end].size());
          } else {
            // An estimate for all fixed-width types, also those that take fewer bytes; it affects
            // just where pages end.
            bytes += 8;
          }
          ++value_end;
        }
        ++row_end;
      }
      write_data_page(_sink, v, leaf, dict, dict_width, page_dict, row, row_end,
                      value, value_end, _m);
      row = row_end;
      value = value_end;
    } while (row < nrows);
  }

  // Encodes rows [_row, _row_end), whose non-null values are [_value, _value_end). The two ranges
  // must belong together, because their difference in length is taken as the number of nulls.
  void write_data_page(Sink* _sink, const Values& _v, const Leaf& _l,
                       const Dictionary& _d, int _dict_width, bool _use_dict,
                       size_t _row, size_t _row_end, size_t _value,
                       size_t _value_end, ChunkMeta* _m) const {
    std::string levels;
    if (!_l.required)
      encode_hybrid(_v.defs.data() + _row,
                    static_cast<int64_t>(_row_end - _row), 1, &levels);
    std::string values;
    if (_use_dict) {
      // Index data starts with one byte for the bit width, which readers need to unpack the runs
      // after it.
      values.push_back(static_cast<char>(_dict_width));
      encode_hybrid(_d.indices.data() + _value,
                    static_cast<int64_t>(_value_end - _value), _dict_width,
                    &values);
    } else {
      plain(_v, _l, _value, _value_end, &values);
    }
    const auto num_values = static_cast<int32_t>(_row_end - _row);
    const auto nulls =
        static_cast<int32_t>((_row_end - _row) - (_value_end - _value));
    const int32_t encoding =
        _use_dict ? format::PLAIN_DICTIONARY : format::PLAIN;
    if (options_.data_page_version == 1) {
      std::string raw;
      if (!_l.required) {
        // Version 1 compresses levels and values together, so the length of the levels has to
        // precede them in the body. Version 2 gives it in the page header instead.
        put<uint32_t>(&raw, static_cast<uint32_t>(levels.size()));
        raw += levels;
      }
      raw += values;
      write_page(
          _sink, format::DATA_PAGE, raw,
          [&](Writer* _w) {
            _w->field_struct(5);
            _w->field_i32(1, num_values);
            _w->field_i32(2, encoding);
            _w->field_i32(3, format::RLE);
            // Flat columns have no repetition levels, yet the header requires an encoding for
            // them.
            _w->field_i32(4, format::RLE);
            write_statistics(_w, nulls);
            _w->end_struct();
          },
          _m);
    } else {
      std::string raw = levels + values;
      write_page(
          _sink, format::DATA_PAGE_V2, raw,
          [&](Writer* _w) {
            _w->field_struct(8);
            _w->field_i32(1, num_values);
            _w->field_i32(2, nulls);
            // Equal to the number of values, nulls included, since a flat column has one entry per
            // row.
            _w->field_i32(3, num_values);
            _w->field_i32(4,
                          _use_dict ? format::RLE_DICTIONARY : format::PLAIN);
            _w->field_i32(5, static_cast<int32_t>(levels.size()));
            _w->field_i32(6, 0);
            _w->field_bool(7, true);
            write_statistics(_w, nulls);
            _w->end_struct();
          },
          _m, levels.size());
    }
  }

  void write_logical(Writer* _w, const Leaf& _l) {
    if (_l.logical == 0) return;
    // The logical type is a union, written as a struct holding one field whose id picks the kind.
    // Strings and dates need no parameters, so their inner struct stays empty.
    _w->field_struct(10);
    _w->field_struct(_l.logical);
    if (_l.logical == format::LT_INTEGER) {
      _w->field_i8(1, static_cast<int8_t>(_l.int_bits));
      _w->field_bool(2, _l.int_signed);
    } else if (_l.logical == format::LT_TIMESTAMP) {
      _w->field_bool(1, _l.ts_utc);
      _w->field_struct(2);
      // The unit is a union too: the id of its one, empty field is the whole information.
      _w->field_struct(_l.ts_unit);
      _w->end_struct();
      _w->end_struct();
    }
    _w->end_struct();
    _w->end_struct();
  }

  // Builds the footer from leaves_ and row_groups_, so it may run only after every row group has
  // been written. The numbers are the field ids of the Parquet format, and each elem_struct or
  // field_struct needs its own end_struct, or the fields that follow land in the wrong struct.
  std::string file_metadata() {
    Writer w;
    w.begin_struct();
    w.field_i32(1, 1);
    const auto& fields = table_.schema()->fields();
    // The schema is a tree flattened into a list: a root element with the number of its children,
    // then the columns. Hence one element more than there are fields.
    w.field_list(2, thrift::STRUCT, fields.size() + 1);
    w.elem_struct();
    w.field_binary(4, "schema");
    w.field_i32(5, static_cast<int32_t>(fields.size()));
    w.end_struct();
    for (size_t i = 0; i < fields.size(); ++i) {
      const Leaf& l = leaves_[i];
      w.elem_struct();
      w.field_i32(1, l.physical);
      w.field_i32(3, l.required ? format::REQUIRED : format::OPTIONAL);
      w.field_binary(4, fields[i]->name());
      if (l.converted >= 0) w.field_i32(6, l.converted);
      write_logical(&w, l);
      w.end_struct();
    }
    w.field_i64(3, table_.num_rows());
    w.field_list(4, thrift::STRUCT, row_groups_.size());
    for (size_t g = 0; g < row_groups_.size(); ++g) {
      const auto& rg = row_groups_[g];
      w.elem_struct();
      w.field_list(1, thrift::STRUCT, rg.chunks.size());
      int64_t total_uncompressed = 0;
      int64_t total_compressed = 0;
      for (size_t c = 0; c < rg.chunks.size(); ++c) {
        const ChunkMeta& m = rg.chunks[c];
        total_uncompressed += m.uncompressed;
        total_compressed += m.compressed;
        w.elem_struct();
        w.field_i64(2, m.offset);
        w.field_struct(3);
        w.field_i32(1, leaves_[c].physical);
        if (m.dictionary) {
          // The count written here must match the number of elements that follow, because a list
          // has no end mark.
          w.field_list(2, thrift::I32, 3);
          w.elem_i32(format::PLAIN_DICTIONARY);
          w.elem_i32(format::PLAIN);
          w.elem_i32(format::RLE);
        } else {
          w.field_list(2, thrift::I32, 2);
          w.elem_i32(format::PLAIN);
          w.elem_i32(format::RLE);
        }
        w.field_list(3, thrift::BINARY, 1);
        w.elem_binary(fields[c]->name());
        w.field_i32(4, static_cast<int32_t>(options_.codec));
        w.field_i64(5, m.num_values);
        w.field_i64(6, m.uncompressed);
        w.field_i64(7, m.compressed);
        w.field_i64(9, m.data_offset);
        // Left out without a dictionary, as the stored offset has no meaning then.
        if (m.dictionary) w.field_i64(11, m.dictionary_offset);
        write_statistics(&w, m.nulls);
        w.end_struct();
        w.end_struct();
      }
      w.field_i64(2, total_uncompressed);
      w.field_i64(3, rg.num_rows);
      w.field_i64(5, rg.offset);
      w.field_i64(6, total_compressed);
      w.field_i32(7, static_cast<int32_t>(g));
      w.end_struct();
    }
    w.field_binary(6, options_.created_by);
    w.end_struct();
    return w.take();
  }

  struct RowGroupMeta {
    int64_t num_rows = 0;
    int64_t offset = 0;
    std::vector<ChunkMeta> chunks;
  };

  Sink* sink_;
  // Not a copy: the table must outlive the writer.
  const Table& table_;
  WriteOptions options_;
  std::vector<Leaf> leaves_;
  std::vector<RowGroupMeta> row_groups_;
};

}  // namespace

// Writes to a temporary file beside the target and renames it when complete, so an earlier file at
// _path stays as it was if anything fails before. Being in the same directory keeps the rename
// within one file system; process id and random number keep writers of the same path apart.
void write_table(const Table& _table, const std::string& _path,
                 const WriteOptions& _options) {
  const std::filesystem::path target(_path);
  std::random_device rd;
  const std::string tmp =
      _path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  try {
    // Lives inside the try block, so the file is closed before the handler removes it.
    FileSink sink(tmp);
    FileWriter(&sink, _table, _options).write();
    sink.close();
  } catch (...) {
    std::error_code ec;
    // The error code is ignored, so that a failed removal does not replace the exception being
    // rethrown.
    std::filesystem::remove(tmp, ec);
    throw;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    // Saved first, because the removal below reuses ec and would overwrite the reason.
    const std::string msg = ec.message();
    std::filesystem::remove(tmp, ec);
    throw IoError("could not move the written file into place: " + msg);
  }
}

// Hands the file over piece by piece as row groups are finished. When an exception stops it
// midway, the callback has already received the earlier bytes and the caller has to discard them.
void write_table_with(const Table& _table, const WriteBytes& _write,
                      const WriteOptions& _options) {
  CallbackSink sink(_write);
  FileWriter(&sink, _table, _options).write();
}

std::string write_table_to_string(const Table& _table,
                                  const WriteOptions& _options) {
  StringSink sink;
  FileWriter(&sink, _table, _options).write();
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  return std::move(sink.out_);
}

}  // namespace columnar::parquet
