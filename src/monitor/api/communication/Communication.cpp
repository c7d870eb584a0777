// The monitor's side of the engine's socket framing and its connections.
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
#include "monitor/api/communication/ProcessLog.hpp"

namespace monitor::api::communication {

// Moves length-prefixed strings, number matrices and dictionary-coded string matrices over a Poco
// stream socket, and opens and closes the connections they travel on. Reads and writes go through
// translated(), so a network failure during a transfer reaches callers as std::runtime_error. The
// senders test size or shape before writing, since a frame abandoned halfway would leave the peer
// waiting for the rest. The two ports are atomics shared by the process: Engine.cpp stores a new
// engine_port after a project change, and infer_engine_port picks it up on its next call.
std::atomic<int> engine_port{1708};
std::atomic<int> tcp_port{1711};

namespace {

/// Runs a socket operation, turning a network failure into the
/// std::runtime_error (with the network message) that callers expect.
template <class Operation>
auto translated(const Operation& _operation) -> decltype(_operation()) {
  // Only Poco exceptions are converted; a std::runtime_error thrown inside the operation, such as
  // the size check in send_string, passes through with its own text.
  try {
    return _operation();
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error(ex.displayText());
  }
}

void send_int32(Poco::Net::StreamSocket& _socket, std::int32_t _value) {
  translated([&] { framing::send_number<std::int32_t>(_socket, _value); });
}

std::int32_t recv_int32(Poco::Net::StreamSocket& _socket) {
  return translated(
      [&] { return framing::recv_number<std::int32_t>(_socket); });
}

}  // namespace

// Raw bytes without a length prefix: the receiver must already know the size, as with a string
// whose length was sent before it.
void send_bytes(Poco::Net::StreamSocket& _socket, const char* _data,
                std::size_t _size) {
  translated([&] { framing::write_all(_socket, _data, _size); });
}

void recv_bytes(Poco::Net::StreamSocket& _socket, char* _data,
                std::size_t _size) {
  translated([&] { framing::read_all(_socket, _data, _size); });
}

// Runs in catch blocks (converse) and in a destructor (Closer in Engine.cpp), so a network error
// is logged here; thrown from there, it would replace the original error or end the process.
void close_socket(Poco::Net::StreamSocket& _socket) {
  try {
    _socket.close();
  } catch (const Poco::Exception& ex) {
    api::communication::log_line("Unable to close a connection: " +
                                 ex.displayText());
  }
}

Array new_array(std::int32_t _nrows, std::int32_t _ncols) {
  Array arr;
  arr.nrows_ = _nrows;
  arr.ncols_ = _ncols;
  // The cast widens before multiplying: 70000 x 70000 cells exceed the 32-bit range.
  arr.data_.assign(static_cast<std::size_t>(_nrows) * _ncols, 0.0);
  return arr;
}

CategoricalArray new_categorical_array(std::int32_t _nrows,
                                       std::int32_t _ncols) {
  CategoricalArray arr;
  arr.nrows_ = _nrows;
  arr.ncols_ = _ncols;
  // Cells start as null, and a cell still null when sent goes out as an empty string. Strings
  // assigned later must outlive the send, as only their addresses are kept.
  arr.data_.assign(static_cast<std::size_t>(_nrows) * _ncols, nullptr);
  return arr;
}

std::string Array::marshal_json() const {
  // Keeps the keys in the order they are set below; by default Poco would sort them by name.
  Poco::JSON::Object obj(Poco::JSON_PRESERVE_KEY_ORDER);
  Poco::JSON::Array values;
  for (const double v : data_) {
    // JSON has no notation for NaN or infinity, so one such cell fails the whole matrix.
    if (!std::isfinite(v)) {
      throw std::runtime_error(
          "Unable to deserialized map[string]interface{}{data_, ncols_, "
          "nrows_}: unsupported value: " +
          std::to_string(v));
    }
    values.add(v);
  }
  obj.set("data_", values);
  obj.set("ncols_", ncols_);
  obj.set("nrows_", nrows_);
  std::ostringstream out;
  obj.stringify(out);
  return out.str();
}

// The vector stands in for an optional argument. The range of the port is not tested here but in
// create_connection_to_engine.
int infer_engine_port(const std::vector<int>& _ports) {
  if (_ports.empty()) {
    return engine_port.load();
  }
  if (_ports.size() > 1) {
    throw std::runtime_error("You cannot pass more than one port.");
  }
  return _ports.front();
}

Poco::Net::StreamSocket create_connection_to_engine(int _port) {
  // Must precede the cast to 16 bits, which would silently turn 70000 into 4464.
  if (_port < 0 || _port > 65535) {
    throw std::runtime_error("dial tcp: invalid port " + std::to_string(_port));
  }
  const Poco::Net::SocketAddress address("127.0.0.1",
                                         static_cast<Poco::UInt16>(_port));
  std::string last_error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The pause comes before attempts two to five, so a port that refuses at once costs about four
    // seconds before the throw.
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    try {
      // Each attempt gets a new socket, so nothing carries over from a failed connect.
      Poco::Net::StreamSocket socket;
      socket.connect(address);
      // A command of several writes (a frame's length, then its text; a
      // stream after its command) leaves at once, not after the engine's
      // delayed acknowledgement of the first write.
      socket.setNoDelay(true);
      return socket;
    } catch (const Poco::Exception& ex) {
      // Overwritten on each failure: the caller sees the error of the last attempt.
      last_error = "dial tcp " + address.toString() + ": " + ex.displayText();
    }
  }
  throw std::runtime_error(last_error);
}

