#ifndef KELTO_TEST_SUPPORT_SOCKETPAIR_HPP_
#define KELTO_TEST_SUPPORT_SOCKETPAIR_HPP_

// Two connected sockets on the loopback interface, for tests of the framing
// on both sides of a connection.

#include <Poco/Net/StreamSocket.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kelto::test {

struct SocketPair {
  /// a connects to a fresh listener whose accepted end is b; both wait at
  /// most 10 s for data.
  SocketPair();

  /// Exactly _n bytes from b.
  std::string bytes(std::size_t _n);

  /// Exactly _n bytes from b, as unsigned values.
  std::vector<unsigned char> unsigned_bytes(std::size_t _n);

  /// Everything that arrives on b until a is closed for sending.
  std::string drain_b();

  Poco::Net::StreamSocket a;
  Poco::Net::StreamSocket b;
};

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_SOCKETPAIR_HPP_
