// Files the user names, written beside their destination and renamed onto
// it once whole.

#include "util/ReplacingFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/SaveFolder.hpp"
#include "util/WriteFile.hpp"

namespace util {

namespace {

namespace fs = std::filesystem;

/// The folder of _path ("." for a bare file name).
fs::path folder_of(const fs::path& _path) {
  return _path.has_parent_path() ? _path.parent_path() : fs::path(".");
}

/// The file the destination stands for: the end of its chain of symbolic
/// links (a link to a missing file leads to that file's place).
fs::path resolve(const fs::path& _destination) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(_destination, ec))) {
    return _destination;
  }
  const auto target = fs::weakly_canonical(_destination, ec);
  return ec ? _destination : target;
}

/// Flushes the folder's entries (the rename) to the disk; 0 or the error.
int sync_folder(const fs::path& _folder) {
  const int fd = ::open(_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // EINVAL: the file system offers no flushing of folders.
  return rc != 0 && err != EINVAL ? err : 0;
}

}  // namespace

ReplacingFile::ReplacingFile(const fs::path& _destination)
    : destination_(_destination), target_(resolve(_destination)) {
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: there is nothing to keep and nothing to rename.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
      throw write_error(destination_, errno);
    }
    return;
  }
  // A short, hidden name that no other writer uses; the start of the
  // destination's name shows whose file it is.
  const auto name = target_.filename().string();
  beside_ = folder_of(target_) /
            unique_temp_name("." + name.substr(0, 100) + ".part-");
  fd_ = ::open(beside_.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const int err = errno;
    beside_.clear();
    throw write_error(destination_, err);
  }
  // The new file keeps the permissions of the one it replaces.
  if (exists) {
    ::fchmod(fd_, st.st_mode & 07777);
  }
}

ReplacingFile::~ReplacingFile() {
  abandon();
  if (!placed_ && !beside_.empty()) {
    std::error_code ignored;
    fs::remove(beside_, ignored);
  }
}

void ReplacingFile::abandon() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void ReplacingFile::write(const std::string_view _bytes) {
  if (fd_ < 0) {
    throw write_error(destination_, EBADF);
  }
  const char* p = _bytes.data();
  std::size_t left = _bytes.size();
  while (left > 0) {
    const auto n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      abandon();
      throw write_error(destination_, err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ReplacingFile::close() {
  if (fd_ < 0) {
    return;
  }
  // tmpfs and the like keep their data in memory: fsync then does nothing
  // and succeeds; a device may refuse to flush (EINVAL).
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    const int err = errno;
    abandon();
    throw write_error(destination_, err);
  }
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) {
    throw write_error(destination_, errno);
  }
}

void ReplacingFile::move_into_place() {
  close();
  if (beside_.empty() || placed_) {
    return;
  }
  if (::rename(beside_.c_str(), target_.c_str()) != 0) {
    throw write_error(destination_, errno);
  }
  placed_ = true;
  if (const int err = sync_folder(folder_of(target_))) {
    throw write_error(destination_, err);
  }
}

}  // namespace util
