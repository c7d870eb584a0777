// What the tests that talk to the monitor's HTTP port byte by byte share: a
// plain connection to the port and the status of the answer on it.
#ifndef KELTO_TESTS_MONITOR_RAWHTTP_HPP_
#define KELTO_TESTS_MONITOR_RAWHTTP_HPP_

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace kelto::test::monitor {

/// A connection to the loopback port, made within 5 s.
inline std::unique_ptr<Poco::Net::StreamSocket> connect(const int _port) {
  auto socket = std::make_unique<Poco::Net::StreamSocket>();
  socket->connect(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_port)),
      Poco::Timespan(5, 0));
  return socket;
}

/// The status line's code of the answer that arrives within _wait, 0 for
/// none.
inline int status_within(Poco::Net::StreamSocket& _socket,
                         const std::chrono::seconds _wait) {
  _socket.setReceiveTimeout(Poco::Timespan(_wait.count(), 0));
  std::string got;
  char buf[1024];
  try {
    while (got.find("\r\n") == std::string::npos) {
      const int n = _socket.receiveBytes(buf, sizeof(buf));
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const Poco::Exception&) {
    // No answer within the time, or a reset.
  }
  if (got.rfind("HTTP/1.", 0) != 0 || got.size() < 12) return 0;
  return std::stoi(got.substr(9, 3));
}

}  // namespace kelto::test::monitor

#endif  // KELTO_TESTS_MONITOR_RAWHTTP_HPP_
