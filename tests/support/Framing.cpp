// The client side of the engine's framing, on the shared framing library
// (framing/Framing.hpp): a string is a 32-bit big-endian length followed by its
// bytes; numbers in arrays are big-endian.

#include "support/Framing.hpp"

#include <algorithm>
#include <stdexcept>

#include "framing/Framing.hpp"

namespace kelto::test {

void send_bytes(Poco::Net::StreamSocket& _socket, const void* _data,
                std::size_t _nbytes) {
  // The parameter is untyped so that callers can pass a buffer of any element type; the shared
  // library works on char pointers.
  framing::write_all(_socket, static_cast<const char*>(_data), _nbytes);
}

void recv_bytes(Poco::Net::StreamSocket& _socket, void* _data,
                std::size_t _nbytes) {
  framing::read_all(_socket, static_cast<char*>(_data), _nbytes);
}

void send_int32(Poco::Net::StreamSocket& _socket, std::int32_t _value) {
  framing::send_number<std::int32_t>(_socket, _value);
}

std::int32_t recv_int32(Poco::Net::StreamSocket& _socket) {
  return framing::recv_number<std::int32_t>(_socket);
}

void send_uint64(Poco::Net::StreamSocket& _socket, std::uint64_t _value) {
  framing::send_number<std::uint64_t>(_socket, _value);
}

std::uint64_t recv_uint64(Poco::Net::StreamSocket& _socket) {
  return framing::recv_number<std::uint64_t>(_socket);
}

void send_string(Poco::Net::StreamSocket& _socket, const std::string& _str) {
  framing::send_string(_socket, _str);
}

std::string recv_string(Poco::Net::StreamSocket& _socket) {
  return framing::recv_string(_socket);
}

std::optional<std::string> try_recv_string(Poco::Net::StreamSocket& _socket) {
  return framing::try_recv_string(_socket);
}

void send_int32_array(Poco::Net::StreamSocket& _socket,
                      const std::vector<std::int32_t>& _values) {
  // The size goes over in bytes, not in elements: three values pass 12.
  framing::send_numbers<std::int32_t>(_socket, _values.data(),
                                      _values.size() * 4);
}

std::vector<std::int32_t> recv_int32_array(Poco::Net::StreamSocket& _socket,
                                           std::size_t _count) {
  // The numbers are written straight into the vector, so it must have its full size before the
  // read. No count is on the wire; _count has to match what the peer sends, or the next read
  // starts in the wrong place.
  std::vector<std::int32_t> values(_count);
  framing::recv_numbers<std::int32_t>(_socket, values.data(), _count * 4);
  return values;
}

void send_double_array(Poco::Net::StreamSocket& _socket,
                       const std::vector<double>& _values) {
  framing::send_numbers<double>(_socket, _values.data(), _values.size() * 8);
}

std::vector<double> recv_double_array(Poco::Net::StreamSocket& _socket,
                                      std::size_t _count) {
  std::vector<double> values(_count);
  framing::recv_numbers<double>(_socket, values.data(), _count * 8);
  return values;
}

std::vector<double> recv_float_column(Poco::Net::StreamSocket& _socket) {
  const auto dims = recv_int32_array(_socket, 2);
  // Zero rows are valid and give an empty column. A negative count has to be caught before the
  // cast below, which would turn -1 into the largest std::size_t.
  if (dims[0] < 0 || dims[1] != 1) {
    throw std::runtime_error("unexpected float column header");
  }
  return recv_double_array(_socket, static_cast<std::size_t>(dims[0]));
}

std::vector<std::string> recv_string_column(Poco::Net::StreamSocket& _socket) {
  const auto nbytes = recv_uint64(_socket);
  // Grow with what arrives: a wrong byte count fails when the peer stops
  // sending, not with an allocation of that size.
  std::string joined;
  constexpr std::uint64_t GROWTH = std::uint64_t(1) << 20;
  for (std::uint64_t got = 0; got < nbytes;) {
    // The last piece is what is left over: 2,621,440 bytes arrive as two pieces of 1,048,576 and
    // one of 524,288.
    const auto piece = std::min(GROWTH, nbytes - got);
    joined.resize(got + piece);
    // data() is taken anew in each round because resize() may have moved the buffer.
    recv_bytes(_socket, joined.data() + got, piece);
    got += piece;
  }
  std::vector<std::string> values;
  // Without this return the loop below would yield one empty string for an empty column.
  if (joined.empty()) {
    return values;
  }
  const std::string sep = "$KELTO_SEP";
  std::size_t begin = 0;
  // n separators give n + 1 values, so a separator at the very end adds an empty last value. For
  // "a$KELTO_SEPb" the first find gives 1, "a" is stored, begin becomes 11 and the rest, "b", ends
  // the loop.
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
  // Unlike in a float column, any column count from zero up is accepted; negative sizes must not
  // reach the casts.
  if (dims[0] < 0 || dims[1] < 0) {
    throw std::runtime_error("unexpected feature matrix header");
  }
  const auto nrows = static_cast<std::size_t>(dims[0]);
  const auto ncols = static_cast<std::size_t>(dims[1]);
  const auto flat = recv_double_array(_socket, nrows * ncols);
  std::vector<std::vector<double>> rows(nrows);
  for (std::size_t r = 0; r < nrows; ++r) {
    // Row r is the half-open range from r * ncols to (r + 1) * ncols: with 3 columns, row 1 takes
    // the elements 3, 4 and 5. With no columns the rows are there but empty.
    rows[r].assign(flat.begin() + r * ncols, flat.begin() + (r + 1) * ncols);
  }
  return rows;
}

std::string recv_reply(Poco::Net::StreamSocket& _socket,
                       std::vector<std::string>* _logs) {
  while (true) {
    auto str = recv_string(_socket);
    // rfind with position 0 tests the beginning only, so a reply that has "log: " further in still
    // counts as the reply.
    if (str.rfind("log: ", 0) != 0) {
      return str;
    }
    // Progress lines are taken off the socket even when nobody collects them, since the reply
    // comes behind them. Collected lines keep their "log: " prefix.
    if (_logs) {
      _logs->push_back(std::move(str));
    }
  }
}

}  // namespace kelto::test
