#include "engine/dataio/ArrowConverter.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <variant>

#include "columnar/ipc/Reader.hpp"
#include "columnar/ipc/Writer.hpp"
#include "columnar/parquet/Reader.hpp"
#include "columnar/parquet/Writer.hpp"
#include "engine/dataio/ArrayMaker.hpp"
#include "util/Parser.hpp"
#include "engine/containers/EncodeTexts.hpp"
#include "util/Roles.hpp"
#include "memmap/LargeBlocks.hpp"
#include "multithreading/Prefault.hpp"
#include "multithreading/WorkerPool.hpp"

namespace engine {
namespace dataio {

namespace {

/// Column chunks of Parquet files are read, encoded and compressed on the
/// engine's worker pool.
columnar::TaskRunner pool_runner() {
  return [](std::size_t _n, const std::function<void(std::size_t)>& _task) {
    multithreading::WorkerPool::instance().run(_n, _task);
  };
}

}  // namespace

namespace roles = containers::roles;

namespace {

using columnar::Array;
using columnar::TimeUnit;
using columnar::TypeId;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// Seconds per unit of a time stamp, time of day or date.
double seconds_per_unit(const columnar::DataType& _t) {
  switch (_t.id()) {
    case TypeId::DATE32:
      return 86400.0;
    case TypeId::DATE64:
      return 1e-3;
    default:
      break;
  }
  switch (_t.unit_) {
    case TimeUnit::SECOND:
      return 1.0;
    case TimeUnit::MILLI:
      return 1e-3;
    case TimeUnit::MICRO:
      return 1e-6;
    case TimeUnit::NANO:
      return 1e-9;
  }
  return 1.0;
}

/// Whether the type is a time type the engine accepts (time stamps only
/// without time zone).
bool is_time(const columnar::DataType& _t) {
  switch (_t.id()) {
    case TypeId::TIMESTAMP:
      return _t.timezone_.empty();
    case TypeId::TIME32:
    case TypeId::TIME64:
    case TypeId::DATE32:
    case TypeId::DATE64:
      return true;
    default:
      return false;
  }
}

/// The seconds of row _i of a time array (not null).
double time_seconds(const Array& _a, long _i) {
  const auto& t = *_a.type();
  switch (t.id()) {
    case TypeId::DATE32:
      return static_cast<double>(_a.values<std::int32_t>()[_i]) * 86400.0;
    case TypeId::TIME32:
      return static_cast<double>(_a.values<std::int32_t>()[_i]) *
             seconds_per_unit(t);
    default: {
      // Division by the units per second is exact where multiplication
      // by a fraction would not be.
      const double v = static_cast<double>(_a.values<std::int64_t>()[_i]);
      switch (t.id() == TypeId::DATE64 ? TimeUnit::MILLI : t.unit_) {
        case TimeUnit::SECOND:
          return v;
        case TimeUnit::MILLI:
          return v / 1e3;
        case TimeUnit::MICRO:
          return v / 1e6;
        case TimeUnit::NANO:
          return v / 1e9;
      }
      return v;
    }
  }
}

/// The value of a decimal (two's complement, little-endian, 16 or 32 bytes).
double decimal_value(const Array& _a, long _i) {
  const auto bytes = _a.binary_value(_i);
  const bool neg = static_cast<std::uint8_t>(bytes.back()) & 0x80;
  double v = 0.0;
  for (std::size_t k = bytes.size(); k-- > 0;) {
    const auto b = static_cast<std::uint8_t>(bytes[k]);
    v = v * 256.0 +
        static_cast<double>(neg ? static_cast<std::uint8_t>(~b) : b);
  }
  if (neg) v = -(v + 1.0);
  return v / std::pow(10.0, _a.type()->scale_);
}

/// The numeric value of row _i of a numeric array (not null).
double numeric_value(const Array& _a, long _i) {
  switch (_a.type()->id()) {
    case TypeId::INT8:
      return _a.values<std::int8_t>()[_i];
    case TypeId::INT16:
      return _a.values<std::int16_t>()[_i];
    case TypeId::INT32:
      return _a.values<std::int32_t>()[_i];
    case TypeId::INT64:
    case TypeId::DURATION:
      return static_cast<double>(_a.values<std::int64_t>()[_i]);
    case TypeId::UINT8:
      return _a.values<std::uint8_t>()[_i];
    case TypeId::UINT16:
      return _a.values<std::uint16_t>()[_i];
    case TypeId::UINT32:
      return _a.values<std::uint32_t>()[_i];
    case TypeId::UINT64:
      return static_cast<double>(_a.values<std::uint64_t>()[_i]);
    case TypeId::HALF_FLOAT:
      return columnar::half_to_double(_a.values<std::uint16_t>()[_i]);
    case TypeId::FLOAT:
      return _a.values<float>()[_i];
    case TypeId::DOUBLE:
      return _a.values<double>()[_i];
    case TypeId::DECIMAL128:
    case TypeId::DECIMAL256:
      return decimal_value(_a, _i);
    default:
      return NaN;
  }
}

bool is_numeric(const columnar::DataType& _type) {
  if (_type.is_integer()) return true;
  switch (_type.id()) {
    case TypeId::HALF_FLOAT:
    case TypeId::FLOAT:
    case TypeId::DOUBLE:
    case TypeId::DURATION:
    case TypeId::DECIMAL128:
    case TypeId::DECIMAL256:
      return true;
    default:
      return false;
  }
}

bool is_binary(TypeId _id) {
  return _id == TypeId::STRING || _id == TypeId::LARGE_STRING ||
         _id == TypeId::BINARY || _id == TypeId::LARGE_BINARY ||
         _id == TypeId::FIXED_SIZE_BINARY;
}

[[noreturn]] void unsupported(const std::string& _field,
                              const columnar::DataType& _t) {
  throw std::runtime_error("Unsupported field type for field '" + _field +
                           "': " + _t.name() + ".");
}

}  // namespace

// ----------------------------------------------------------------------------
// Float target

std::optional<ArrowConverter::FloatFunction>
ArrowConverter::write_boolean_to_float_column(const ArrayPtr& _array) const {
  if (_array->type()->id() != TypeId::BOOL) return std::nullopt;
  return [a = _array](long _i) -> double {
    if (a->is_null(_i)) return NaN;
    return a->bool_value(_i) ? 1.0 : 0.0;
  };
}

std::optional<ArrowConverter::FloatFunction>
ArrowConverter::write_dict_to_float_column(const ArrayPtr& _array) const {
  if (_array->type()->name() != "dictionary") return std::nullopt;
  if (!_array->dictionary())
    throw std::runtime_error("Dictionary-encoded array without dictionary.");
  const auto inner = write_to_float_column(_array->dictionary(), "dictionary");
  const auto size = _array->dictionary()->length();
  return [a = _array, inner, size](long _i) -> double {
    if (a->is_null(_i)) return NaN;
    const auto k = a->dict_index(_i);
    if (k < 0 || k >= size) return NaN;
    return inner(static_cast<long>(k));
  };
}

std::optional<ArrowConverter::FloatFunction>
ArrowConverter::write_null_to_float_column(const ArrayPtr& _array) const {
  if (_array->type()->id() != TypeId::NA) return std::nullopt;
  return [](long) -> double { return NaN; };
}

std::optional<ArrowConverter::FloatFunction>
ArrowConverter::write_numeric_to_float_column(const ArrayPtr& _array) const {
  if (!is_numeric(*_array->type())) return std::nullopt;
  return [a = _array](long _i) -> double {
    if (a->is_null(_i)) return NaN;
    return numeric_value(*a, _i);
  };
}

std::optional<ArrowConverter::FloatFunction>
ArrowConverter::write_string_to_float_column(const ArrayPtr& _array) const {
  if (!is_binary(_array->type()->id())) return std::nullopt;
  return [a = _array](long _i) -> double {
    if (a->is_null(_i)) return NaN;
    const auto [v, ok] = io::Parser::to_double(a->binary_value(_i));
    return ok ? v : NaN;
  };
}

std::optional<ArrowConverter::FloatFunction>
ArrowConverter::write_time_to_float_column(const ArrayPtr& _array) const {
  if (!is_time(*_array->type())) return std::nullopt;
  return [a = _array](long _i) -> double {
    if (a->is_null(_i)) return NaN;
    return time_seconds(*a, _i);
  };
}

ArrowConverter::FloatFunction ArrowConverter::write_to_float_column(
    const ArrayPtr& _array, const std::string& _field_name) const {
  if (auto f = write_boolean_to_float_column(_array)) return *f;
  if (auto f = write_dict_to_float_column(_array)) return *f;
  if (auto f = write_null_to_float_column(_array)) return *f;
  if (auto f = write_numeric_to_float_column(_array)) return *f;
  if (auto f = write_string_to_float_column(_array)) return *f;
  if (auto f = write_time_to_float_column(_array)) return *f;
  unsupported(_field_name, *_array->type());
}

// ----------------------------------------------------------------------------
// String target

std::optional<ArrowConverter::StringFunction>
ArrowConverter::write_boolean_to_string_column(const ArrayPtr& _array) const {
  if (_array->type()->id() != TypeId::BOOL) return std::nullopt;
  return [a = _array](long _i) -> strings::String {
    if (a->is_null(_i)) return strings::String();
    return strings::String(a->bool_value(_i) ? "true" : "false");
  };
}

std::optional<ArrowConverter::StringFunction>
ArrowConverter::write_dict_to_string_column(const ArrayPtr& _array) const {
  if (_array->type()->name() != "dictionary") return std::nullopt;
  if (!_array->dictionary())
    throw std::runtime_error("Dictionary-encoded array without dictionary.");
  const auto inner = write_to_string_column(_array->dictionary(), "dictionary");
  const auto size = _array->dictionary()->length();
  return [a = _array, inner, size](long _i) -> strings::String {
    if (a->is_null(_i)) return strings::String();
    const auto k = a->dict_index(_i);
    if (k < 0 || k >= size) return strings::String();
    return inner(static_cast<long>(k));
  };
}

std::optional<ArrowConverter::StringFunction>
ArrowConverter::write_float_to_string_column(const ArrayPtr& _array) const {
  const auto id = _array->type()->id();
  if (id != TypeId::HALF_FLOAT && id != TypeId::FLOAT && id != TypeId::DOUBLE &&
      id != TypeId::DECIMAL128 && id != TypeId::DECIMAL256) {
    return std::nullopt;
  }
  return [a = _array](long _i) -> strings::String {
    if (a->is_null(_i)) return strings::String();
    return strings::String(
        io::Parser::to_precise_string(numeric_value(*a, _i)));
  };
}

std::optional<ArrowConverter::StringFunction>
ArrowConverter::write_int_to_string_column(const ArrayPtr& _array) const {
  const auto id = _array->type()->id();
  if (!_array->type()->is_integer() && id != TypeId::DURATION)
    return std::nullopt;
  return [a = _array, id](long _i) -> strings::String {
    if (a->is_null(_i)) return strings::String();
    switch (id) {
      case TypeId::INT8:
        return strings::String(std::to_string(a->values<std::int8_t>()[_i]));
      case TypeId::INT16:
        return strings::String(std::to_string(a->values<std::int16_t>()[_i]));
      case TypeId::INT32:
        return strings::String(std::to_string(a->values<std::int32_t>()[_i]));
      case TypeId::UINT8:
        return strings::String(std::to_string(a->values<std::uint8_t>()[_i]));
      case TypeId::UINT16:
        return strings::String(std::to_string(a->values<std::uint16_t>()[_i]));
      case TypeId::UINT32:
        return strings::String(std::to_string(a->values<std::uint32_t>()[_i]));
      case TypeId::UINT64:
        return strings::String(std::to_string(a->values<std::uint64_t>()[_i]));
      default:
        return strings::String(std::to_string(a->values<std::int64_t>()[_i]));
    }
  };
}

std::optional<ArrowConverter::StringFunction>
ArrowConverter::write_null_to_string_column(const ArrayPtr& _array) const {
  if (_array->type()->id() != TypeId::NA) return std::nullopt;
  return [](long) -> strings::String { return strings::String(); };
}

std::optional<ArrowConverter::StringFunction>
ArrowConverter::write_string_to_string_column(const ArrayPtr& _array) const {
  if (!is_binary(_array->type()->id())) return std::nullopt;
  return [a = _array](long _i) -> strings::String {
    if (a->is_null(_i)) return strings::String();
    return strings::String(a->binary_value(_i));
  };
}

std::optional<ArrowConverter::StringFunction>
ArrowConverter::write_time_to_string_column(const ArrayPtr& _array) const {
  if (!is_time(*_array->type())) return std::nullopt;
  return [a = _array](long _i) -> strings::String {
    if (a->is_null(_i)) return strings::String();
    return strings::String(io::Parser::ts_to_string(time_seconds(*a, _i)));
  };
}

ArrowConverter::StringFunction ArrowConverter::write_to_string_column(
    const ArrayPtr& _array, const std::string& _field_name) const {
  if (auto f = write_boolean_to_string_column(_array)) return *f;
  if (auto f = write_dict_to_string_column(_array)) return *f;
  if (auto f = write_float_to_string_column(_array)) return *f;
  if (auto f = write_int_to_string_column(_array)) return *f;
  if (auto f = write_null_to_string_column(_array)) return *f;
  if (auto f = write_string_to_string_column(_array)) return *f;
  if (auto f = write_time_to_string_column(_array)) return *f;
  unsupported(_field_name, *_array->type());
}

// ----------------------------------------------------------------------------
// Columns and data frames from Arrow

namespace {

/// The checks of every chunk; returns the offset after it.
std::int64_t check_chunk(const ArrowConverter::ChunkedArrayPtr& _array,
                         const ArrowConverter::ArrayPtr& _chunk,
                         std::int64_t _offset, const std::string& _name) {
  if (!_chunk)
    throw std::runtime_error("Could not extract chunk from field '" + _name +
                             "'!");
  if (!_chunk->type())
    throw std::runtime_error("Could not extract type from field '" + _name +
                             "'!");
  if (_array->length() < _offset + _chunk->length()) {
    throw std::runtime_error(
        "Sum of chunks greater than the length of the chunked array in field "
        "'" +
        _name + "'!");
  }
  return _offset + _chunk->length();
}

}  // namespace

namespace {

/// Writes NaN into the rows of _out that the array holds as null, skipping
/// whole bytes of the validity bitmap without nulls.
void set_nulls(const columnar::Array& _a, double* _out) {
  if (_a.null_count() == 0) return;
  const auto n = _a.length();
  const columnar::Buffer* v = _a.buffer(0);
  if (v == nullptr || v->size() == 0 || _a.offset() % 8 != 0) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (_a.is_null(i)) _out[i] = NaN;
    }
    return;
  }
  const std::uint8_t* bits = v->data() + _a.offset() / 8;
  for (std::int64_t i = 0; i < n; i += 8) {
    if (bits[i / 8] == 0xff) continue;
    for (std::int64_t j = i; j < std::min<std::int64_t>(i + 8, n); ++j) {
      if (!columnar::bits::get(bits, j)) _out[j] = NaN;
    }
  }
}

/// Grows a column that collects the rows of a stream: in memory the first
/// batch reserves room for 64 batches of its size (address space only;
/// memory is taken as rows arrive), later ones double as needed; a pool
/// doubles the column's block by itself.
template <class T>
void grow_for(containers::Column<T>* _c, std::size_t _n) {
  auto* v = _c->in_memory_vector();
  if (v == nullptr) return;
  const std::size_t need = v->size() + _n;
  if (need <= v->capacity()) return;
  v->reserve(
      std::max({need, v->capacity() * 2, _n * 64, std::size_t(1) << 16}));
}

}  // namespace