void send_string(Poco::Net::StreamSocket& _socket, std::string_view _str) {
  // As framing::send_string, from a view: large texts (slices of request
  // bodies) are sent without a copy.
  translated([&] {
    // The length travels as a signed 32-bit number, which bounds the text.
    if (_str.size() > static_cast<std::size_t>(INT32_MAX)) {
      throw std::runtime_error("The string of " + std::to_string(_str.size()) +
                               " bytes is too long to be sent.");
    }
    // A short string goes out with its length in one write (one segment,
    // nothing of it waiting for the peer's acknowledgement of another).
    constexpr std::size_t ONE_WRITE = std::size_t(64) << 10;
    // Up to 64 KiB, copying the text is accepted to get a single write; longer texts go out
    // uncopied, after a separate length.
    if (_str.size() <= ONE_WRITE) {
      std::string frame(4, '\0');
      const auto len = static_cast<std::uint32_t>(_str.size());
      for (int i = 0; i < 4; ++i) {
        // Most significant byte first: a length of 300 becomes the bytes 0, 0, 1, 44.
        frame[i] = static_cast<char>((len >> (8 * (3 - i))) & 0xff);
      }
      frame.append(_str);
      framing::write_all(_socket, frame.data(), frame.size());
      return;
    }
    framing::send_number<std::int32_t>(_socket,
                                       static_cast<std::int32_t>(_str.size()));
    framing::write_all(_socket, _str.data(), _str.size());
  });
}

std::string recv_string(Poco::Net::StreamSocket& _socket) {
  return translated([&] { return framing::recv_string(_socket); });
}

std::string recv_json_text(Poco::Net::StreamSocket& _socket,
                           const framing::Deadline* _deadline) {
  return translated(
      [&] { return framing::recv_json_text(_socket, _deadline); });
}

void send_array(Poco::Net::StreamSocket& _socket, const Array& _array) {
  if (_array.nrows_ < 0 || _array.ncols_ < 0 ||
      _array.data_.size() != static_cast<std::size_t>(_array.nrows_) *
                                 static_cast<std::size_t>(_array.ncols_)) {
    throw std::runtime_error("Array shape does not match its data.");
  }
  // Rows before columns, the order in which recv_array reads them.
  send_int32(_socket, _array.nrows_);
  send_int32(_socket, _array.ncols_);
  translated([&] {
    // The last argument counts bytes, not cells: a 3 x 2 matrix passes 48.
    framing::send_numbers<double>(_socket, _array.data_.data(),
                                  _array.data_.size() * sizeof(double));
  });
}

