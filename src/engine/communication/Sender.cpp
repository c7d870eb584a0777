// Writes strings, number arrays and columns to a client's socket in the shared
// framing (framing/Framing.hpp): big-endian numbers, pieces of at most 4096
// bytes.

#include "engine/communication/Sender.hpp"

namespace engine {
namespace communication {

// Writes strings and columns to a client as a size header followed by the payload, leaving byte
// order and socket writes to framing. Columns pass through the send template, whose first argument
// counts bytes, so element counts are multiplied by the element size.
void Sender::send_string(const std::string& _str,
                         Poco::Net::StreamSocket* _socket) {
  framing::send_string(*_socket, _str);
}

void Sender::send_categorical_column(const std::vector<std::string>& _col,
                                     Poco::Net::StreamSocket* _socket) {
  const std::size_t sep_len = std::strlen(SEPARATOR);
  std::uint64_t nbytes = 0;
  for (const auto& val : _col) {
    nbytes += val.size();
  }
  if (!_col.empty()) {
    // n values need n - 1 separators; the guard keeps size() - 1 from wrapping round on an empty
    // column. "a" and "bc" give 3 + 10 = 13 bytes, which must equal joined.size() below.
    nbytes += sep_len * (_col.size() - 1);
  }
  const auto count = static_cast<unsigned long>(nbytes);
  send<unsigned long>(sizeof(count), &count, _socket);
  std::string joined;
  joined.reserve(nbytes);
  for (std::size_t i = 0; i < _col.size(); ++i) {
    if (i > 0) {
      joined.append(SEPARATOR, sep_len);
    }
    joined.append(_col[i]);
  }
  send<char>(joined.size(), joined.data(), _socket);
}

void Sender::send_doubles_as_column(const double* _data,
                                    const std::size_t _nrows,
                                    Poco::Net::StreamSocket* _socket) {
  const std::int32_t dims[2] = {static_cast<std::int32_t>(_nrows), 1};
  send<std::int32_t>(sizeof(dims), dims, _socket);
  send<double>(_nrows * sizeof(double), _data, _socket);
}

}  // namespace communication
}  // namespace engine
