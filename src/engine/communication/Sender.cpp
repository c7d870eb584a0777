#include "engine/communication/Sender.hpp"

namespace engine {
namespace communication {

void Sender::write_all(const char* _data, std::uint64_t _nbytes,
                       Poco::Net::StreamSocket* _socket) {
  while (_nbytes > 0) {
    const int sent = _socket->sendBytes(_data, static_cast<int>(_nbytes));
    if (sent <= 0) {
      throw std::runtime_error("Broken pipe while attempting to send data.");
    }
    _data += sent;
    _nbytes -= static_cast<std::uint64_t>(sent);
  }
}

void Sender::send_string(const std::string& _str,
                         Poco::Net::StreamSocket* _socket) {
  if (_str.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::runtime_error("The string of " + std::to_string(_str.size()) +
                             " bytes is too long to be sent.");
  }
  const auto len = static_cast<std::int32_t>(_str.size());
  send<std::int32_t>(sizeof(len), &len, _socket);
  send<char>(_str.size(), _str.data(), _socket);
}

void Sender::send_categorical_column(const std::vector<std::string>& _col,
                                     Poco::Net::StreamSocket* _socket) {
  const std::size_t sep_len = std::strlen(SEPARATOR);
  std::uint64_t nbytes = 0;
  for (const auto& val : _col) {
    nbytes += val.size();
  }
  if (!_col.empty()) {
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
