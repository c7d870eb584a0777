// Checked writes of whole files, and the one wording of their errors.

#include "util/WriteFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>

namespace util {

// Writes a whole file through a POSIX descriptor and turns system error numbers into exceptions
// that name the path. write_file truncates the target on opening, so a failure midway leaves a
// partial file, and it does not call fsync.
std::string error_reason(const int _err) {
  auto text = std::error_code(_err, std::generic_category()).message();
  // "No space left on device" and the like: the reason follows a colon.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    // Only a capital before a small letter is lowered, so a leading acronym keeps its case.
    text[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::runtime_error write_error(const std::filesystem::path& _path,
                               const int _err) {
  return std::runtime_error(
      "Could not write the file '" + _path.string() + "'" +
      (_err == 0 ? std::string() : ": " + error_reason(_err)) + ".");
}

void write_file(const std::filesystem::path& _path,
                const std::string_view _content) {
  const int fd =
      ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw write_error(_path, errno);
  }
  const char* p = _content.data();
  std::size_t left = _content.size();
  while (left > 0) {
    const auto n = ::write(fd, p, left);
    // An interrupted write took no bytes, so the same range is tried again.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // errno is saved before close can overwrite it; a write of zero bytes sets none, so ENOSPC
      // is reported.
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      throw write_error(_path, err);
    }
    // A write may take fewer bytes than asked: with 10 left and 4 taken, the next starts 4 further
    // with 6 left.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only at close.
  if (::close(fd) != 0) {
    throw write_error(_path, errno);
  }
}

void create_folders(const std::filesystem::path& _path) {
  std::error_code ec;
  // A folder that already exists sets no error.
  std::filesystem::create_directories(_path, ec);
  if (ec) {
    throw std::runtime_error("Could not create the folder '" + _path.string() +
                             "': " + error_reason(ec.value()) + ".");
  }
}

}  // namespace util
