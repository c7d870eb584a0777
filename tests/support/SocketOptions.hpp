#ifndef KELTO_TEST_SUPPORT_SOCKETOPTIONS_HPP_
#define KELTO_TEST_SUPPORT_SOCKETOPTIONS_HPP_

// The options of the socket at the other end of a test's connection, in the
// process that holds it (this one, or a program the test started): looked
// up among the process's descriptors by the connection's two addresses.

#include <sys/types.h>

#include <Poco/Net/StreamSocket.h>

#include <optional>

namespace kelto::test {

/// Whether the socket of process _pid at the other end of _connection sends
/// without delay (TCP_NODELAY). Nothing when the process's descriptors
/// cannot be read (another process's need Linux 5.6 and the right to trace
/// it) or none of them is that socket.
std::optional<bool> peer_sends_without_delay(
    pid_t _pid, const Poco::Net::StreamSocket& _connection);

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_SOCKETOPTIONS_HPP_
