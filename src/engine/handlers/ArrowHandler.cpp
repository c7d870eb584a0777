// Reads exactly the bytes the stream reader asks for from the command's
// connection (the socket is not owned and never closed here).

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
    : socket_(_socket),
      silence_(communication::Receiver::limit_silence(_socket)) {}

std::int64_t ArrowSocketInputStream::read(void* _dst, std::int64_t _n) {
  if (_n <= 0) return 0;
  position_ += _n;
  // A client that stops in the middle of its stream is told so after the
  // limit of silence, as one that stops between commands is; one that keeps
  // sending is read however long the stream takes.
  const auto stalled = [] {
    const auto seconds =
        std::to_string(communication::Receiver::FRAME_TIMEOUT_SECONDS);
    return std::runtime_error(
        "The Arrow stream stopped: its next part did not arrive within " +
        seconds + " seconds: the engine gives up on a client that sends " +
        "nothing for " + seconds +
        " seconds; nothing was changed. A stream may come at any pace, but "
        "without such a pause; send the command again.");
  };
  // Large pieces: a body of many megabytes should not take one system call
  // per 4096 bytes. The failures are those of the engine's framing.
  auto* p = static_cast<char*>(_dst);
  while (_n > 0) {
    int got = 0;
    try {
      got = framing::receive_some(
          *socket_, p, static_cast<int>(std::min<std::int64_t>(_n, 1 << 20)));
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
