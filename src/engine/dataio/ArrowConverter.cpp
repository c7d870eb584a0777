// Data frames from Arrow arrays: the conversion of every Arrow type to float
// and string columns, and the reading of whole streams and tables.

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
#include "engine/dataio/ArrowChunks.hpp"
#include "engine/dataio/LoadTargets.hpp"
#include "util/Parser.hpp"
#include "engine/containers/EncodeTexts.hpp"
#include "util/Roles.hpp"
#include "memmap/LargeBlocks.hpp"
#include "multithreading/Prefault.hpp"
#include "multithreading/WorkerPool.hpp"

namespace engine {
namespace dataio {

namespace {}  // namespace

namespace roles = util::roles;

// ----------------------------------------------------------------------------
// Shared with the Parquet reader (ArrowChunks.hpp)

columnar::TaskRunner pool_runner() {
  // The runner captures nothing, so copies of it can outlive this call; the pool is looked up at
  // each run, not when the runner is made.
  return [](std::size_t _n, const std::function<void(std::size_t)>& _task) {
    multithreading::WorkerPool::instance().run(_n, _task);
  };
}

// The five types share one reader: the float, string and code conversions fetch their values with
// binary_value. Decimals are not in the list, because they count as numbers (see is_numeric).
bool is_binary(columnar::TypeId _id) {
  return _id == columnar::TypeId::STRING ||
         _id == columnar::TypeId::LARGE_STRING ||
         _id == columnar::TypeId::BINARY ||
         _id == columnar::TypeId::LARGE_BINARY ||
         _id == columnar::TypeId::FIXED_SIZE_BINARY;
}

// _slot needs room for all rows of the chunk. Rows with the indices 5, 2, null, 5 over a
// dictionary of six entries give the list {5, 2} and the slots 0, 1, -1, 0; the four unused
// entries do not appear.
std::vector<std::int64_t> used_entries(const columnar::Array& _chunk,
                                       std::int32_t* _slot) {
  const auto n = _chunk.length();
  // Returning here leaves _slot untouched and lets an empty chunk come without a dictionary, which
  // the next line would dereference.
  if (n == 0) return {};
  const auto size = _chunk.dictionary()->length();
  // From dictionary index to place in the list, -1 until a row uses the entry. This costs memory
  // in the size of the dictionary but makes the test for a first use a single array access.
  std::vector<std::int32_t> place(static_cast<std::size_t>(size), -1);
  std::vector<std::int64_t> entries;
  // 32-bit indices are read straight from the buffer; other index widths go through dict_index,
  // which is called once per row.
  const bool int32_indices =
      _chunk.type()->index_type_ &&
      _chunk.type()->index_type_->id() == columnar::TypeId::INT32;
  const std::int32_t* indices =
      int32_indices ? _chunk.values<std::int32_t>() : nullptr;
  // Asked once, so that a chunk without nulls skips the null test of its rows.
  const bool nulls = _chunk.null_count() > 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (nulls && _chunk.is_null(i)) {
      _slot[i] = -1;
      continue;
    }
    const std::int64_t k = indices ? indices[i] : _chunk.dict_index(i);
    // An index outside the dictionary counts as a missing value, not as an error. The test must
    // come before the access to place, which has exactly size elements.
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
  return _chunk.type()->id() == columnar::TypeId::DICTIONARY &&
         _chunk.dictionary();
}

namespace {

using columnar::Array;
using columnar::TimeUnit;
using columnar::TypeId;

// The mark of a missing value in float columns; the conversions below return it for null rows and
// for texts that are not numbers.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// Seconds per unit of a time stamp, time of day or date.
double seconds_per_unit(const columnar::DataType& _t) {
  // The two date types fix their unit by themselves, days for DATE32 and milliseconds for DATE64,
  // so unit_ is not consulted for them.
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
  // A time stamp with a time zone gives false here, so neither target finds a writer for it and
  // the conversion ends in the error of unsupported(), which names the field.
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
  // The storage width follows from the type: DATE32 and TIME32 hold 32-bit counts, the remaining
  // time types 64-bit ones. A new time type must be read with its own width, or neighbouring rows
  // would be mixed.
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
      // DATE64 is treated as milliseconds whatever unit_ holds: 86400000 gives 86400000 / 1e3 =
      // 86400 seconds, one day.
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
  // The last byte is the most significant one and carries the sign. The value must have at least
  // one byte, since back() on an empty view is undefined.
  const bool neg = static_cast<std::uint8_t>(bytes.back()) & 0x80;
  double v = 0.0;
  // Runs from the most significant byte down to byte 0. For a negative number the inverted bytes
  // are summed, which gives the magnitude less one. Example: -5 is stored as fb ff ... ff,
  // inverted 04 00 ... 00, so v is 4 and the next step makes it -(4 + 1) = -5; with scale 2 the
  // result is -0.05.
  for (std::size_t k = bytes.size(); k-- > 0;) {
    const auto b = static_cast<std::uint8_t>(bytes[k]);
    v = v * 256.0 +
        static_cast<double>(neg ? static_cast<std::uint8_t>(~b) : b);
  }
  if (neg) v = -(v + 1.0);
  // The sum is kept in a double, so an unscaled value beyond 2^53 is rounded to what a double can
  // hold.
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
    // A duration is its plain count in its own unit; unlike the time types it is not converted to
    // seconds.
    case TypeId::INT64:
    case TypeId::DURATION:
      // Integers beyond 2^53 may be rounded by the cast: 9007199254740993 becomes
      // 9007199254740992. The string target avoids this by printing integers from their own type.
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
      // Half floats have no C++ type here, so their 16 raw bits are read as an unsigned integer
      // and decoded.
      return columnar::half_to_double(_a.values<std::uint16_t>()[_i]);
    case TypeId::FLOAT:
      return _a.values<float>()[_i];
    case TypeId::DOUBLE:
      return _a.values<double>()[_i];
    case TypeId::DECIMAL128:
    case TypeId::DECIMAL256:
      return decimal_value(_a, _i);
    default:
      // A type without a case yields NaN and no error. A type added to is_numeric therefore needs
      // a case here as well, or its whole column would silently read as missing.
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

// Called when no writer took the type. Being noreturn, it lets the two dispatchers end without a
// return statement.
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
  // The pattern of all writers: nullopt says that the type belongs to another writer; otherwise
  // the result is a function from row number to value. Nulls are handled inside that function, so
  // callers need no test of their own.
  if (_array->type()->id() != TypeId::BOOL) return std::nullopt;
  // The function holds its own copy of the array pointer and so keeps the buffers alive for as
  // long as it exists.
  return [a = _array](long _i) -> double {
    if (a->is_null(_i)) return NaN;
    return a->bool_value(_i) ? 1.0 : 0.0;
  };
}

std::optional<ArrowConverter::FloatFunction>
ArrowConverter::write_dict_to_float_column(const ArrayPtr& _array) const {
  if (_array->type()->name() != "dictionary") return std::nullopt;
  // A missing dictionary is an error as soon as the function is built, even if the chunk has no
  // rows.
  if (!_array->dictionary())
    throw std::runtime_error("Dictionary-encoded array without dictionary.");
  // The dictionary's values are converted by the same dispatcher, so they may have whatever type a
  // plain column may have. An unsupported value type is reported under the field name
  // "dictionary", not under the column's name.
  const auto inner = write_to_float_column(_array->dictionary(), "dictionary");
  const auto size = _array->dictionary()->length();
  return [a = _array, inner, size](long _i) -> double {
    if (a->is_null(_i)) return NaN;
    const auto k = a->dict_index(_i);
    // Checked before the inner function is called, which does no range check itself. A null among
    // the dictionary's values is caught by the inner function, so both kinds of null end as NaN.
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
    // A text the parser does not accept becomes NaN like a null; a column of mixed texts thus
    // loads without an error, and the two cases cannot be told apart afterwards.
    const auto [v, ok] = util::Parser::to_double(a->binary_value(_i));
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
  // The first writer that takes the type wins. The choice is made once per array, not once per
  // row; the returned function then only reads values.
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
    // A null row gives the null string, which is not the same as an empty text.
    if (a->is_null(_i)) return strings::String();
    return strings::String(a->bool_value(_i) ? "true" : "false");
  };
}

std::optional<ArrowConverter::StringFunction>
ArrowConverter::write_dict_to_string_column(const ArrayPtr& _array) const {
  if (_array->type()->name() != "dictionary") return std::nullopt;
  if (!_array->dictionary())
    throw std::runtime_error("Dictionary-encoded array without dictionary.");
  // Built once for the whole dictionary, but the function below converts the entry again for each
  // row that refers to it. fill_codes avoids that by converting each used entry once.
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
  // Integers are left to the next writer, because this one goes through a double. That also holds
  // for decimals: digits beyond the precision of a double are lost in the text.
  const auto id = _array->type()->id();
  if (id != TypeId::HALF_FLOAT && id != TypeId::FLOAT && id != TypeId::DOUBLE &&
      id != TypeId::DECIMAL128 && id != TypeId::DECIMAL256) {
    return std::nullopt;
  }
  return [a = _array](long _i) -> strings::String {
    if (a->is_null(_i)) return strings::String();
    return strings::String(
        util::Parser::to_precise_string(numeric_value(*a, _i)));
  };
}

std::optional<ArrowConverter::StringFunction>
ArrowConverter::write_int_to_string_column(const ArrayPtr& _array) const {
  const auto id = _array->type()->id();
  if (!_array->type()->is_integer() && id != TypeId::DURATION)
    return std::nullopt;
  // Each width is printed from its own type, never through a double, so that large keys such as
  // 9007199254740993 keep their last digit and different keys stay different texts.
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
        // std::to_string promotes the byte to int, so 65 gives "65" and not the character "A".
        return strings::String(std::to_string(a->values<std::uint8_t>()[_i]));
      case TypeId::UINT16:
        return strings::String(std::to_string(a->values<std::uint16_t>()[_i]));
      case TypeId::UINT32:
        return strings::String(std::to_string(a->values<std::uint32_t>()[_i]));
      case TypeId::UINT64:
        return strings::String(std::to_string(a->values<std::uint64_t>()[_i]));
      // INT64 and DURATION, both stored as signed 64-bit counts; a duration is printed without its
      // unit.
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
    // The text is made from seconds held in a double. For dates of our time that resolves about a
    // quarter of a microsecond, so finer digits of nanosecond stamps do not survive.
    return strings::String(util::Parser::ts_to_string(time_seconds(*a, _i)));
  };
}

ArrowConverter::StringFunction ArrowConverter::write_to_string_column(
    const ArrayPtr& _array, const std::string& _field_name) const {
  // Same scheme as in write_to_float_column, with the numeric types split between the float and
  // the integer writer.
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
  // Callers size their output by the length of the chunked array and run this check before they
  // write a chunk, so the checks also guard the bounds of that output.
  if (!_chunk)
    throw std::runtime_error("Could not extract chunk from field '" + _name +
                             "'!");
  if (!_chunk->type())
    throw std::runtime_error("Could not extract type from field '" + _name +
                             "'!");
  // With a length of 10 and an offset of 6, a chunk of 5 rows fails, since 10 < 11, while one of 4
  // rows just fits.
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
  // Without a bitmap, or when the first row does not start on a byte boundary, bit j of the bitmap
  // is not row j, so the nulls are asked for one by one. An offset of 16 can take the fast way
  // below, one of 3 cannot.
  if (v == nullptr || v->size() == 0 || _a.offset() % 8 != 0) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (_a.is_null(i)) _out[i] = NaN;
    }
    return;
  }
  const std::uint8_t* bits = v->data() + _a.offset() / 8;
  for (std::int64_t i = 0; i < n; i += 8) {
    // Eight set bits are eight valid rows. In a last byte with fewer rows, the inner loop stops at
    // n: with 10 rows the second byte is looked at for rows 8 and 9 only, whatever its other bits
    // hold.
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
  // A column on a pool has no vector and is left alone.
  auto* v = _c->in_memory_vector();
  if (v == nullptr) return;
  const std::size_t need = v->size() + _n;
  if (need <= v->capacity()) return;
  // A first batch of 1000 rows into an empty column reserves 65536 values, one of 100000 rows
  // 6400000. The doubling keeps the number of moves small for a long stream; reserving just what
  // is needed could copy the whole column at each batch.
  v->reserve(
      std::max({need, v->capacity() * 2, _n * 64, std::size_t(1) << 16}));
}

}  // namespace

