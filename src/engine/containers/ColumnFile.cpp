// Writes the binary column files of a saved data frame: every number
// big-endian, texts as an 8-byte length followed by their bytes.

#include "engine/containers/ColumnFile.hpp"

#include <cerrno>

#include "util/WriteFile.hpp"
#include <Poco/ByteOrder.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace engine {
namespace containers {

namespace {

// Bounds the conversion buffer: 65,536 values take 256 KiB as integers and 512 KiB as doubles,
// however long the column is.
constexpr std::size_t chunk_values = 1 << 16;

constexpr std::uint64_t max_text_length = std::uint64_t(1) << 30;

// Copies the bits into an unsigned integer of equal size, so that bytes can be swapped without
// changing the value's meaning. Reading through a cast pointer would break the aliasing rules.
template <class T, class U>
U to_bits(T value) {
  static_assert(sizeof(T) == sizeof(U));
  U bits;
  std::memcpy(&bits, &value, sizeof(T));
  return bits;
}

template <class T, class U>
T from_bits(U bits) {
  static_assert(sizeof(T) == sizeof(U));
  T value;
  std::memcpy(&value, &bits, sizeof(T));
  return value;
}

// Converts chunk by chunk in the buffer and leaves the source untouched. For n = 150,000 the
// chunks hold 65,536, 65,536 and 18,928 values; for n = 0 nothing is written.
template <class T, class U>
void write_big_endian(
    const T* values, std::size_t n, std::vector<U>* buffer,
    const std::function<void(const char*, std::size_t)>& write_bytes) {
  for (std::size_t begin = 0; begin < n; begin += chunk_values) {
    const auto end = std::min(n, begin + chunk_values);
    // The last chunk may be shorter, and the byte count below is taken from the buffer's size.
    buffer->resize(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      (*buffer)[i - begin] =
          Poco::ByteOrder::toBigEndian(to_bits<T, U>(values[i]));
    }
    write_bytes(reinterpret_cast<const char*>(buffer->data()),
                buffer->size() * sizeof(U));
  }
}

// Expects the raw big-endian bytes already in the array, and must run exactly once on them, since
// a second pass would swap them back on a little-endian machine.
template <class T, class U>
void convert_in_place(T* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = from_bits<T, U>(
        Poco::ByteOrder::fromBigEndian(to_bits<T, U>(values[i])));
  }
}

}  // namespace

// ------------------------------------------------------------------------

ColumnFileWriter::ColumnFileWriter(const std::string& path)
    : path_(path),
      stream_(path, std::ios::out | std::ios::binary | std::ios::trunc) {
  if (!stream_.is_open()) {
    throw std::runtime_error("Could not open the file '" + path_ +
                             "' for writing.");
  }
}

// Destroying the stream closes the file but reports no failure, so a writer that succeeded must
// have gone through close().
ColumnFileWriter::~ColumnFileWriter() = default;

void ColumnFileWriter::check() const {
  if (!stream_) {
    // The failed write of the stream's buffer left its reason in errno.
    throw util::write_error(path_, errno);
  }
}

// The stream buffers its output, so a failure may surface only at a later write or in close().
void ColumnFileWriter::write_bytes(const char* bytes, std::size_t n) {
  stream_.write(bytes, static_cast<std::streamsize>(n));
  check();
}

void ColumnFileWriter::write_u64(std::uint64_t value) {
  const auto be = Poco::ByteOrder::toBigEndian(Poco::UInt64(value));
  write_bytes(reinterpret_cast<const char*>(&be), sizeof(be));
}

// The length precedes the bytes: "ab" takes ten bytes, seven zeros, a 2 and the two letters. An
// empty text is just its eight-byte length.
void ColumnFileWriter::write_text(std::string_view text) {
  write_u64(text.size());
  write_bytes(text.data(), text.size());
}

void ColumnFileWriter::write_values(const std::int32_t* values, std::size_t n) {
  std::vector<Poco::UInt32> buffer;
  write_big_endian<std::int32_t, Poco::UInt32>(
      values, n, &buffer,
      [this](const char* b, std::size_t k) { write_bytes(b, k); });
}

