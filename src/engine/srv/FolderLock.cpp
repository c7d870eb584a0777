// The engine's hold on its project folder, so that one engine only serves it.

#include "engine/srv/FolderLock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace engine {
namespace srv {

namespace {

/// The PID written in the lock file, or "" when there is none.
std::string holder_of(int _fd) {
  char buf[32] = {};
  const auto n = ::pread(_fd, buf, sizeof(buf) - 1, 0);
  if (n <= 0) {
    return "";
  }
  std::string text(buf, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

FolderLock::FolderLock(const std::string& _folder) {
  auto path = _folder;
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += FILE_NAME;

  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::runtime_error(
        "Unable to open the lock file '" + path +
        "' of the project folder: " + std::strerror(errno) + ".");
  }

  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    const int err = errno;
    const auto holder = holder_of(fd_);
    ::close(fd_);
    fd_ = -1;
    if (err == EAGAIN || err == EACCES) {
      throw std::runtime_error(
          "The project folder '" + _folder + "' is in use by another engine" +
          (holder.empty() ? std::string() : " (process " + holder + ")") +
          ". Only one engine may work on a project: stop that engine, or "
          "wait for it to end, then start this one again.");
    }
    throw std::runtime_error("Unable to lock the project folder '" + _folder +
                             "': " + std::strerror(err) + ".");
  }

  const auto pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) !=
                                      static_cast<ssize_t>(pid.size())) {
    // The lock holds all the same; only the PID is not there to read.
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace srv
}  // namespace engine
