#ifndef ENGINE_COMMUNICATION_SENDER_HPP_
#define ENGINE_COMMUNICATION_SENDER_HPP_

// Writes strings, number arrays and columns to a client's socket in the shared
// framing (framing/Framing.hpp): big-endian numbers, pieces of at most 4096
// bytes.

#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "framing/Framing.hpp"

namespace engine {
namespace communication {

/// Writes strings, number arrays and columns to a client's socket in the
/// shared framing (framing/Framing.hpp): big-endian numbers, pieces of at
/// most 4096 bytes.
class Sender {
 public:
  static constexpr std::size_t BUFFER_SIZE = framing::CHUNK_SIZE;

  /// The separator between the values of a string column.
  static constexpr const char* SEPARATOR = "$KELTO_SEP";

  /// Writes _nbytes bytes of _data (a number of bytes, not of elements),
  /// each element in big-endian order.
  template <class T>
  static void send(const std::uint64_t _nbytes, const T* _data,
                   Poco::Net::StreamSocket* _socket) {
    framing::send_numbers<T>(*_socket, _data, _nbytes);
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
    framing::swap_byte_order<N>(_data, _nbytes);
  }
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_SENDER_HPP_