void ArrowConverter::fill_floats(const ArrayPtr& _chunk,
                                 const std::string& _name, double* _out) const {
  // _out must have room for all rows of the chunk. With no rows nothing is written, so to_column
  // may pass a null pointer then.
  const auto n = _chunk->length();
  if (_chunk->type()->id() == TypeId::DOUBLE) {
    // The common case without a function call per row.
    if (n > 0)
      std::memcpy(_out, _chunk->values<double>(),
                  static_cast<std::size_t>(n) * sizeof(double));
    // Has to follow the copy: the buffer holds arbitrary values in null rows, and the copy would
    // overwrite a NaN written earlier.
    set_nulls(*_chunk, _out);
    return;
  }
  if (_chunk->type()->id() == TypeId::TIMESTAMP &&
      _chunk->type()->timezone_.empty()) {
    // Time stamps without a call per row: the seconds, then the nulls.
    const std::int64_t* v = _chunk->values<std::int64_t>();
    // Units per second, used as a divisor as in time_seconds, so that the fast way and the
    // function per row give the same doubles.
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
    // Null rows are converted too, which does no harm as every 64-bit integer has a double;
    // set_nulls then replaces the results.
    for (std::int64_t i = 0; i < n; ++i)
      _out[i] = static_cast<double>(v[i]) / per_second;
    set_nulls(*_chunk, _out);
    return;
  }
  // The remaining types, including time stamps with a time zone, for which this call throws.
  const auto f = write_to_float_column(_chunk, _name);
  for (std::int64_t i = 0; i < n; ++i) _out[i] = f(static_cast<long>(i));
}

