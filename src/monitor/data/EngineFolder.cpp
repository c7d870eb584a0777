// The engine that holds a project folder, and the ports the monitor hands to
// the engines it starts.

#include "monitor/data/EngineFolder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "monitor/api/communication/ProcessLog.hpp"

namespace monitor::data {

namespace {

/// A file descriptor that closes itself.
struct Fd {
  int fd_ = -1;
  explicit Fd(int _fd) : fd_(_fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
};

std::string lock_path(const std::string& _folder) {
  auto path = _folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + ENGINE_LOCK_FILE;
}

/// Whether a lock on the whole file conflicts with a write lock.
bool lock_held(int _fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (::fcntl(_fd, F_OFD_GETLK, &fl) != 0) {
    throw std::runtime_error(
        "Unable to inspect the lock of the project "
        "folder: " +
        std::string(std::strerror(errno)));
  }
  return fl.l_type != F_UNLCK;
}

int read_pid(int _fd) {
  char buf[32] = {};
  const auto n = ::pread(_fd, buf, sizeof(buf) - 1, 0);
  if (n <= 0) return 0;
  try {
    return std::stoi(std::string(buf, static_cast<std::size_t>(n)));
  } catch (const std::exception&) {
    return 0;
  }
}

/// Waits until the folder's lock is free; true when it became free in time.
bool wait_until_free(const std::string& _folder,
                     std::chrono::milliseconds _timeout) {
  const auto end = std::chrono::steady_clock::now() + _timeout;
  while (engine_holding_folder(_folder)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

std::optional<int> engine_holding_folder(const std::string& _folder) {
  const Fd fd(::open(lock_path(_folder).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd_ < 0) {
    // No lock file: no engine has ever held the folder, or it is gone.
    return std::nullopt;
  }
  if (!lock_held(fd.fd_)) return std::nullopt;
  return read_pid(fd.fd_);
}

std::optional<int> end_engine_holding_folder(const std::string& _folder,
                                             std::chrono::milliseconds _grace) {
  const auto pid = engine_holding_folder(_folder);
  if (!pid) return std::nullopt;
  if (*pid <= 0) {
    throw std::runtime_error(
        "The project folder '" + _folder +
        "' is held by an engine whose process is not known; end it and "
        "try again.");
  }
  api::communication::log_line("Engine process " + std::to_string(*pid) +
                               " still holds the project folder '" + _folder +
                               "' (its monitor is gone); ending it.");
  ::kill(*pid, SIGINT);
  if (!wait_until_free(_folder, _grace)) {
    ::kill(*pid, SIGKILL);
    if (!wait_until_free(_folder, std::chrono::seconds(5))) {
      throw std::runtime_error("The project folder '" + _folder +
                               "' is still held by engine process " +
                               std::to_string(*pid) +
                               ", which did not end; end it and try again.");
    }
  }
  return pid;
}

bool port_in_use(int _port) {
  {
    const Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd_ < 0) return true;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.fd_, reinterpret_cast<const sockaddr*>(&addr),
                  sizeof(addr)) == 0) {
      return true;  // something accepts connections there
    }
  }
  // A listener on another address, or one that the connection did not
  // reach, still keeps the port from being bound.
  const Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd_ < 0) return true;
  const int one = 1;
  ::setsockopt(fd.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(_port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(fd.fd_, reinterpret_cast<const sockaddr*>(&addr),
                sizeof(addr)) != 0;
}

}  // namespace monitor::data