Array recv_array(Poco::Net::StreamSocket& _socket) {
  const auto nrows = recv_int32(_socket);
  const auto ncols = recv_int32(_socket);
  if (nrows < 0 || ncols < 0) {
    throw std::runtime_error(
        "Received an invalid array shape: " + std::to_string(nrows) + " x " +
        std::to_string(ncols) + ".");
  }
  const auto count =
      static_cast<std::uint64_t>(nrows) * static_cast<std::uint64_t>(ncols);
  if (count * 8 > static_cast<std::uint64_t>(MAX_STRING_LENGTH) * 4) {
    throw std::runtime_error(
        "Received an array too large to be held: " + std::to_string(nrows) +
        " x " + std::to_string(ncols) + ".");
  }
  Array arr;
  arr.nrows_ = nrows;
  arr.ncols_ = ncols;
  // Grow with what arrives, so that a lying shape costs no memory up front.
  constexpr std::size_t CHUNK = 8192;
  std::size_t done = 0;
  while (done < count) {
    // For 1000 x 20 the rounds take 8192, 8192 and 3616 cells. With no rows or no columns the loop
    // is skipped and the shape is still returned.
    const auto n = std::min<std::size_t>(CHUNK, count - done);
    arr.data_.resize(done + n);
    translated([&] {
      // The address is taken after the resize, which may have moved the buffer.
      framing::recv_numbers<double>(_socket, arr.data_.data() + done,
                                    n * sizeof(double));
    });
    done += n;
  }
  return arr;
}

void send_categorical_array(Poco::Net::StreamSocket& _socket,
                            const CategoricalArray& _array) {
  if (_array.nrows_ < 0 || _array.ncols_ < 0 ||
      _array.data_.size() < static_cast<std::size_t>(_array.nrows_)) {
    throw std::runtime_error(
        "Categorical array shape does not match its data.");
  }
  // Maps each distinct string to its code, numbered by first appearance: "a", "b", "a" gives the
  // codes 0, 1, 0 and the distinct list "a", "b".
  std::map<std::string, std::int32_t> codes;
  std::vector<const std::string*> distinct;
  std::vector<std::int32_t> cells;
  static const std::string EMPTY;
  for (std::int32_t i = 0; i < _array.nrows_; ++i) {
    const std::string* s = _array.data_[static_cast<std::size_t>(i)];
    // Null and empty strings share one code, so the receiver cannot tell them apart.
    if (s == nullptr) {
      s = &EMPTY;
    }
    // The current count of distinct strings is the next free code; emplace ignores it when the
    // string is already known.
    const auto [it, inserted] =
        codes.emplace(*s, static_cast<std::int32_t>(distinct.size()));
    if (inserted) {
      // Pointing at the keys is sound because std::map never moves its elements on insertion.
      distinct.push_back(&it->first);
    }
    cells.push_back(it->second);
  }
  // Byte size of the string block, a 4-byte length plus the text for each: "a" and "bc" give 8 + 3
  // = 11.
  std::int64_t size = 4 * static_cast<std::int64_t>(distinct.size());
  for (const auto* s : distinct) {
    size += static_cast<std::int64_t>(s->size());
  }
  if (size > INT32_MAX) {
    throw std::runtime_error("Categorical array too large to be sent.");
  }
  send_int32(_socket, _array.nrows_);
  send_int32(_socket, _array.ncols_);
  for (const auto c : cells) {
    send_int32(_socket, c);
  }
  send_int32(_socket, static_cast<std::int32_t>(distinct.size()));
  send_int32(_socket, static_cast<std::int32_t>(size));
  // Sent in code order, so a string's position in the block is its code.
  for (const auto* s : distinct) {
    send_int32(_socket, static_cast<std::int32_t>(s->size()));
    send_bytes(_socket, s->data(), s->size());
  }
}

// Blocks until a string that is not a progress line arrives; a broken connection ends the loop by
// an exception. The returned string may be an error text, so callers compare it with "Success!".
std::string log(Poco::Net::StreamSocket& _socket, const Logger* _logger) {
  while (true) {
    auto msg = recv_string(_socket);
    // The space belongs to the prefix: "log:x" is returned as a reply. The logger receives the
    // line with its prefix.
    if (msg.size() >= 5 && msg.compare(0, 5, "log: ") == 0) {
      if (_logger != nullptr) {
        _logger->log(msg);
      }
      continue;
    }
    return msg;
  }
}

}  // namespace monitor::api::communication
