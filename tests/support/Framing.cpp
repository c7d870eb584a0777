#include "support/Framing.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kelto::test {

namespace {

template <std::size_t N>
void swap_groups(char* _data, std::size_t _nbytes) {
  for (std::size_t i = 0; i + N <= _nbytes; i += N) {
    std::reverse(_data + i, _data + i + N);
  }
}

}  // namespace

void send_bytes(Poco::Net::StreamSocket& _socket, const void* _data,
                std::size_t _nbytes) {
  const auto* ptr = static_cast<const char*>(_data);
  while (_nbytes > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(_nbytes, 1 << 20));
    const int sent = _socket.sendBytes(ptr, chunk);
    if (sent <= 0) {
      throw std::runtime_error("send failed");
    }
    ptr += sent;
    _nbytes -= static_cast<std::size_t>(sent);
  }
}

void recv_bytes(Poco::Net::StreamSocket& _socket, void* _data,
                std::size_t _nbytes) {
  auto* ptr = static_cast<char*>(_data);
  while (_nbytes > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(_nbytes, 1 << 20));
    const int got = _socket.receiveBytes(ptr, chunk);
    if (got <= 0) {
      throw std::runtime_error("connection closed by the peer");
    }
    ptr += got;
    _nbytes -= static_cast<std::size_t>(got);
  }
}

void send_int32(Poco::Net::StreamSocket& _socket, std::int32_t _value) {
  send_int32_array(_socket, {_value});
}

std::int32_t recv_int32(Poco::Net::StreamSocket& _socket) {
  return recv_int32_array(_socket, 1).at(0);
}

void send_uint64(Poco::Net::StreamSocket& _socket, std::uint64_t _value) {
  char buf[8];
  std::memcpy(buf, &_value, 8);
  swap_groups<8>(buf, 8);
  send_bytes(_socket, buf, 8);
}

std::uint64_t recv_uint64(Poco::Net::StreamSocket& _socket) {
  char buf[8];
  recv_bytes(_socket, buf, 8);
  swap_groups<8>(buf, 8);
  std::uint64_t value = 0;
  std::memcpy(&value, buf, 8);
  return value;
}

void send_string(Poco::Net::StreamSocket& _socket, const std::string& _str) {
  send_int32(_socket, static_cast<std::int32_t>(_str.size()));
  send_bytes(_socket, _str.data(), _str.size());
}

std::string recv_string(Poco::Net::StreamSocket& _socket) {
  auto str = try_recv_string(_socket);
  if (!str) {
    throw std::runtime_error("connection closed by the peer");
  }
  return *str;
}

std::optional<std::string> try_recv_string(Poco::Net::StreamSocket& _socket) {
  char len_buf[4];
  const int first = _socket.receiveBytes(len_buf, 1);
  if (first <= 0) {
    return std::nullopt;
  }
  recv_bytes(_socket, len_buf + 1, 3);
  swap_groups<4>(len_buf, 4);
  std::int32_t len = 0;
  std::memcpy(&len, len_buf, 4);
  if (len < 0) {
    throw std::runtime_error("negative string length");
  }
  std::string str(static_cast<std::size_t>(len), '\0');
  recv_bytes(_socket, str.data(), str.size());
  return str;
}

void send_int32_array(Poco::Net::StreamSocket& _socket,
                      const std::vector<std::int32_t>& _values) {
  std::vector<char> buf(_values.size() * 4);
  std::memcpy(buf.data(), _values.data(), buf.size());
  swap_groups<4>(buf.data(), buf.size());
  send_bytes(_socket, buf.data(), buf.size());
}

std::vector<std::int32_t> recv_int32_array(Poco::Net::StreamSocket& _socket,
                                           std::size_t _count) {
  std::vector<std::int32_t> values(_count);
  auto* raw = reinterpret_cast<char*>(values.data());
  recv_bytes(_socket, raw, _count * 4);
  swap_groups<4>(raw, _count * 4);
  return values;
}

void send_double_array(Poco::Net::StreamSocket& _socket,
                       const std::vector<double>& _values) {
  std::vector<char> buf(_values.size() * 8);
  std::memcpy(buf.data(), _values.data(), buf.size());
  swap_groups<8>(buf.data(), buf.size());
  send_bytes(_socket, buf.data(), buf.size());
}

std::vector<double> recv_double_array(Poco::Net::StreamSocket& _socket,
                                      std::size_t _count) {
  std::vector<double> values(_count);
  auto* raw = reinterpret_cast<char*>(values.data());
  recv_bytes(_socket, raw, _count * 8);
  swap_groups<8>(raw, _count * 8);
  return values;
}

std::vector<double> recv_float_column(Poco::Net::StreamSocket& _socket) {
  const auto dims = recv_int32_array(_socket, 2);
  if (dims[0] < 0 || dims[1] != 1) {
    throw std::runtime_error("unexpected float column header");
  }
  return recv_double_array(_socket, static_cast<std::size_t>(dims[0]));
}

std::vector<std::string> recv_string_column(Poco::Net::StreamSocket& _socket) {
  const auto nbytes = recv_uint64(_socket);
  std::string joined(nbytes, '\0');
  recv_bytes(_socket, joined.data(), joined.size());
  std::vector<std::string> values;
  if (joined.empty()) {
    return values;
  }
  const std::string sep = "$KELTO_SEP";
  std::size_t begin = 0;
  while (true) {
    const auto pos = joined.find(sep, begin);
    if (pos == std::string::npos) {
      values.push_back(joined.substr(begin));
      break;
    }
    values.push_back(joined.substr(begin, pos - begin));
    begin = pos + sep.size();
  }
  return values;
}

std::vector<std::vector<double>> recv_features(
    Poco::Net::StreamSocket& _socket) {
  const auto dims = recv_int32_array(_socket, 2);
  if (dims[0] < 0 || dims[1] < 0) {
    throw std::runtime_error("unexpected feature matrix header");
  }
  const auto nrows = static_cast<std::size_t>(dims[0]);
  const auto ncols = static_cast<std::size_t>(dims[1]);
  const auto flat = recv_double_array(_socket, nrows * ncols);
  std::vector<std::vector<double>> rows(nrows);
  for (std::size_t r = 0; r < nrows; ++r) {
    rows[r].assign(flat.begin() + r * ncols, flat.begin() + (r + 1) * ncols);
  }
  return rows;
}

std::string recv_reply(Poco::Net::StreamSocket& _socket,
                       std::vector<std::string>* _logs) {
  while (true) {
    auto str = recv_string(_socket);
    if (str.rfind("log: ", 0) != 0) {
      return str;
    }
    if (_logs) {
      _logs->push_back(std::move(str));
    }
  }
}

}  // namespace kelto::test
