#include "engine/handlers/ArrowHandler.hpp"

#include <Poco/Exception.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "columnar/ipc/Reader.hpp"
#include "columnar/ipc/Writer.hpp"
#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "framing/Framing.hpp"

namespace engine {
namespace handlers {

// ----------------------------------------------------------------------------
// Socket streams

ArrowSocketInputStream::ArrowSocketInputStream(Poco::Net::StreamSocket* _socket)
    : socket_(_socket), socket_timeout_(_socket->getReceiveTimeout()) {}

ArrowSocketInputStream::~ArrowSocketInputStream() {
  try {
    socket_->setReceiveTimeout(socket_timeout_);
  } catch (...) {
    // A connection that has gone has no time-out to restore.
  }
}

std::int64_t ArrowSocketInputStream::read(void* _dst, std::int64_t _n) {
  if (_n <= 0) return 0;
  position_ += _n;
  // A client that stops in the middle of its stream is told so after the
  // frame deadline, as one that stops between commands is.
  const auto deadline = communication::Receiver::frame_deadline();
  const auto stalled = [] {
    return std::runtime_error(
        "The Arrow stream stopped: its next part did not arrive within " +
        std::to_string(communication::Receiver::FRAME_TIMEOUT_SECONDS) +
        " seconds. Send the stream at once after its command, without "
        "pauses; nothing was changed.");
  };
  // Large pieces: a body of many megabytes should not take one system call
  // per 4096 bytes. The failures are those of the engine's framing.
  auto* p = static_cast<char*>(_dst);
  while (_n > 0) {
    int got = 0;
    try {
      deadline.arm(*socket_);
      got = socket_->receiveBytes(
          p, static_cast<int>(std::min<std::int64_t>(_n, 1 << 20)));
    } catch (const framing::TimeoutError&) {
      throw stalled();
    } catch (const Poco::TimeoutException&) {
      throw stalled();
    }
    if (got <= 0)
      throw std::runtime_error("Broken pipe while attempting to receive data.");
    p += got;
    _n -= got;
  }
  return p - static_cast<char*>(_dst);
}

void ArrowSocketOutputStream::write(const void* _data, std::int64_t _n) {
  if (_n <= 0) return;
  position_ += _n;
  constexpr std::size_t LIMIT = 64 * 1024;
  if (buffer_.size() + static_cast<std::size_t>(_n) <= LIMIT) {
    buffer_.append(static_cast<const char*>(_data),
                   static_cast<std::size_t>(_n));
    return;
  }
  flush();
  send_all(static_cast<const char*>(_data), _n);
}

void ArrowSocketOutputStream::flush() {
  if (buffer_.empty()) return;
  send_all(buffer_.data(), static_cast<std::int64_t>(buffer_.size()));
  buffer_.clear();
}

void ArrowSocketOutputStream::send_all(const char* _p, std::int64_t _n) {
  while (_n > 0) {
    const int sent = socket_->sendBytes(
        _p, static_cast<int>(std::min<std::int64_t>(_n, 1 << 20)));
    if (sent <= 0)
      throw std::runtime_error("Broken pipe while attempting to send data.");
    _p += sent;
    _n -= sent;
  }
}

// ----------------------------------------------------------------------------
// Data frames from the connection

containers::DataFrame ArrowHandler::recv_df(
    Poco::Net::StreamSocket* _socket, const std::string& _name,
    const schema::Schema& _schema) const {
  ArrowSocketInputStream in(_socket);
  return stream_to_df(&in, _name, _schema);
}

// ----------------------------------------------------------------------------
// Streams

ArrowHandler::TablePtr ArrowHandler::recv_table(
    Poco::Net::StreamSocket* _socket) const {
  ArrowSocketInputStream in(_socket);
  try {
    columnar::ipc::StreamReader reader(&in);
    return reader.read_all();
  } catch (const columnar::Error& e) {
    throw std::runtime_error(e.what());
  }
}

void ArrowHandler::send_table(const TablePtr& _table,
                              Poco::Net::StreamSocket* _socket) const {
  ArrowSocketOutputStream out(_socket);
  std::unique_ptr<columnar::ipc::StreamWriter> writer;
  try {
    writer =
        std::make_unique<columnar::ipc::StreamWriter>(&out, _table->schema());
  } catch (const columnar::Error& e) {
    throw std::runtime_error(e.what());
  }
  communication::Sender::send_string("Success!", _socket);
  try {
    writer->write_table(*_table);
    writer->close();
  } catch (const columnar::Error& e) {
    throw std::runtime_error(e.what());
  }
}

void ArrowHandler::send_array(const ChunkedArrayPtr& _array,
                              const columnar::FieldPtr& _field,
                              Poco::Net::StreamSocket* _socket) const {
  auto schema = std::make_shared<const columnar::Schema>(
      std::vector<columnar::FieldPtr>{_field});
  send_table(
      std::make_shared<const columnar::Table>(
          schema, std::vector<ChunkedArrayPtr>{_array}, _array->length()),
      _socket);
}

}  // namespace handlers
}  // namespace engine
