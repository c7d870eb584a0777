// Two connected sockets on the loopback interface, for tests of the framing on
// both sides of a connection.

#include "support/SocketPair.hpp"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include "support/Framing.hpp"

namespace kelto::test {

SocketPair::SocketPair() {
  Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
  a.connect(server.address());
  b = server.acceptConnection();
  a.setReceiveTimeout(Poco::Timespan(10, 0));
  b.setReceiveTimeout(Poco::Timespan(10, 0));
}

std::string SocketPair::bytes(const std::size_t _n) {
  std::string buf(_n, '\0');
  recv_bytes(b, buf.data(), _n);
  return buf;
}

std::vector<unsigned char> SocketPair::unsigned_bytes(const std::size_t _n) {
  std::vector<unsigned char> buf(_n);
  recv_bytes(b, buf.data(), _n);
  return buf;
}

std::string SocketPair::drain_b() {
  a.shutdownSend();
  std::string bytes;
  char buf[1024];
  int n = 0;
  while ((n = b.receiveBytes(buf, sizeof(buf))) > 0) {
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace kelto::test
