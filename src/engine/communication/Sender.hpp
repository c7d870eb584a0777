#ifndef ENGINE_COMMUNICATION_SENDER_HPP_
#define ENGINE_COMMUNICATION_SENDER_HPP_

#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace engine {
namespace communication {

/// Writes strings, number arrays and columns to a client's socket. All
/// multi-byte numbers go over the wire in big-endian order; data moves in
/// pieces of at most 4096 bytes.
class Sender {
 public:
  static constexpr std::size_t BUFFER_SIZE = 4096;

  /// The separator between the values of a string column.
  static constexpr const char* SEPARATOR = "$KELTO_SEP";

  /// Writes _nbytes bytes of _data (a number of bytes, not of elements),
  /// each element in big-endian order.
  template <class T>
  static void send(const std::uint64_t _nbytes, const T* _data,
                   Poco::Net::StreamSocket* _socket) {
    static_assert(std::is_arithmetic_v<T>, "send needs numbers or chars");
    const auto* src = reinterpret_cast<const char*>(_data);
    if constexpr (sizeof(T) == 1) {
      // Nothing to convert: write straight from the caller's memory.
      for (std::uint64_t pos = 0; pos < _nbytes; pos += BUFFER_SIZE) {
        const auto piece = std::min<std::uint64_t>(BUFFER_SIZE, _nbytes - pos);
        write_all(src + pos, piece, _socket);
      }
    } else {
      std::array<char, BUFFER_SIZE> buf;
      for (std::uint64_t pos = 0; pos < _nbytes; pos += BUFFER_SIZE) {
        const auto piece = std::min<std::uint64_t>(BUFFER_SIZE, _nbytes - pos);
        std::memcpy(buf.data(), src + pos, piece);
        to_big_endian<sizeof(T)>(buf.data(), piece);
        write_all(buf.data(), piece, _socket);
      }
    }
  }

  /// A string: its length as a 32-bit integer, then its bytes.
  static void send_string(const std::string& _str,
                          Poco::Net::StreamSocket* _socket);

  /// A string column: the 64-bit byte count, then the values joined by the
  /// separator.
  static void send_categorical_column(const std::vector<std::string>& _col,
                                      Poco::Net::StreamSocket* _socket);

  /// A float column from contiguous values: the row count and 1 as 32-bit
  /// integers, then the values.
  static void send_doubles_as_column(const double* _data,
                                     const std::size_t _nrows,
                                     Poco::Net::StreamSocket* _socket);

  /// A float column. ColumnType offers nrows() and data() (contiguous
  /// doubles), as engine::containers::Column<double> does.
  template <class ColumnType>
  static void send_column(const ColumnType& _col,
                          Poco::Net::StreamSocket* _socket) {
    send_doubles_as_column(_col.data(), _col.nrows(), _socket);
  }

  /// A feature matrix: row and column counts as 32-bit integers, then the
  /// values in row-major order. FeatureType offers size() and operator[].
  template <class FeatureType>
  static void send_features(const std::vector<FeatureType>& _features,
                            Poco::Net::StreamSocket* _socket) {
    const std::size_t ncols = _features.size();
    const std::size_t nrows = ncols == 0 ? 0 : _features[0].size();
    const std::int32_t dims[2] = {static_cast<std::int32_t>(nrows),
                                  static_cast<std::int32_t>(ncols)};
    send<std::int32_t>(sizeof(dims), dims, _socket);
    constexpr std::size_t PIECE = 16384;
    std::vector<double> buf(std::min(PIECE, nrows * ncols));
    const std::size_t total = nrows * ncols;
    for (std::size_t begin = 0; begin < total; begin += PIECE) {
      const auto end = std::min(begin + PIECE, total);
      for (std::size_t i = begin; i < end; ++i) {
        buf[i - begin] = _features[i % ncols][i / ncols];
      }
      send<double>((end - begin) * sizeof(double), buf.data(), _socket);
    }
  }

  /// Reverses every complete group of N bytes in place (the machines the
  /// engine runs on are little-endian).
  template <std::size_t N>
  static void to_big_endian(char* _data, const std::uint64_t _nbytes) {
    if constexpr (N > 1) {
      for (std::uint64_t i = 0; i + N <= _nbytes; i += N) {
        std::reverse(_data + i, _data + i + N);
      }
    }
  }

 private:
  /// Repeats the socket's send until all bytes are written.
  static void write_all(const char* _data, std::uint64_t _nbytes,
                        Poco::Net::StreamSocket* _socket);
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_SENDER_HPP_