void ArrowConverter::fill_floats(const ArrayPtr& _chunk,
                                 const std::string& _name, double* _out) const {
  const auto n = _chunk->length();
  if (_chunk->type()->id() == TypeId::DOUBLE) {
    // The common case without a function call per row.
    if (n > 0)
      std::memcpy(_out, _chunk->values<double>(),
                  static_cast<std::size_t>(n) * sizeof(double));
    set_nulls(*_chunk, _out);
    return;
  }
  if (_chunk->type()->id() == TypeId::TIMESTAMP &&
      _chunk->type()->timezone_.empty()) {
    // Time stamps without a call per row: the seconds, then the nulls.
    const std::int64_t* v = _chunk->values<std::int64_t>();
    double per_second = 1.0;
    switch (_chunk->type()->unit_) {
      case TimeUnit::SECOND:
        per_second = 1.0;
        break;
      case TimeUnit::MILLI:
        per_second = 1e3;
        break;
      case TimeUnit::MICRO:
        per_second = 1e6;
        break;
      case TimeUnit::NANO:
        per_second = 1e9;
        break;
    }
    for (std::int64_t i = 0; i < n; ++i)
      _out[i] = static_cast<double>(v[i]) / per_second;
    set_nulls(*_chunk, _out);
    return;
  }
  const auto f = write_to_float_column(_chunk, _name);
  for (std::int64_t i = 0; i < n; ++i) _out[i] = f(static_cast<long>(i));
}