template <>
containers::Column<double> ArrowConverter::to_column<double>(
    const std::shared_ptr<memmap::Pool>& _pool, const std::string& _name,
    const ChunkedArrayPtr& _array) const {
  if (!_array) throw std::runtime_error("Column '" + _name + "' not found!");
  // The column gets its full length at once and the chunks are written side by side into it, so
  // its data never moves while out is in use.
  containers::Column<double> col(_pool,
                                 static_cast<std::size_t>(_array->length()));
  double* out = _array->length() > 0 ? col.data() : nullptr;
  std::int64_t offset = 0;
  for (const auto& chunk : _array->chunks()) {
    // Kept before check_chunk advances the offset: it is where this chunk starts, and the check
    // has to pass before fill_floats writes there.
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
    // Made anew for each chunk, because the function is bound to one array and each chunk may
    // bring its own dictionary.
    const auto f = write_to_string_column(chunk, _name);
    for (std::int64_t i = 0; i < chunk->length(); ++i)
      col.push_back(f(static_cast<long>(i)));
  }
  col.set_name(_name);
  return col;
}

namespace {}  // namespace

void ArrowConverter::fill_codes(const ArrayPtr& _chunk,
                                const std::string& _name,
                                containers::Encoding* _encoding,
                                std::int32_t* _out) const {
  const auto n = _chunk->length();
  const auto id = _chunk->type()->id();
  // A dictionary chunk that lacks its dictionary passes by this branch and fails further down in
  // write_to_string_column.
  if (id == TypeId::DICTIONARY && _chunk->dictionary()) {
    // Each dictionary value that a row uses is encoded once, in the order
    // of the rows, as coding the rows one by one would.
    const auto values =
        write_to_string_column(_chunk->dictionary(), "dictionary");
    // _out serves twice: it first takes each row's slot in entries, and the last loop replaces the
    // slot by the code. With the dictionary {a, b, c} and the rows c, null, a, c the entries are
    // {2, 0} and the slots 0, -1, 1, 0. So c is coded before a, and b is never added to the
    // encoding.
    const auto entries = used_entries(*_chunk, _out);
    std::vector<std::int32_t> entry_codes(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
      entry_codes[k] = (*_encoding)[values(static_cast<long>(entries[k]))];
    // Looked up once instead of per row. Negative slots, which stand for nulls and for indices
    // outside the dictionary, both get it.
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
  // Other types are coded by their text. A null row comes back as the null string, so it gets the
  // same code as in the branches above.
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
  // All chunks are checked before the first text is coded: encode_chunks dereferences them without
  // a test, and a bad chunk then fails before the encoding has taken up new texts.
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
    // A single chunk of another type sends the whole column the second way, as the rows of all
    // chunks are numbered together.
    all_texts = all_texts && is_binary(chunk->type()->id());
  }

  if (all_texts) {
    // Finds the chunk of a row by binary search in the running ends. Chunks of 3, 0 and 2 rows
    // have the ends 3, 3, 5; for row 3 upper_bound skips both 3s and gives chunk 2, row 3 - 3 = 0.
    // A lower_bound would stop at the first chunk, one row past its end. The returned views point
    // into the chunks, which must stay alive during the coding.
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
    // Afterwards _out holds each row's text number, negative for a null, and not yet a code.
    number_texts(_chunks, _name, &numbering, _out);
    std::vector<std::int32_t> code_of(numbering.size());
    // The distinct texts are handed over in the order of their first rows; code_of then leads from
    // a text's number to its code.
    containers::code_distinct_texts(numbering.texts(), _encoding,
                                    code_of.data());
    const std::int32_t null_code = (*_encoding)[strings::String()];
    const auto n = static_cast<std::size_t>(offset);
    // At most 256 tasks and never more than there are rows. Without rows there are no tasks, so
    // the divisions by blocks are not reached.
    const std::size_t blocks = std::min<std::size_t>(n, 256);
    multithreading::WorkerPool::instance().run(
        blocks, [&](const std::size_t _b) {
          // The end of one block is the start of the next: with 1000 rows and 256 blocks, block 0
          // covers rows 0 to 2 and block 1 rows 3 to 6. Each row must be handled exactly once,
          // since a second pass would take a code for a text number.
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
    const schema::Schema& _schema) const {
  // An optional, so that the reader can be built inside the try block and still live until the
  // last batch. Errors of the columnar layer go on as std::runtime_error with the same message.
  std::optional<columnar::ipc::StreamReader> reader;
  try {
    reader.emplace(_in);
  } catch (const columnar::Error& e) {
    throw std::runtime_error(e.what());
  }

  using Kind = LoadKind;
  // One column of the future frame. Of the three optionals only the one that matches kind is
  // filled.
  struct Target : LoadTarget {
    std::optional<containers::Column<double>> floats;
    std::optional<containers::Column<std::int32_t>> codes;
    std::optional<containers::Column<strings::String>> strings;
  };

  // The batches' values go straight into columns where the frame keeps its
  // data (its pool, when it has one).
  const auto pool = options_.make_pool();
  std::vector<Target> targets;
  for (const auto& found :
       load_targets(*reader->schema(), _schema, categories_.get(),
                    join_keys_encoding_.get())) {
    // The column is created after the push, in its final element. The reference t is good only
    // until the next push_back, so it stays within this iteration.
    targets.push_back(Target{found, std::nullopt, std::nullopt, std::nullopt});
    auto& t = targets.back();
    switch (t.kind) {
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
          // The number of rows before this batch, taken before the column grows. set_nulls counts
          // its rows from the chunk's start and needs this offset; data() is asked again after the
          // append, which may have moved the values.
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
          // May add texts to an encoding that several columns share, so two such conversions must
          // not run at the same time.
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
    // These targets keep their order in the frame, which makes the codes of new texts the same on
    // each run.
    std::vector<Target*> in_order;
    for (auto& t : targets) {
      (pool == nullptr && t.kind == Kind::FLOATS ? apart : in_order)
          .push_back(&t);
    }
    // In memory, three float columns and two code columns make four tasks; with a pool the same
    // five columns make one. The tasks refer to the batch and to both lists, so all of them must
    // be done before this iteration ends.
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

  // The frame is made only after the last batch, so a stream that breaks off yields no frame.
  // Texts coded until then remain in the encodings, which this converter holds on to.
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
    const schema::Schema& _schema) const {
  if (!_table) throw std::runtime_error("No table passed");
  if (!_table->schema()) throw std::runtime_error("_table has no schema");

  const auto pool = options_.make_pool();
  containers::DataFrame df(_name, categories_, join_keys_encoding_, pool);

  // Codes one column and adds it under the role. A name the table does not have is reported by
  // encode_column, as by to_column for the other columns.
  auto encode = [&](const std::string& _col_name,
                    containers::Encoding* _encoding, const std::string& _role) {
    auto codes = encode_column(
        pool, _col_name, _table->get_column_by_name(_col_name), _encoding);
    df.add_int_column(codes, _role);
  };

  // Columns are coded one after the other, in the order of the schema, because those of one role
  // share an encoding and new texts are numbered as they come.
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

}  // namespace dataio
}  // namespace engine
