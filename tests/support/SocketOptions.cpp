// The options of the socket at the other end of a test's connection, read
// from a copy of the descriptor of the process that holds it.

#include "support/SocketOptions.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace kelto::test {

namespace {

/// A copy of the descriptor _fd of the process behind _pidfd (-1 for this
/// process), or -1.
int copy_of(const int _pidfd, const int _fd) {
  if (_pidfd < 0) {
    return ::dup(_fd);
  }
#ifdef SYS_pidfd_getfd
  return static_cast<int>(::syscall(SYS_pidfd_getfd, _pidfd, _fd, 0));
#else
  return -1;
#endif
}

/// The IPv4 address and port, as the kernel holds them.
bool same(const sockaddr_in& _a, const Poco::Net::SocketAddress& _b) {
  if (_b.family() != Poco::Net::AddressFamily::IPv4) return false;
  const auto* b = reinterpret_cast<const sockaddr_in*>(_b.addr());
  return _a.sin_port == b->sin_port && _a.sin_addr.s_addr == b->sin_addr.s_addr;
}

}  // namespace

std::optional<bool> peer_sends_without_delay(
    const pid_t _pid, const Poco::Net::StreamSocket& _connection) {
  const auto local = _connection.address();
  const auto remote = _connection.peerAddress();
  // This process's descriptors are copied through its pidfd as well: a dup()
  // of one that another thread has just accepted is a race to ThreadSanitizer,
  // which cannot see the socket's reply that orders the two.
  int pidfd = -1;
#ifdef SYS_pidfd_open
  pidfd = static_cast<int>(::syscall(SYS_pidfd_open, _pid, 0));
#endif
  if (pidfd < 0) return std::nullopt;
  std::optional<bool> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(_pid) + "/fd", ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(e.path(), link_ec);
    if (link_ec || target.string().rfind("socket:", 0) != 0) continue;
    const int fd = copy_of(pidfd, std::stoi(e.path().filename().string()));
    if (fd < 0) continue;
    sockaddr_in mine{};
    sockaddr_in theirs{};
    socklen_t mine_len = sizeof(mine);
    socklen_t theirs_len = sizeof(theirs);
    // The other end: its own address is the connection's remote one.
    const bool match =
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) == 0 &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) ==
            0 &&
        mine.sin_family == AF_INET && same(mine, remote) && same(theirs, local);
    if (match) {
      int value = 0;
      socklen_t len = sizeof(value);
      if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len) == 0) {
        found = value != 0;
      }
    }
    ::close(fd);
    if (found) break;
  }
  if (pidfd >= 0) ::close(pidfd);
  return found;
}

}  // namespace kelto::test