template <>
containers::Column<double> ArrowConverter::to_column<double>(
    const std::shared_ptr<memmap::Pool>& _pool, const std::string& _name,
    const ChunkedArrayPtr& _array) const {
  if (!_array) throw std::runtime_error("Column '" + _name + "' not found!");
  containers::Column<double> col(_pool,
                                 static_cast<std::size_t>(_array->length()));
  double* out = _array->length() > 0 ? col.data() : nullptr;
  std::int64_t offset = 0;
  for (const auto& chunk : _array->chunks()) {
    const std::int64_t begin = offset;
    offset = check_chunk(_array, chunk, offset, _name);
    fill_floats(chunk, _name, out + begin);
  }
  col.set_name(_name);
  return col;
}

template <>
containers::Column<strings::String> ArrowConverter::to_column<strings::String>(
    const std::shared_ptr<memmap::Pool>& _pool, const std::string& _name,
    const ChunkedArrayPtr& _array) const {
  if (!_array) throw std::runtime_error("Column '" + _name + "' not found!");
  containers::Column<strings::String> col(_pool);
  std::int64_t offset = 0;
  for (const auto& chunk : _array->chunks()) {
    offset = check_chunk(_array, chunk, offset, _name);
    const auto f = write_to_string_column(chunk, _name);
    for (std::int64_t i = 0; i < chunk->length(); ++i)
      col.push_back(f(static_cast<long>(i)));
  }
  col.set_name(_name);
  return col;
}

namespace {

/// The entries of a dictionary-encoded chunk that its rows use, in the
/// order of their first rows; each row's place in that list goes into
/// _slot (-1: null, or an index outside the dictionary).
std::vector<std::int64_t> used_entries(const columnar::Array& _chunk,
                                       std::int32_t* _slot) {
  const auto n = _chunk.length();
  if (n == 0) return {};
  const auto size = _chunk.dictionary()->length();
  std::vector<std::int32_t> place(static_cast<std::size_t>(size), -1);
  std::vector<std::int64_t> entries;
  const bool int32_indices = _chunk.type()->index_type_ &&
                             _chunk.type()->index_type_->id() == TypeId::INT32;
  const std::int32_t* indices =
      int32_indices ? _chunk.values<std::int32_t>() : nullptr;
  const bool nulls = _chunk.null_count() > 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (nulls && _chunk.is_null(i)) {
      _slot[i] = -1;
      continue;
    }
    const std::int64_t k = indices ? indices[i] : _chunk.dict_index(i);
    if (k < 0 || k >= size) {
      _slot[i] = -1;
      continue;
    }
    auto& at = place[static_cast<std::size_t>(k)];
    if (at < 0) {
      at = static_cast<std::int32_t>(entries.size());
      entries.push_back(k);
    }
    _slot[i] = at;
  }
  return entries;
}

bool is_dictionary(const columnar::Array& _chunk) {
  return _chunk.type()->id() == TypeId::DICTIONARY && _chunk.dictionary();
}

}  // namespace

