// Atomic writes, whole-file reads and other file operations of the pages.
#include "monitor/data/helpers/Files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor::data::helpers {

namespace {

// Replaces and reads whole files through POSIX calls, turning failures into exceptions that carry
// the path and the system's message. write_file_atomic fills a temporary file, syncs it and only
// then renames it, while read_file_if_exists collects the content before touching the caller's
// string. Both save errno before cleaning up, since the clean-up calls may overwrite it.
std::runtime_error os_error(const std::string& _what, const std::string& _path,
                            int _errno) {
  return std::runtime_error(_what + " " + _path + ": " + std::strerror(_errno));
}

}  // namespace

void write_file_atomic(const std::string& _path, const std::string& _bytes,
                       mode_t _mode) {
  // The temporary file shares the target's directory because rename cannot cross file systems.
  // mkstemp replaces the six X in place, so tmpl afterwards holds the real name.
  std::string tmpl = _path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    throw os_error("open", _path, errno);
  }
  // For failures while fd is still open: closes and removes the temporary file, then returns the
  // exception for the caller to throw.
  const auto fail = [&](const std::string& _what) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return os_error(_what, _path, err);
  };
  // mkstemp creates the file for its owner only; fchmod sets the requested bits without regard to
  // the umask.
  if (::fchmod(fd, _mode) != 0) throw fail("chmod");
  std::size_t done = 0;
  while (done < _bytes.size()) {
    const auto n = ::write(fd, _bytes.data() + done, _bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail("write");
    }
    // write may take fewer bytes than asked, so the loop goes on from the first unwritten one.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) throw fail("sync");
  // From here on fail is not used, because the descriptor must not be closed a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    throw os_error("close", _path, err);
  }
  if (::rename(tmpl.c_str(), _path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    throw os_error("rename", _path, err);
  }
}

bool read_file_if_exists(const std::string& _path, std::string* _out) {
  const int fd = ::open(_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is an ordinary answer, and `_out` keeps its old content then, as it does when
    // a read fails.
    if (errno == ENOENT) return false;
    throw os_error("open", _path, errno);
  }
  std::string out;
  char buf[65536];
  while (true) {
    const auto n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw os_error("read", _path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *_out = std::move(out);
  return true;
}

}  // namespace monitor::data::helpers
