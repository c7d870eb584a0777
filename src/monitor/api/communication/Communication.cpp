#include "monitor/api/communication/Communication.hpp"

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

#include "framing/Framing.hpp"

namespace monitor::api::communication {

std::atomic<int> EnginePort{1708};
std::atomic<int> TCPPort{1711};

namespace {

/// Runs a socket operation, turning a network failure into the
/// std::runtime_error (with the network message) that callers expect.
template <class Operation>
auto translated(const Operation& _operation) -> decltype(_operation()) {
  try {
    return _operation();
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error(ex.displayText());
  }
}

void send_int32(Poco::Net::StreamSocket& socket, std::int32_t value) {
  translated([&] { framing::send_number<std::int32_t>(socket, value); });
}

std::int32_t recv_int32(Poco::Net::StreamSocket& socket) {
  return translated([&] { return framing::recv_number<std::int32_t>(socket); });
}

}  // namespace

void SendBytes(Poco::Net::StreamSocket& socket, const char* data,
               std::size_t size) {
  translated([&] { framing::write_all(socket, data, size); });
}

void RecvBytes(Poco::Net::StreamSocket& socket, char* data, std::size_t size) {
  translated([&] { framing::read_all(socket, data, size); });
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
  translated([&] { framing::send_string(socket, str); });
}

std::string RecvString(Poco::Net::StreamSocket& socket) {
  return translated([&] { return framing::recv_string(socket); });
}

std::string RecvJSONText(Poco::Net::StreamSocket& socket) {
  return translated([&] { return framing::recv_json_text(socket); });
}

void SendArray(Poco::Net::StreamSocket& socket, const Array& array) {
  if (array.nrows < 0 || array.ncols < 0 ||
      array.data.size() != static_cast<std::size_t>(array.nrows) *
                               static_cast<std::size_t>(array.ncols)) {
    throw std::runtime_error("Array shape does not match its data.");
  }
  send_int32(socket, array.nrows);
  send_int32(socket, array.ncols);
  translated([&] {
    framing::send_numbers<double>(socket, array.data.data(),
                                  array.data.size() * sizeof(double));
  });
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
  // Grow with what arrives, so that a lying shape costs no memory up front.
  constexpr std::size_t kChunk = 8192;
  std::size_t done = 0;
  while (done < count) {
    const auto n = std::min<std::size_t>(kChunk, count - done);
    arr.data.resize(done + n);
    translated([&] {
      framing::recv_numbers<double>(socket, arr.data.data() + done,
                                    n * sizeof(double));
    });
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