void ArrowConverter::fill_codes(const ArrayPtr& _chunk,
                                const std::string& _name,
                                containers::Encoding* _encoding,
                                std::int32_t* _out) const {
  const auto n = _chunk->length();
  const auto id = _chunk->type()->id();
  if (id == TypeId::DICTIONARY && _chunk->dictionary()) {
    // Each dictionary value that a row uses is encoded once, in the order
    // of the rows, as coding the rows one by one would.
    const auto values =
        write_to_string_column(_chunk->dictionary(), "dictionary");
    const auto entries = used_entries(*_chunk, _out);
    std::vector<std::int32_t> entry_codes(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
      entry_codes[k] = (*_encoding)[values(static_cast<long>(entries[k]))];
    const std::int32_t null_code = (*_encoding)[strings::String()];
    for (std::int64_t i = 0; i < n; ++i) {
      _out[i] = _out[i] < 0 ? null_code
                            : entry_codes[static_cast<std::size_t>(_out[i])];
    }
    return;
  }
  if (is_binary(id)) {
    // One probe of the encoding per value, its length known, nothing
    // allocated but the texts the encoding adds.
    const std::int32_t null_code = (*_encoding)[strings::String()];
    for (std::int64_t i = 0; i < n; ++i) {
      _out[i] = _chunk->is_null(i) ? null_code
                                   : (*_encoding)[_chunk->binary_value(i)];
    }
    return;
  }
  const auto f = write_to_string_column(_chunk, _name);
  for (std::int64_t i = 0; i < n; ++i)
    _out[i] = (*_encoding)[f(static_cast<long>(i))];
}

void ArrowConverter::append_strings(
    const ArrayPtr& _chunk, const std::string& _name,
    containers::Column<strings::String>* _col) const {
  const auto f = write_to_string_column(_chunk, _name);
  for (std::int64_t i = 0; i < _chunk->length(); ++i)
    _col->push_back(f(static_cast<long>(i)));
}

containers::Column<std::int32_t> ArrowConverter::encode_column(
    const std::shared_ptr<memmap::Pool>& _pool, const std::string& _name,
    const ChunkedArrayPtr& _array, containers::Encoding* _encoding) const {
  if (!_array) throw std::runtime_error("Column '" + _name + "' not found!");
  containers::Column<std::int32_t> codes(_pool);
  std::int32_t* out =
      _array->length() > 0
          ? codes.extend(static_cast<std::size_t>(_array->length()))
          : nullptr;
  std::int64_t offset = 0;
  for (const auto& chunk : _array->chunks())
    offset = check_chunk(_array, chunk, offset, _name);
  encode_chunks(_array->chunks(), _name, _encoding, out);
  codes.set_name(_name);
  return codes;
}

void ArrowConverter::encode_chunks(const std::vector<ArrayPtr>& _chunks,
                                   const std::string& _name,
                                   containers::Encoding* _encoding,
                                   std::int32_t* _out) const {
  // Texts (not dictionaries) of all chunks are coded together on the worker
  // pool, one lookup of the encoding per distinct text.
  std::vector<std::int64_t> ends;
  bool all_texts = true;
  std::int64_t offset = 0;
  for (const auto& chunk : _chunks) {
    offset += chunk->length();
    ends.push_back(offset);
    all_texts = all_texts && is_binary(chunk->type()->id());
  }

  if (all_texts) {
    const auto text_of = [&](std::size_t i) -> std::optional<std::string_view> {
      const auto row = static_cast<std::int64_t>(i);
      const auto c = static_cast<std::size_t>(
          std::upper_bound(ends.begin(), ends.end(), row) - ends.begin());
      const auto at = row - (c == 0 ? 0 : ends[c - 1]);
      if (_chunks[c]->is_null(at)) return std::nullopt;
      return _chunks[c]->binary_value(at);
    };
    containers::encode_texts(static_cast<std::size_t>(offset), text_of,
                             _encoding, (*_encoding)[strings::String()], _out);
  } else {
    // Dictionaries and values of other types: numbered in the order of
    // their first rows, then coded.
    containers::FirstSeenNumbering numbering;
    number_texts(_chunks, _name, &numbering, _out);
    std::vector<std::int32_t> code_of(numbering.size());
    containers::code_distinct_texts(numbering.texts(), _encoding,
                                    code_of.data());
    const std::int32_t null_code = (*_encoding)[strings::String()];
    const auto n = static_cast<std::size_t>(offset);
    const std::size_t blocks = std::min<std::size_t>(n, 256);
    multithreading::WorkerPool::instance().run(
        blocks, [&](const std::size_t _b) {
          for (std::size_t i = n * _b / blocks; i < n * (_b + 1) / blocks;
               ++i) {
            _out[i] = _out[i] < 0 ? null_code
                                  : code_of[static_cast<std::size_t>(_out[i])];
          }
        });
  }
}

containers::DataFrame ArrowConverter::stream_to_df(
    columnar::ipc::InputStream* _in, const std::string& _name,
    const helpers::Schema& _schema) const {
  std::optional<columnar::ipc::StreamReader> reader;
  try {
    reader.emplace(_in);
  } catch (const columnar::Error& e) {
    throw std::runtime_error(e.what());
  }

  enum class Kind { CODES, FLOATS, STRINGS };
  struct Target {
    std::string name;
    std::string role;
    Kind kind;
    containers::Encoding* encoding;
    int field;
    std::optional<containers::Column<double>> floats;
    std::optional<containers::Column<std::int32_t>> codes;
    std::optional<containers::Column<strings::String>> strings;
  };

  // The batches' values go straight into columns where the frame keeps its
  // data (its pool, when it has one).
  const auto pool = options_.make_pool();
  std::vector<Target> targets;
  auto add = [&](const std::vector<std::string>& _names,
                 const std::string& _role, Kind _kind,
                 containers::Encoding* _encoding) {
    for (const auto& n : _names) {
      const int field = reader->schema()->get_field_index(n);
      if (field < 0) throw std::runtime_error("Column '" + n + "' not found!");
      targets.push_back(Target{n, _role, _kind, _encoding, field, std::nullopt,
                               std::nullopt, std::nullopt});
      auto& t = targets.back();
      switch (_kind) {
        case Kind::FLOATS:
          t.floats.emplace(pool);
          break;
        case Kind::CODES:
          t.codes.emplace(pool);
          break;
        case Kind::STRINGS:
          t.strings.emplace(pool);
          break;
      }
    }
  };
  // The roles in the order of the frame: categorical, join key, numerical,
  // target, text, time stamp, unused float, unused string.
  add(_schema.categorical_, roles::categorical, Kind::CODES, categories_.get());
  add(_schema.join_keys_, roles::join_key, Kind::CODES,
      join_keys_encoding_.get());
  add(_schema.numerical_, roles::numerical, Kind::FLOATS, nullptr);
  add(_schema.targets_, roles::target, Kind::FLOATS, nullptr);
  add(_schema.text_, roles::text, Kind::STRINGS, nullptr);
  add(_schema.time_stamps_, roles::time_stamp, Kind::FLOATS, nullptr);
  add(_schema.unused_floats_, roles::unused_float, Kind::FLOATS, nullptr);
  add(_schema.unused_strings_, roles::unused_string, Kind::STRINGS, nullptr);

  const auto next = [&reader]() {
    try {
      return reader->next();
    } catch (const columnar::Error& e) {
      throw std::runtime_error(e.what());
    }
  };

  // Each batch is converted as soon as it has arrived and then dropped, so
  // its buffers are still in the cache and their memory is used again. The
  // batches are received on this thread: a slow sender keeps no worker of
  // the pool waiting.
  while (const auto batch = next()) {
    const auto convert = [&batch, this](Target& t) {
      const auto& chunk = batch->column(t.field);
      const auto n = static_cast<std::size_t>(chunk->length());
      switch (t.kind) {
        case Kind::FLOATS: {
          const auto at = t.floats->nrows();
          if (n == 0) break;
          grow_for(&*t.floats, n);
          if (chunk->type()->id() == TypeId::DOUBLE) {
            // Copied in, not zero-filled and then overwritten.
            t.floats->append(chunk->values<double>(), n);
            set_nulls(*chunk, t.floats->data() + at);
          } else {
            fill_floats(chunk, t.name, t.floats->extend(n));
          }
          break;
        }
        case Kind::CODES: {
          if (n == 0) break;
          grow_for(&*t.codes, n);
          fill_codes(chunk, t.name, t.encoding, t.codes->extend(n));
          break;
        }
        case Kind::STRINGS:
          append_strings(chunk, t.name, &*t.strings);
          break;
      }
    };
    // In memory every column of numbers takes its values on a thread of its
    // own (page faults and copies side by side). Codes, whose encodings
    // number new texts in the order of the columns, texts, and every column
    // on a pool, whose growth no two threads may share, are converted one
    // after the other by a single task.
    std::vector<Target*> apart;
    std::vector<Target*> in_order;
    for (auto& t : targets) {
      (pool == nullptr && t.kind == Kind::FLOATS ? apart : in_order)
          .push_back(&t);
    }
    multithreading::WorkerPool::instance().run(
        apart.size() + (in_order.empty() ? 0 : 1), [&](std::size_t k) {
          if (k < apart.size()) {
            convert(*apart[k]);
            return;
          }
          for (auto* t : in_order) {
            convert(*t);
          }
        });
  }

  containers::DataFrame df(_name, categories_, join_keys_encoding_, pool);
  for (auto& t : targets) {
    switch (t.kind) {
      case Kind::FLOATS:
        t.floats->set_name(t.name);
        df.add_float_column(*t.floats, t.role);
        break;
      case Kind::CODES:
        t.codes->set_name(t.name);
        df.add_int_column(*t.codes, t.role);
        break;
      case Kind::STRINGS:
        t.strings->set_name(t.name);
        df.add_string_column(*t.strings, t.role);
        break;
    }
  }
  return df;
}

containers::DataFrame ArrowConverter::table_to_df(
    const TablePtr& _table, const std::string& _name,
    const helpers::Schema& _schema) const {
  if (!_table) throw std::runtime_error("No table passed");
  if (!_table->schema()) throw std::runtime_error("_table has no schema");

  const auto pool = options_.make_pool();
  containers::DataFrame df(_name, categories_, join_keys_encoding_, pool);

  auto encode = [&](const std::string& _col_name,
                    containers::Encoding* _encoding, const std::string& _role) {
    auto codes = encode_column(
        pool, _col_name, _table->get_column_by_name(_col_name), _encoding);
    df.add_int_column(codes, _role);
  };

  for (const auto& name : _schema.categorical_)
    encode(name, categories_.get(), roles::categorical);
  for (const auto& name : _schema.join_keys_)
    encode(name, join_keys_encoding_.get(), roles::join_key);

  const std::vector<std::pair<const std::vector<std::string>*, std::string>>
      float_roles = {{&_schema.numerical_, roles::numerical},
                     {&_schema.targets_, roles::target},
                     {&_schema.time_stamps_, roles::time_stamp},
                     {&_schema.unused_floats_, roles::unused_float}};
  // The roles in the order categorical, join key, numerical, target, text,
  // time stamp, unused float, unused string.
  auto add_float = [&](const std::string& _col_name, const std::string& _role) {
    df.add_float_column(
        to_column<double>(pool, _col_name,
                          _table->get_column_by_name(_col_name)),
        _role);
  };
  auto add_string = [&](const std::string& _col_name,
                        const std::string& _role) {
    df.add_string_column(
        to_column<strings::String>(pool, _col_name,
                                   _table->get_column_by_name(_col_name)),
        _role);
  };
  for (const auto& name : _schema.numerical_) add_float(name, roles::numerical);
  for (const auto& name : _schema.targets_) add_float(name, roles::target);
  for (const auto& name : _schema.text_) add_string(name, roles::text);
  for (const auto& name : _schema.time_stamps_)
    add_float(name, roles::time_stamp);
  for (const auto& name : _schema.unused_floats_)
    add_float(name, roles::unused_float);
  for (const auto& name : _schema.unused_strings_)
    add_string(name, roles::unused_string);
  (void)float_roles;

  return df;
}

// ----------------------------------------------------------------------------
// Arrow from data frames

namespace {

bool is_time_stamp_unit(const std::string& _unit) {
  return _unit.find("time stamp") != std::string::npos;
}

/// The strings of a column of codes. Its chunks are made side by side on
/// the worker pool, each decoding (and checking for missing-value markers
/// and UTF-8) every distinct code of its rows once.
ArrowConverter::ChunkedArrayPtr codes_to_array(
    const containers::Column<std::int32_t>& _col,
    const containers::Encoding& _enc) {
  using dataio::ArrayMaker;
  struct Decoded {
    bool null = false;
    std::string text;
  };
  const std::int32_t* p = _col.nrows() > 0 ? _col.data() : nullptr;
  const auto n = static_cast<std::int64_t>(_col.nrows());
  const auto num_chunks = static_cast<std::size_t>(std::max<std::int64_t>(
      1, (n + ArrayMaker::CHUNK_SIZE - 1) / ArrayMaker::CHUNK_SIZE));
  std::vector<columnar::ArrayPtr> chunks(num_chunks);
  multithreading::WorkerPool::instance().run(
      num_chunks, [&](const std::size_t _k) {
        const auto pos = static_cast<std::int64_t>(_k) * ArrayMaker::CHUNK_SIZE;
        const std::int64_t len =
            std::min<std::int64_t>(ArrayMaker::CHUNK_SIZE, n - pos);
        std::unordered_map<std::int32_t, Decoded> cache;
        columnar::StringBuilder builder;
        builder.reserve(len);
        for (std::int64_t i = 0; i < len; ++i) {
          const std::int32_t code = p[pos + i];
          auto it = cache.find(code);
          if (it == cache.end()) {
            const strings::String s = _enc[code];
            Decoded d;
            d.null = s.is_null() || ArrayMaker::is_null_marker(s.view());
            if (!d.null) d.text = ArrayMaker::valid_utf8(s.view());
            it = cache.emplace(code, std::move(d)).first;
          }
          if (it->second.null) {
            builder.append_null();
          } else {
            builder.append(it->second.text);
          }
        }
        chunks[_k] = ArrayMaker::make_chunk(&builder);
      });
  return std::make_shared<const columnar::ChunkedArray>(std::move(chunks),
                                                        columnar::utf8());
}

}  // namespace

std::shared_ptr<const columnar::Schema> ArrowConverter::df_to_schema(
    const containers::DataFrame& _df) const {
  std::vector<columnar::FieldPtr> fields;
  for (const auto& c : _df.categoricals())
    fields.push_back(columnar::field(c.name(), columnar::utf8()));
  for (const auto& c : _df.join_keys())
    fields.push_back(columnar::field(c.name(), columnar::utf8()));
  auto floats = [&](const std::vector<containers::Column<double>>& _cols) {
    for (const auto& c : _cols) {
      fields.push_back(
          columnar::field(c.name(), is_time_stamp_unit(c.unit())
                                        ? columnar::timestamp(TimeUnit::NANO)
                                        : columnar::float64()));
    }
  };
  floats(_df.numericals());
  floats(_df.targets());
  for (const auto& c : _df.text())
    fields.push_back(columnar::field(c.name(), columnar::utf8()));
  floats(_df.time_stamps());
  floats(_df.unused_floats());
  for (const auto& c : _df.unused_strings())
    fields.push_back(columnar::field(c.name(), columnar::utf8()));
  return std::make_shared<const columnar::Schema>(std::move(fields));
}

std::vector<ArrowConverter::ChunkedArrayPtr> ArrowConverter::extract_arrays(
    const containers::DataFrame& _df, const bool _borrow) const {
  using dataio::ArrayMaker;
  // Every column's array is made by a task of its own (which spreads its
  // chunks over the pool in turn), in the order of the schema.
  std::vector<std::function<ChunkedArrayPtr()>> makers;
  auto codes = [&](const std::vector<containers::Column<std::int32_t>>& _cols,
                   const containers::Encoding& _enc) {
    for (const auto& c : _cols) {
      makers.push_back([&c, &_enc]() { return codes_to_array(c, _enc); });
    }
  };
  auto floats = [&](const std::vector<containers::Column<double>>& _cols) {
    for (const auto& c : _cols) {
      makers.push_back([&c, _borrow]() -> ChunkedArrayPtr {
        const double* p = c.nrows() > 0 ? c.data() : nullptr;
        if (is_time_stamp_unit(c.unit())) {
          return ArrayMaker::make_time_stamp_array(p, p + c.nrows());
        }
        if (_borrow) {
          const auto owner = std::visit(
              [](const auto& _s) { return std::shared_ptr<const void>(_s); },
              c.const_data_ptr());
          return ArrayMaker::make_float_array_view(p, p + c.nrows(), owner);
        }
        return ArrayMaker::make_float_array(p, p + c.nrows());
      });
    }
  };
  auto texts =
      [&](const std::vector<containers::Column<strings::String>>& _cols) {
        for (const auto& c : _cols) {
          makers.push_back([&c]() {
            return ArrayMaker::make_string_array(c.begin(), c.end());
          });
        }
      };
  codes(_df.categoricals(), *categories_);
  codes(_df.join_keys(), *join_keys_encoding_);
  floats(_df.numericals());
  floats(_df.targets());
  texts(_df.text());
  floats(_df.time_stamps());
  floats(_df.unused_floats());
  texts(_df.unused_strings());
  std::vector<ChunkedArrayPtr> arrays(makers.size());
  multithreading::WorkerPool::instance().run(
      makers.size(), [&](const std::size_t _i) { arrays[_i] = makers[_i](); });
  return arrays;
}

ArrowConverter::TablePtr ArrowConverter::df_to_table(
    const containers::DataFrame& _df, const bool _borrow) const {
  return std::make_shared<const columnar::Table>(
      df_to_schema(_df), extract_arrays(_df, _borrow),
      static_cast<std::int64_t>(_df.nrows()));
}

// ----------------------------------------------------------------------------
// Parquet

columnar::parquet::Codec ArrowConverter::parse_compression(
    const std::string& _compression) const {
  using columnar::parquet::Codec;
  if (_compression == "brotli") return Codec::BROTLI;
  if (_compression == "gzip") return Codec::GZIP;
  if (_compression == "lz4") return Codec::LZ4_RAW;
  if (_compression == "snappy") return Codec::SNAPPY;
  if (_compression == "zstd") return Codec::ZSTD;
  throw std::runtime_error("Unknown compression format: '" + _compression +
                           "'.");
}

ArrowConverter::TablePtr ArrowConverter::read_parquet(
    const std::string& _path) const {
  std::unique_ptr<columnar::parquet::FileReader> reader;
  try {
    reader = columnar::parquet::FileReader::open_file(_path);
  } catch (const columnar::Error& e) {
    throw std::runtime_error("Could not find or open file '" + _path +
                             "': " + e.what());
  }
  try {
    reader->read_metadata();
  } catch (const columnar::Error& e) {
    throw std::runtime_error("Could not open parquet file '" + _path +
                             "': " + e.what());
  }
  try {
    return reader->read_table(pool_runner());
  } catch (const columnar::Error& e) {
    throw std::runtime_error(std::string("Could not read table: ") + e.what());
  }
}

void ArrowConverter::number_texts(
    const std::vector<ArrayPtr>& _chunks, const std::string& _name,
    containers::FirstSeenNumbering* _numbering, std::int32_t* _out,
    containers::NumberingScratch* _scratch) const {
  // The numbering sees the texts of each chunk in the order of its rows:
  // all rows of a chunk of texts, and of a dictionary-encoded chunk the
  // entries its rows use, each once, in the order of their first rows (the
  // rows keep their entry's place in _out meanwhile). Texts are read where
  // they lie; values of other types are written as texts first, as the
  // encoding would see them.
  struct Source {
    const columnar::Array* values = nullptr;  // the texts (or dictionary)
    std::vector<strings::String> written;     // or these
    std::vector<std::int64_t> entries;        // dictionary: entries used
    std::int64_t rows = 0;
    std::int64_t items = 0;  // texts given to the numbering
    // Texts with 32-bit offsets, read without a call each.
    const char* data = nullptr;
    const std::int32_t* offsets = nullptr;
    const std::uint8_t* validity = nullptr;
    std::int64_t bit_offset = 0;
  };
  std::vector<Source> sources(_chunks.size());
  multithreading::WorkerPool::instance().run(
      _chunks.size(), [&](const std::size_t _c) {
        const auto& chunk = *_chunks[_c];
        auto& src = sources[_c];
        src.rows = chunk.length();
        std::int64_t begin = 0;
        for (std::size_t c = 0; c < _c; ++c) begin += _chunks[c]->length();
        const columnar::Array* values = &chunk;
        if (is_dictionary(chunk)) {
          src.entries = used_entries(chunk, _out + begin);
          src.items = static_cast<std::int64_t>(src.entries.size());
          values = chunk.dictionary().get();
        } else {
          src.items = src.rows;
        }
        if (is_binary(values->type()->id())) {
          src.values = values;
          const auto id = values->type()->id();
          const auto* offsets = values->buffer(1);
          const auto* data = values->buffer(2);
          if ((id == TypeId::STRING || id == TypeId::BINARY) && offsets &&
              offsets->data() && data && data->data()) {
            src.offsets =
                reinterpret_cast<const std::int32_t*>(offsets->data()) +
                values->offset();
            src.data = reinterpret_cast<const char*>(data->data());
            const auto* validity = values->buffer(0);
            if (values->null_count() > 0 && validity && validity->data() &&
                validity->size() > 0) {
              src.validity = validity->data();
              src.bit_offset = values->offset();
            } else if (values->null_count() > 0) {
              src.offsets = nullptr;  // all null: read as usual
            }
          }
          return;
        }
        const auto f = write_to_string_column(
            values == &chunk ? _chunks[_c] : chunk.dictionary(), _name);
        src.written.reserve(static_cast<std::size_t>(values->length()));
        for (std::int64_t i = 0; i < values->length(); ++i)
          src.written.push_back(f(static_cast<long>(i)));
      });

  std::vector<std::int64_t> ends;
  std::int64_t items = 0;
  for (const auto& src : sources) {
    items += src.items;
    ends.push_back(items);
  }
  const auto text_of = [&](std::size_t i) -> std::optional<std::string_view> {
    const auto item = static_cast<std::int64_t>(i);
    const auto c = static_cast<std::size_t>(
        std::upper_bound(ends.begin(), ends.end(), item) - ends.begin());
    const auto& src = sources[c];
    auto at = item - (c == 0 ? 0 : ends[c - 1]);
    if (!src.entries.empty()) at = src.entries[static_cast<std::size_t>(at)];
    if (!src.written.empty()) {
      const auto& s = src.written[static_cast<std::size_t>(at)];
      if (s.is_null()) return std::nullopt;
      return s.view();
    }
    if (src.offsets) {
      if (src.validity &&
          !columnar::bits::get(src.validity, src.bit_offset + at))
        return std::nullopt;
      return std::string_view(
          src.data + src.offsets[at],
          static_cast<std::size_t>(src.offsets[at + 1] - src.offsets[at]));
    }
    if (src.values->is_null(at)) return std::nullopt;
    return src.values->binary_value(at);
  };
  // Without dictionaries every row is an item: the rows are numbered in
  // place.
  const bool any_dictionary =
      std::any_of(_chunks.begin(), _chunks.end(),
                  [](const ArrayPtr& _c) { return is_dictionary(*_c); });
  if (!any_dictionary) {
    _numbering->add(static_cast<std::size_t>(items), text_of, _out, _scratch);
    return;
  }
  const auto numbers = std::make_unique_for_overwrite<std::int32_t[]>(
      static_cast<std::size_t>(items));
  _numbering->add(static_cast<std::size_t>(items), text_of, numbers.get(),
                  _scratch);

  // The rows' numbers: those of their texts, or of their entries.
  constexpr std::int64_t kStep = 1 << 16;
  std::vector<std::int64_t> row_begin(sources.size() + 1, 0);
  std::vector<std::pair<std::int64_t, std::size_t>> tasks;
  for (std::size_t c = 0; c < sources.size(); ++c) {
    row_begin[c + 1] = row_begin[c] + sources[c].rows;
    for (auto r = row_begin[c]; r < row_begin[c + 1]; r += kStep)
      tasks.emplace_back(r, c);
  }
  multithreading::WorkerPool::instance().run(
      tasks.size(), [&](const std::size_t _t) {
        const auto [from, c] = tasks[_t];
        const auto to = std::min(from + kStep, row_begin[c + 1]);
        const std::int32_t* first = numbers.get() + (c == 0 ? 0 : ends[c - 1]);
        if (is_dictionary(*_chunks[c])) {
          for (auto i = from; i < to; ++i)
            _out[i] = _out[i] < 0 ? -1 : first[_out[i]];
        } else {
          for (auto i = from; i < to; ++i) _out[i] = first[i - row_begin[c]];
        }
      });
}

namespace {

/// Gives an empty column _n zero values; the pages of a large one are
/// faulted in on the worker pool first (many small columns fault their
/// pages faster each on its own thread than all on all threads).
template <class T>
void extend_prefaulted(containers::Column<T>* _column, std::size_t _n) {
  constexpr std::size_t kLarge = std::size_t(32) << 20;
  if (auto* v = _column->in_memory_vector();
      v != nullptr && v->empty() && _n * sizeof(T) >= kLarge) {
    v->reserve(_n);
    multithreading::prefault(v->data(), _n * sizeof(T));
  }
  _column->extend(_n);
}

}  // namespace

containers::DataFrame ArrowConverter::parquet_to_df(
    const std::string& _path, const std::string& _name,
    const helpers::Schema& _schema) const {
  std::unique_ptr<columnar::parquet::FileReader> reader;
  try {
    reader = columnar::parquet::FileReader::open_file(_path);
  } catch (const columnar::Error& e) {
    throw std::runtime_error("Could not find or open file '" + _path +
                             "': " + e.what());
  }
  std::vector<std::int64_t> group_rows;
  try {
    reader->read_metadata();
    group_rows = reader->row_group_rows();
  } catch (const columnar::Error& e) {
    throw std::runtime_error("Could not open parquet file '" + _path +
                             "': " + e.what());
  }
  const auto nrows = static_cast<std::size_t>(reader->num_rows());

  enum class Kind { CODES, FLOATS, STRINGS };
  struct Target {
    std::string name;
    std::string role;
    Kind kind;
    containers::Encoding* encoding;
    int field;
  };

  const auto pool = options_.make_pool();
  std::vector<Target> targets;
  auto add = [&](const std::vector<std::string>& _names,
                 const std::string& _role, Kind _kind,
                 containers::Encoding* _encoding) {
    for (const auto& n : _names) {
      const int field = reader->schema()->get_field_index(n);
      if (field < 0) throw std::runtime_error("Column '" + n + "' not found!");
      targets.push_back(Target{n, _role, _kind, _encoding, field});
    }
  };
  // The roles in the order of the frame: categorical, join key, numerical,
  // target, text, time stamp, unused float, unused string.
  add(_schema.categorical_, roles::categorical, Kind::CODES, categories_.get());
  add(_schema.join_keys_, roles::join_key, Kind::CODES,
      join_keys_encoding_.get());
  add(_schema.numerical_, roles::numerical, Kind::FLOATS, nullptr);
  add(_schema.targets_, roles::target, Kind::FLOATS, nullptr);
  add(_schema.text_, roles::text, Kind::STRINGS, nullptr);
  add(_schema.time_stamps_, roles::time_stamp, Kind::FLOATS, nullptr);
  add(_schema.unused_floats_, roles::unused_float, Kind::FLOATS, nullptr);
  add(_schema.unused_strings_, roles::unused_string, Kind::STRINGS, nullptr);

  // The frame's columns are made at their final size and filled a few row
  // groups at a time: a load holds its columns and the decoded values of
  // those row groups, never the whole file's table beside the frame.
  std::vector<containers::Column<double>> floats;
  std::vector<containers::Column<std::int32_t>> codes;
  // Each code column's texts are numbered in the order of their first rows
  // by a numbering of its own, which keeps them in parts small enough for
  // the caches; the encoding sees each distinct text once, at the end.
  std::vector<std::unique_ptr<containers::FirstSeenNumbering>> seen;
  // Working room of the numberings, one per column: the columns of a run
  // are numbered side by side.
  std::vector<std::unique_ptr<containers::NumberingScratch>> scratch;
  std::vector<containers::Column<strings::String>> texts;
  std::vector<std::size_t> slot(targets.size());
  std::vector<int> fields;
  // Texts that become codes stay dictionary-encoded where the file holds
  // them so: each entry is numbered once, not once per row.
  std::vector<bool> dictionaries;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    fields.push_back(targets[t].field);
    dictionaries.push_back(targets[t].kind == Kind::CODES);
    switch (targets[t].kind) {
      case Kind::FLOATS:
        slot[t] = floats.size();
        floats.emplace_back(pool);
        break;
      case Kind::CODES:
        slot[t] = codes.size();
        codes.emplace_back(pool);
        seen.push_back(std::make_unique<containers::FirstSeenNumbering>());
        scratch.push_back(std::make_unique<containers::NumberingScratch>());
        break;
      case Kind::STRINGS:
        slot[t] = texts.size();
        texts.emplace_back(pool);
        break;
    }
  }

  // Whether the columns have their final size yet.
  bool sized = false;

  // Runs of enough row groups for a column chunk per thread, and no more,
  // since two runs (one read, one converted) are held beside the columns;
  // and of at most kRunRows rows (unless one row group has more), since
  // numbering a run's texts takes working room for each of its rows.
  const auto threads =
      std::max<std::size_t>(1, multithreading::WorkerPool::max_threads());
  const auto per_batch =
      std::min(threads, (threads + fields.size() - 1) /
                            std::max<std::size_t>(1, fields.size()));
  constexpr std::size_t kRunRows = std::size_t(1) << 18;
  struct Run {
    std::size_t first = 0;  // the first row group
    std::size_t begin_row = 0;
    std::size_t rows = 0;
    std::vector<std::size_t> starts;  // the first row of each row group
    std::vector<std::vector<ArrayPtr>> chunks;
  };
  std::vector<Run> runs;
  {
    std::size_t begin_row = 0;
    // The first run is short: nothing is converted while it is read.
    std::size_t count = 0;
    for (std::size_t first = 0; first < group_rows.size(); first += count) {
      Run run;
      run.first = first;
      run.begin_row = begin_row;
      const auto wanted =
          first == 0 ? std::max<std::size_t>(1, per_batch / 4) : per_batch;
      count = 0;
      while (count < wanted && first + count < group_rows.size()) {
        const auto rows = static_cast<std::size_t>(group_rows[first + count]);
        if (count > 0 && run.rows + rows > kRunRows) break;
        run.starts.push_back(begin_row + run.rows);
        run.rows += rows;
        ++count;
      }
      begin_row += run.rows;
      runs.push_back(std::move(run));
    }
  }

  const auto read = [&](Run& _run) {
    // Floats go into their columns as soon as their chunk is read, on the
    // thread that read it (each chunk's rows are its own): the run holds
    // only the chunks of codes and texts.
    const auto take = [&](std::size_t _t, std::size_t _g,
                          const ArrayPtr& _chunk) {
      if (!sized || targets[_t].kind != Kind::FLOATS) return false;
      if (_chunk->length() > 0)
        fill_floats(_chunk, targets[_t].name,
                    floats[slot[_t]].data() + _run.starts[_g]);
      return true;
    };
    try {
      _run.chunks = reader->read_row_groups(
          static_cast<int>(_run.first), static_cast<int>(_run.starts.size()),
          fields, pool_runner(), dictionaries, take);
    } catch (const columnar::Error& e) {
      throw std::runtime_error(std::string("Could not read table: ") +
                               e.what());
    }
  };

  // Each column's texts are first numbered by a table of its own, in the
  // order of the rows: the encoding must see the first column's texts
  // before the second's, as when whole columns are coded one by one.
  const auto convert = [&](Run& _run) {
    // The columns' numberings are their own, so the columns of codes are
    // numbered side by side (the threads one column's steps leave idle
    // work on the other's).
    std::vector<std::size_t> numbered;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (targets[t].kind == Kind::CODES && _run.rows > 0)
        numbered.push_back(t);
    }
    multithreading::WorkerPool::instance().run(
        numbered.size(), [&](const std::size_t _k) {
          const auto t = numbered[_k];
          number_texts(_run.chunks[t], targets[t].name, seen[slot[t]].get(),
                       codes[slot[t]].data() + _run.begin_row,
                       scratch[slot[t]].get());
          _run.chunks[t].clear();
        });
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (targets[t].kind == Kind::FLOATS) {
        // Read before the columns had their size.
        for (std::size_t g = 0; g < _run.chunks[t].size(); ++g) {
          const auto& chunk = _run.chunks[t][g];
          if (chunk && chunk->length() > 0)
            fill_floats(chunk, targets[t].name,
                        floats[slot[t]].data() + _run.starts[g]);
        }
      }
      if (targets[t].kind == Kind::STRINGS) {
        for (const auto& chunk : _run.chunks[t])
          append_strings(chunk, targets[t].name, &texts[slot[t]]);
      }
      _run.chunks[t].clear();
    }
  };

  // The chunks' large buffers are reused from run to run by any thread,
  // and go back to the system after the last run.
  std::optional<memmap::large_blocks::Reuse> reuse(std::in_place);

  // Each run is converted while the next one is read, so that the threads
  // one of them leaves idle work on the other.
  // The columns are made at their final size while the first run is read:
  // in memory they start zero-filled, which is worth spreading over the
  // threads that reading one run leaves idle.
  multithreading::WorkerPool::instance().run(
      1 + floats.size() + codes.size(), [&](const std::size_t _i) {
        if (_i == 0) {
          if (!runs.empty()) read(runs[0]);
        } else if (_i <= floats.size()) {
          extend_prefaulted(&floats[_i - 1], nrows);
        } else {
          extend_prefaulted(&codes[_i - 1 - floats.size()], nrows);
        }
      });
  sized = true;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r + 1 < runs.size()) {
      multithreading::WorkerPool::instance().run(2, [&](const std::size_t _i) {
        if (_i == 0) {
          read(runs[r + 1]);
        } else {
          convert(runs[r]);
        }
      });
    } else {
      convert(runs[r]);
    }
  }
  runs.clear();
  reuse.reset();
  // Only the numberings' texts are needed from here on.
  for (auto& numbering : seen) numbering->finish();

  // The columns' texts coded by the encodings, column by column, each in
  // the order of its first rows; then the rows' numbers become codes. The
  // encodings grow once for all columns.
  scratch.clear();
  // What the runs freed goes back to the system before the encodings grow.
  malloc_trim(0);
  {
    std::vector<std::pair<containers::Encoding*, std::size_t>> more;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (targets[t].kind != Kind::CODES) continue;
      auto* encoding = targets[t].encoding;
      const auto it = std::find_if(
          more.begin(), more.end(),
          [encoding](const auto& _m) { return _m.first == encoding; });
      if (it == more.end()) {
        more.emplace_back(encoding, seen[slot[t]]->size());
      } else {
        it->second += seen[slot[t]]->size();
      }
    }
    for (const auto& [encoding, count] : more)
      containers::reserve_texts(encoding, count);
  }
  for (std::size_t t = 0; t < targets.size(); ++t) {
    if (targets[t].kind != Kind::CODES) continue;
    auto& encoding = *targets[t].encoding;
    // The encoding takes over the memory of the new texts where it can.
    const auto texts = seen[slot[t]]->texts();
    auto storage = seen[slot[t]]->take_storage();
    seen[slot[t]].reset();
    std::vector<std::int32_t> code_of(texts.size());
    containers::code_distinct_texts(texts, &encoding, code_of.data(), &storage);
    const std::int32_t null_code = encoding[strings::String()];
    std::int32_t* out = nrows > 0 ? codes[slot[t]].data() : nullptr;
    const std::size_t blocks = std::min<std::size_t>(nrows, 256);
    // Texts that were all new to the encoding have codes in the order of
    // their numbers, from the first on: the rows' numbers are shifted, and
    // kept as they are when the encoding was empty.
    std::vector<std::uint8_t> in_order(blocks, 1);
    const std::int32_t shift = code_of.empty() ? 0 : code_of[0];
    multithreading::WorkerPool::instance().run(
        blocks, [&](const std::size_t _b) {
          const auto m = code_of.size();
          for (std::size_t k = m * _b / blocks; k < m * (_b + 1) / blocks; ++k)
            if (code_of[k] != shift + static_cast<std::int32_t>(k)) {
              in_order[_b] = 0;
              break;
            }
        });
    const bool shifted = std::all_of(in_order.begin(), in_order.end(),
                                     [](std::uint8_t _b) { return _b != 0; });
    if (shifted && shift == 0 && null_code == -1) continue;
    multithreading::WorkerPool::instance().run(
        blocks, [&](const std::size_t _b) {
          const std::size_t from = nrows * _b / blocks;
          const std::size_t to = nrows * (_b + 1) / blocks;
          if (shifted) {
            for (std::size_t i = from; i < to; ++i)
              out[i] = out[i] < 0 ? null_code : out[i] + shift;
          } else {
            for (std::size_t i = from; i < to; ++i)
              out[i] = out[i] < 0 ? null_code
                                  : code_of[static_cast<std::size_t>(out[i])];
          }
        });
  }

  seen.clear();
  // The row groups were decoded by the worker threads into arenas of their
  // own; without a trim the process would keep the memory they freed.
  malloc_trim(0);

  containers::DataFrame df(_name, categories_, join_keys_encoding_, pool);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const auto& target = targets[t];
    switch (target.kind) {
      case Kind::FLOATS:
        floats[slot[t]].set_name(target.name);
        df.add_float_column(floats[slot[t]], target.role);
        break;
      case Kind::CODES:
        codes[slot[t]].set_name(target.name);
        df.add_int_column(codes[slot[t]], target.role);
        break;
      case Kind::STRINGS:
        texts[slot[t]].set_name(target.name);
        df.add_string_column(texts[slot[t]], target.role);
        break;
    }
  }
  return df;
}

void ArrowConverter::to_parquet(const TablePtr& _table,
                                const std::string& _fname,
                                const std::string& _compression) const {
  columnar::parquet::WriteOptions options;
  options.codec = parse_compression(_compression);
  options.row_group_size = 100000;
  options.run_tasks = pool_runner();
  const std::string path = _fname.find(".parquet") == std::string::npos
                               ? _fname + ".parquet"
                               : _fname;
  try {
    columnar::parquet::write_table(*_table, path, options);
  } catch (const columnar::parquet::IoError& e) {
    throw std::runtime_error("Could not create file '" + path +
                             "': " + e.what());
  } catch (const columnar::Error& e) {
    throw std::runtime_error(std::string("Could not write table: ") + e.what());
  }
}

}  // namespace dataio
}  // namespace engine