void ColumnFileWriter::write_values(const double* values, std::size_t n) {
  std::vector<Poco::UInt64> buffer;
  write_big_endian<double, Poco::UInt64>(
      values, n, &buffer,
      [this](const char* b, std::size_t k) { write_bytes(b, k); });
}

void ColumnFileWriter::close() {
  // Flushing first pushes the buffered bytes out, so their failure is checked before closing,
  // which is then checked on its own.
  stream_.flush();
  check();
  stream_.close();
  check();
}

// ------------------------------------------------------------------------

ColumnFileReader::ColumnFileReader(const std::string& path)
    : path_(path), remaining_(0), stream_(path, std::ios::binary) {
  if (!stream_.is_open()) {
    throw std::runtime_error("The column file '" + path_ +
                             "' could not be opened!");
  }
  // The size is found by seeking to the end and back. It becomes the budget against which later
  // lengths are checked.
  stream_.seekg(0, std::ios::end);
  const auto size = stream_.tellg();
  stream_.seekg(0, std::ios::beg);
  if (!stream_ || size < 0) {
    throw std::runtime_error("The column file '" + path_ +
                             "' could not be read!");
  }
  remaining_ = static_cast<std::uint64_t>(size);
}

void ColumnFileReader::throw_corrupted() const {
  throw std::runtime_error("The column file '" + path_ +
                           "' is truncated or corrupted.");
}

// Keeps remaining_ equal to the file's size less the bytes read so far. It is lowered only after a
// complete read, and a file that became shorter since it was opened is caught by the stream's
// state and count.
void ColumnFileReader::read_bytes(char* bytes, std::size_t n) {
  if (n > remaining_) {
    throw_corrupted();
  }
  stream_.read(bytes, static_cast<std::streamsize>(n));
  if (!stream_ || static_cast<std::size_t>(stream_.gcount()) != n) {
    throw_corrupted();
  }
  remaining_ -= n;
}

std::uint64_t ColumnFileReader::read_u64() {
  Poco::UInt64 be = 0;
  read_bytes(reinterpret_cast<char*>(&be), sizeof(be));
  return Poco::ByteOrder::fromBigEndian(be);
}

std::string ColumnFileReader::read_text() {
  const auto n = read_u64();
  // The length is checked before the string is built: a claimed 500 bytes with 20 left fails
  // without allocating.
  if (n > remaining_ || n > max_text_length) {
    throw_corrupted();
  }
  std::string text(static_cast<std::size_t>(n), '\0');
  if (n > 0) {
    read_bytes(text.data(), text.size());
  }
  return text;
}

void ColumnFileReader::check_count(std::uint64_t n, std::size_t size) const {
  // Divides instead of multiplying, because n * size could overflow: 2^61 values of 8 bytes would
  // wrap to 0 and pass. With 100 bytes left and a size of 8, at most 12 values are accepted.
  if (size > 0 && n > remaining_ / size) {
    throw_corrupted();
  }
}

void ColumnFileReader::read_values(std::int32_t* values, std::size_t n) {
  // Once this holds, the byte count in the next step cannot overflow. The caller must provide room
  // for n values.
  check_count(n, sizeof(std::int32_t));
  read_bytes(reinterpret_cast<char*>(values), n * sizeof(std::int32_t));
  convert_in_place<std::int32_t, Poco::UInt32>(values, n);
}

void ColumnFileReader::read_values(double* values, std::size_t n) {
  check_count(n, sizeof(double));
  read_bytes(reinterpret_cast<char*>(values), n * sizeof(double));
  convert_in_place<double, Poco::UInt64>(values, n);
}

// Called after the last field; leftover bytes mean that the counts and the content disagree.
void ColumnFileReader::check_end() const {
  if (remaining_ != 0) {
    throw_corrupted();
  }
}

}  // namespace containers
}  // namespace engine
