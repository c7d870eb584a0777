#include "monitor/api/communication/Communication.hpp"

#include <Poco/ByteOrder.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

namespace monitor::api::communication {

std::atomic<int> EnginePort{1708};
std::atomic<int> TCPPort{1711};

namespace {

void send_int32(Poco::Net::StreamSocket& socket, std::int32_t value) {
  const auto be = Poco::ByteOrder::toBigEndian(value);
  SendBytes(socket, reinterpret_cast<const char*>(&be), sizeof(be));
}

std::int32_t recv_int32(Poco::Net::StreamSocket& socket) {
  std::int32_t be = 0;
  RecvBytes(socket, reinterpret_cast<char*>(&be), sizeof(be));
  return Poco::ByteOrder::fromBigEndian(be);
}

void send_double(Poco::Net::StreamSocket& socket, double value) {
  std::uint64_t bits = 0;
  static_assert(sizeof(bits) == sizeof(value));
  std::memcpy(&bits, &value, sizeof(bits));
  const auto be = Poco::ByteOrder::toBigEndian(bits);
  SendBytes(socket, reinterpret_cast<const char*>(&be), sizeof(be));
}

}  // namespace

void SendBytes(Poco::Net::StreamSocket& socket, const char* data,
               std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    int n = 0;
    try {
      n = socket.sendBytes(data + sent, static_cast<int>(std::min<std::size_t>(
                                            size - sent, 1 << 20)));
    } catch (const Poco::Exception& ex) {
      throw std::runtime_error(ex.displayText());
    }
    if (n <= 0) {
      throw std::runtime_error("Broken pipe while attempting to send data.");
    }
    sent += static_cast<std::size_t>(n);
  }
}

void RecvBytes(Poco::Net::StreamSocket& socket, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    int n = 0;
    try {
      n = socket.receiveBytes(
          data + got,
          static_cast<int>(std::min<std::size_t>(size - got, 1 << 20)));
    } catch (const Poco::Exception& ex) {
      throw std::runtime_error(ex.displayText());
    }
    if (n <= 0) {
      throw std::runtime_error("EOF: the connection was closed by the peer.");
    }
    got += static_cast<std::size_t>(n);
  }
}

Array NewArray(std::int32_t nrows, std::int32_t ncols) {
  Array arr;
  arr.nrows = nrows;
  arr.ncols = ncols;
  arr.data.assign(static_cast<std::size_t>(nrows) * ncols, 0.0);
  return arr;
}

CategoricalArray NewCategoricalArray(std::int32_t nrows, std::int32_t ncols) {
  CategoricalArray arr;
  arr.nrows = nrows;
  arr.ncols = ncols;
  arr.data.assign(static_cast<std::size_t>(nrows) * ncols, nullptr);
  return arr;
}

std::string Array::MarshalJSON() const {
  Poco::JSON::Object obj(Poco::JSON_PRESERVE_KEY_ORDER);
  Poco::JSON::Array values;
  for (const double v : data) {
    if (!std::isfinite(v)) {
      throw std::runtime_error(
          "Unable to deserialized map[string]interface{}{data_, ncols_, "
          "nrows_}: unsupported value: " +
          std::to_string(v));
    }
    values.add(v);
  }
  obj.set("data_", values);
  obj.set("ncols_", ncols);
  obj.set("nrows_", nrows);
  std::ostringstream out;
  obj.stringify(out);
  return out.str();
}

int InferEnginePort(const std::vector<int>& ports) {
  if (ports.empty()) {
    return EnginePort.load();
  }
  if (ports.size() > 1) {
    throw std::runtime_error("You cannot pass more than one port.");
  }
  return ports.front();
}

Poco::Net::StreamSocket CreateConnectionToEngine(int port) {
  if (port < 0 || port > 65535) {
    throw std::runtime_error("dial tcp: invalid port " + std::to_string(port));
  }
  const Poco::Net::SocketAddress address("127.0.0.1",
                                         static_cast<Poco::UInt16>(port));
  std::string last_error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    try {
      Poco::Net::StreamSocket socket;
      socket.connect(address);
      return socket;
    } catch (const Poco::Exception& ex) {
      last_error = "dial tcp " + address.toString() + ": " + ex.displayText();
    }
  }
  throw std::runtime_error(last_error);
}

void SendString(Poco::Net::StreamSocket& socket, const std::string& str) {
  if (str.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::runtime_error("String too long to be sent: " +
                             std::to_string(str.size()) + " bytes.");
  }
  send_int32(socket, static_cast<std::int32_t>(str.size()));
  SendBytes(socket, str.data(), str.size());
}

