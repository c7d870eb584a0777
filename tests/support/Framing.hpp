#ifndef KELTO_TEST_SUPPORT_FRAMING_HPP_
#define KELTO_TEST_SUPPORT_FRAMING_HPP_

// The client side of the engine's framing, on the shared framing library
// (framing/Framing.hpp): a string is a 32-bit big-endian length followed by
// its bytes; numbers in arrays are big-endian.

#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelto::test {

/// Writes all bytes (throws on a failed or empty send).
void send_bytes(Poco::Net::StreamSocket& _socket, const void* _data,
                std::size_t _nbytes);

/// Reads exactly _nbytes bytes; throws std::runtime_error when the peer
/// closes the connection first.
void recv_bytes(Poco::Net::StreamSocket& _socket, void* _data,
                std::size_t _nbytes);

/// One 32-bit big-endian integer.
void send_int32(Poco::Net::StreamSocket& _socket, std::int32_t _value);
std::int32_t recv_int32(Poco::Net::StreamSocket& _socket);

/// One unsigned 64-bit big-endian integer.
void send_uint64(Poco::Net::StreamSocket& _socket, std::uint64_t _value);
std::uint64_t recv_uint64(Poco::Net::StreamSocket& _socket);

/// A string: length, then bytes.
void send_string(Poco::Net::StreamSocket& _socket, const std::string& _str);
std::string recv_string(Poco::Net::StreamSocket& _socket);

/// A string, or nothing when the peer closed the connection cleanly before
/// the first byte of its length.
std::optional<std::string> try_recv_string(Poco::Net::StreamSocket& _socket);

/// Arrays of big-endian numbers (no count in front).
void send_int32_array(Poco::Net::StreamSocket& _socket,
                      const std::vector<std::int32_t>& _values);
std::vector<std::int32_t> recv_int32_array(Poco::Net::StreamSocket& _socket,
                                           std::size_t _count);
void send_double_array(Poco::Net::StreamSocket& _socket,
                       const std::vector<double>& _values);
std::vector<double> recv_double_array(Poco::Net::StreamSocket& _socket,
                                      std::size_t _count);

/// A float column as the engine sends it: nrows, 1, then the doubles.
std::vector<double> recv_float_column(Poco::Net::StreamSocket& _socket);

/// A string column: the 64-bit byte count, then the values joined by
/// "$KELTO_SEP" (no values and one empty value both read as {}).
std::vector<std::string> recv_string_column(Poco::Net::StreamSocket& _socket);

/// A feature matrix: nrows, ncols, then the values row by row; returned as
/// one vector per row.
std::vector<std::vector<double>> recv_features(
    Poco::Net::StreamSocket& _socket);

/// Reads strings until one does not begin with "log: " and returns it; the
/// progress lines before it go to *_logs when given.
std::string recv_reply(Poco::Net::StreamSocket& _socket,
                       std::vector<std::string>* _logs = nullptr);

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_FRAMING_HPP_
