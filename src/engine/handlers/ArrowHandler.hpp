#ifndef ENGINE_HANDLERS_ARROWHANDLER_HPP_
#define ENGINE_HANDLERS_ARROWHANDLER_HPP_

// Reads exactly the bytes the stream reader asks for from the command's
// connection (the socket is not owned and never closed here).

#include <Poco/Net/StreamSocket.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "columnar/Array.hpp"
#include "columnar/ipc/Stream.hpp"
#include "engine/containers/Column.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/dataio/ArrowConverter.hpp"
#include "framing/Framing.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace handlers {

/// Reads exactly the bytes the stream reader asks for from the command's
/// connection (the socket is not owned and never closed here). The stream
/// may come at any pace; a client that sends no byte of it for
/// communication::Receiver::FRAME_TIMEOUT_SECONDS is given up on. The
/// socket's own time-out is restored when the stream ends.
class ArrowSocketInputStream : public columnar::ipc::InputStream {
 public:
  explicit ArrowSocketInputStream(Poco::Net::StreamSocket* _socket);

  ~ArrowSocketInputStream() override = default;

  ArrowSocketInputStream(const ArrowSocketInputStream&) = delete;
  ArrowSocketInputStream& operator=(const ArrowSocketInputStream&) = delete;

  /// Receives exactly _n bytes; a closed connection raises "Broken pipe
  /// while attempting to receive data.", a client that stops sending for
  /// that long an error that says so.
  std::int64_t read(void* _dst, std::int64_t _n) override;

  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  std::int64_t tell() const { return position_; }

 private:
  Poco::Net::StreamSocket* socket_;
  framing::SilenceLimit silence_;
  bool closed_ = false;
  std::int64_t position_ = 0;
};

/// Writes the stream writer's bytes onto the command's connection. Small
/// pieces are gathered up to 64 KiB so that one message does not become
/// many tiny packets; each message is flushed when it is complete.
class ArrowSocketOutputStream : public columnar::ipc::OutputStream {
 public:
  explicit ArrowSocketOutputStream(Poco::Net::StreamSocket* _socket)
      : socket_(_socket) {}

  void write(const void* _data, std::int64_t _n) override;
  void flush() override;

  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  std::int64_t tell() const { return position_; }

 private:
  void send_all(const char* _p, std::int64_t _n);

  Poco::Net::StreamSocket* socket_;
  bool closed_ = false;
  std::int64_t position_ = 0;
  std::string buffer_;
};

/// The Arrow transfers of one command over its connection: the converter
/// (dataio::ArrowConverter) with the streams that the peer sends and
/// receives.
class ArrowHandler : public dataio::ArrowConverter {
 public:
  using dataio::ArrowConverter::ArrowConverter;

  /// The data frame of the stream the peer sends, converted batch by batch
  /// as it arrives (the same frame as table_to_df of recv_table).
  containers::DataFrame recv_df(Poco::Net::StreamSocket* _socket,
                                const std::string& _name,
                                const schema::Schema& _schema) const;

  /// The table that the peer sends as one Arrow IPC stream.
  TablePtr recv_table(Poco::Net::StreamSocket* _socket) const;

  /// Answers "Success!", then sends the table as one Arrow IPC stream.
  void send_table(const TablePtr& _table,
                  Poco::Net::StreamSocket* _socket) const;

  /// Sends one chunked array as a table of one column (through send_table).
  void send_array(const ChunkedArrayPtr& _array,
                  const columnar::FieldPtr& _field,
                  Poco::Net::StreamSocket* _socket) const;

  /// Receives a table and converts its field of that name.
  template <class T>
  containers::Column<T> recv_column(const std::shared_ptr<memmap::Pool>& _pool,
                                    const std::string& _name,
                                    Poco::Net::StreamSocket* _socket) const {
    const auto table = recv_table(_socket);
    return to_column<T>(_pool, _name, table->get_column_by_name(_name));
  }
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_ARROWHANDLER_HPP_