std::string RecvString(Poco::Net::StreamSocket& socket) {
  const auto len = recv_int32(socket);
  if (len < 0 || len > kMaxStringLength) {
    throw std::runtime_error(
        "Received an invalid string length: " + std::to_string(len) + ".");
  }
  std::string str;
  // Grow as the bytes arrive, so a lying length costs no memory up front.
  constexpr std::size_t kChunk = 1 << 16;
  std::size_t got = 0;
  const auto size = static_cast<std::size_t>(len);
  while (got < size) {
    const auto n = std::min(kChunk, size - got);
    str.resize(got + n);
    RecvBytes(socket, str.data() + got, n);
    got += n;
  }
  return str;
}

void SendArray(Poco::Net::StreamSocket& socket, const Array& array) {
  if (array.nrows < 0 || array.ncols < 0 ||
      array.data.size() != static_cast<std::size_t>(array.nrows) *
                               static_cast<std::size_t>(array.ncols)) {
    throw std::runtime_error("Array shape does not match its data.");
  }
  send_int32(socket, array.nrows);
  send_int32(socket, array.ncols);
  for (const double v : array.data) {
    send_double(socket, v);
  }
}

Array RecvArray(Poco::Net::StreamSocket& socket) {
  const auto nrows = recv_int32(socket);
  const auto ncols = recv_int32(socket);
  if (nrows < 0 || ncols < 0) {
    throw std::runtime_error(
        "Received an invalid array shape: " + std::to_string(nrows) + " x " +
        std::to_string(ncols) + ".");
  }
  const auto count =
      static_cast<std::uint64_t>(nrows) * static_cast<std::uint64_t>(ncols);
  if (count * 8 > static_cast<std::uint64_t>(kMaxStringLength) * 4) {
    throw std::runtime_error(
        "Received an array too large to be held: " + std::to_string(nrows) +
        " x " + std::to_string(ncols) + ".");
  }
  Array arr;
  arr.nrows = nrows;
  arr.ncols = ncols;
  constexpr std::size_t kChunk = 8192;
  std::vector<std::uint64_t> buf;
  std::size_t done = 0;
  while (done < count) {
    const auto n = std::min<std::size_t>(kChunk, count - done);
    buf.resize(n);
    RecvBytes(socket, reinterpret_cast<char*>(buf.data()), n * 8);
    for (const auto be : buf) {
      const auto bits = Poco::ByteOrder::fromBigEndian(be);
      double v = 0.0;
      std::memcpy(&v, &bits, sizeof(v));
      arr.data.push_back(v);
    }
    done += n;
  }
  return arr;
}

void SendCategoricalArray(Poco::Net::StreamSocket& socket,
                          const CategoricalArray& array) {
  if (array.nrows < 0 || array.ncols < 0 ||
      array.data.size() < static_cast<std::size_t>(array.nrows)) {
    throw std::runtime_error(
        "Categorical array shape does not match its data.");
  }
  std::map<std::string, std::int32_t> codes;
  std::vector<const std::string*> distinct;
  std::vector<std::int32_t> cells;
  static const std::string kEmpty;
  for (std::int32_t i = 0; i < array.nrows; ++i) {
    const std::string* s = array.data[static_cast<std::size_t>(i)];
    if (s == nullptr) {
      s = &kEmpty;
    }
    const auto [it, inserted] =
        codes.emplace(*s, static_cast<std::int32_t>(distinct.size()));
    if (inserted) {
      distinct.push_back(&it->first);
    }
    cells.push_back(it->second);
  }
  std::int64_t size = 4 * static_cast<std::int64_t>(distinct.size());
  for (const auto* s : distinct) {
    size += static_cast<std::int64_t>(s->size());
  }
  if (size > INT32_MAX) {
    throw std::runtime_error("Categorical array too large to be sent.");
  }
  send_int32(socket, array.nrows);
  send_int32(socket, array.ncols);
  for (const auto c : cells) {
    send_int32(socket, c);
  }
  send_int32(socket, static_cast<std::int32_t>(distinct.size()));
  send_int32(socket, static_cast<std::int32_t>(size));
  for (const auto* s : distinct) {
    send_int32(socket, static_cast<std::int32_t>(s->size()));
    SendBytes(socket, s->data(), s->size());
  }
}

std::string Log(Poco::Net::StreamSocket& socket, const Logger* logger) {
  while (true) {
    auto msg = RecvString(socket);
    if (msg.size() >= 5 && msg.compare(0, 5, "log: ") == 0) {
      if (logger != nullptr) {
        logger->Log(msg);
      }
      continue;
    }
    return msg;
  }
}

}  // namespace monitor::api::communication
