// Files the user names: written without a name beside their destination
// and given its name once whole, or written in place where a new file
// could not keep what the earlier one had.

#include "util/ReplacingFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "util/SaveFolder.hpp"
#include "util/WriteFile.hpp"

namespace util {

namespace {

namespace fs = std::filesystem;

/// How many closed files, waiting to be moved into place (the files of an
/// export in batches), keep their descriptors at once. Beyond it a closed
/// file is given its hidden name and its descriptor is closed.
constexpr int MAX_HELD = 128;

/// The descriptors held by closed files of all exports.
std::atomic<int> held_descriptors{0};

/// The new files (device and inode) of this process's writers that are not
/// yet dropped or in place: a closed file that waits with its hidden name
/// holds no lock, and is no leftover all the same.
std::mutex live_mutex;
std::set<std::pair<std::uint64_t, std::uint64_t>> live_files;

bool is_live(const struct stat& _file) {
  const std::lock_guard<std::mutex> lock(live_mutex);
  return live_files.count({_file.st_dev, _file.st_ino}) > 0;
}

/// Why a device or a pipe is written in place.
constexpr const char* NO_REGULAR_FILE = "it is no regular file";

/// The folder of _path ("." for a bare file name).
fs::path folder_of(const fs::path& _path) {
  return _path.has_parent_path() ? _path.parent_path() : fs::path(".");
}

/// How many symbolic links are followed from a destination at most (as the
/// system does).
constexpr int MAX_HOPS = 40;

/// The file the destination stands for: the end of its chain of symbolic
/// links, each read relative to its own folder (a link to a missing file
/// leads to that file's place, where it is made).
fs::path resolve(const fs::path& _destination) {
  auto path = _destination;
  for (int hop = 0; hop < MAX_HOPS; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) {
      return path;
    }
    const auto to = fs::read_symlink(path, ec);
    if (ec) {
      return path;
    }
    path = to.is_absolute() ? to : folder_of(path) / to;
  }
  return path;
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

/// Flushes a file to the disk; 0 or the error. tmpfs and the like keep
/// their data in memory: fsync then does nothing and succeeds; a device
/// may refuse to flush (EINVAL).
int sync_file(const int _fd) {
  if (::fsync(_fd) != 0 && errno != EINVAL && errno != EROFS) {
    return errno;
  }
  return 0;
}

/// The longest start of a destination's name in its hidden names.
constexpr std::size_t NAME_IN_HIDDEN = 100;

/// The start of the hidden names of the new files of _target.
std::string hidden_prefix(const fs::path& _target) {
  // A short name that no other writer uses; the start of the destination's
  // name shows whose file it is.
  return "." + _target.filename().string().substr(0, NAME_IN_HIDDEN) + ".part-";
}

/// Whether _text is a UUID as unique_temp_name writes it (8-4-4-4-12
/// lowercase hexadecimal digits).
bool is_uuid(const std::string_view _text) {
  if (_text.size() != 36) return false;
  for (std::size_t i = 0; i < _text.size(); ++i) {
    const char c = _text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

/// Whether _name (as a hidden name holds it: cut to NAME_IN_HIDDEN
/// characters) is _head, one or more digits, then _tail.
bool is_numbered(std::string_view _name, const std::string_view _head,
                 const std::string_view _tail) {
  const bool cut = _name.size() == NAME_IN_HIDDEN;
  const auto same = std::min(_head.size(), _name.size());
  if (_name.substr(0, same) != _head.substr(0, same)) return false;
  if (_name.size() <= _head.size()) return cut;
  _name.remove_prefix(_head.size());
  std::size_t digits = 0;
  while (digits < _name.size() && _name[digits] >= '0' &&
         _name[digits] <= '9') {
    ++digits;
  }
  if (digits == 0) return false;
  const auto rest = _name.substr(digits);
  return cut ? _tail.substr(0, rest.size()) == rest : rest == _tail;
}

/// Removes the hidden new files that killed writers left in _folder of the
/// destinations whose names _is_destination accepts: of the pattern
/// exactly, regular files of this user that no live writer holds a lock
/// on. Whatever cannot be read or locked stays.
template <class IsDestination>
void remove_leftovers_in(const fs::path& _folder,
                         const IsDestination& _is_destination) {
  const auto& folder = _folder;
  constexpr std::string_view part = ".part-";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    return;
  }
  const auto me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    constexpr std::size_t uuid_size = 36;
    if (name.size() < 1 + part.size() + uuid_size || name[0] != '.' ||
        !is_uuid(name.substr(name.size() - uuid_size)) ||
        name.substr(name.size() - uuid_size - part.size(), part.size()) !=
            part ||
        !_is_destination(
            name.substr(1, name.size() - 1 - part.size() - uuid_size))) {
      continue;
    }
    const auto path = folder / std::string(name);
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != me || is_live(named)) {
      continue;
    }
    int fd =
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
      continue;
    }
    // A writer locks its file from the moment it made it; a writer that
    // finds its new file locked (by this look) takes another name.
    struct stat opened {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

/// Removes the hidden new files of _target that killed writers left.
void remove_leftovers(const fs::path& _target) {
  const auto name = _target.filename().string().substr(0, NAME_IN_HIDDEN);
  remove_leftovers_in(
      folder_of(_target),
      [&name](const std::string_view _name) { return _name == name; });
}

/// The mount that _path lies on (statx's mount id); 0 where the system
/// does not tell.
std::uint64_t mount_of(const fs::path& _path) {
  struct statx st {};
  if (::statx(AT_FDCWD, _path.c_str(), 0, STATX_MNT_ID, &st) != 0 ||
      (st.stx_mask & STATX_MNT_ID) == 0) {
    return 0;
  }
  return st.stx_mnt_id;
}

/// Whether _path has extended attributes that a new file would not get
/// (those of the user's, as setfattr sets them, and the like); the
/// security label that every new file is given is none of them.
bool has_extended_attributes(const fs::path& _path) {
  const auto size = ::listxattr(_path.c_str(), nullptr, 0);
  if (size <= 0) {
    return false;
  }
  std::string names(static_cast<std::size_t>(size), '\0');
  const auto got = ::listxattr(_path.c_str(), names.data(), names.size());
  if (got < 0) {
    // Changed meanwhile: it has some.
    return true;
  }
  names.resize(static_cast<std::size_t>(got));
  for (std::size_t begin = 0; begin < names.size();) {
    const auto end = std::min(names.find('\0', begin), names.size());
    if (names.compare(begin, end - begin, "security.selinux") != 0) {
      return true;
    }
    begin = end + 1;
  }
  return false;
}

/// Why a new file could not keep what the existing _earlier has, in the
/// folder described by _folder; empty when it can (as far as can be told
/// before trying).
std::string why_not_replaced(const fs::path& _target,
                             const struct stat& _earlier,
                             const struct stat& _folder) {
  if (_earlier.st_nlink > 1) {
    return "it has a second hard link";
  }
  const auto me = ::geteuid();
  // Renaming onto a file in a sticky folder needs its owner or the
  // folder's.
  if ((_folder.st_mode & S_ISVTX) != 0 && _folder.st_uid != me &&
      _earlier.st_uid != me) {
    return "it belongs to another user in a sticky folder";
  }
  // A file mounted over its place (a bind mount, also one from the same
  // file system) cannot be renamed onto.
  if (_earlier.st_dev != _folder.st_dev ||
      mount_of(_target) != mount_of(folder_of(_target))) {
    return "it is a mount point";
  }
  if (::getxattr(_target.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) {
    return "it has an access control list";
  }
  if (has_extended_attributes(_target)) {
    return "it has extended attributes";
  }
  return "";
}

}  // namespace

void ReplacingFile::remove_numbered_leftovers(const fs::path& _head,
                                              const std::string& _tail) {
  const auto head = _head.filename().string();
  remove_leftovers_in(folder_of(_head),
                      [&head, &_tail](const std::string_view _name) {
                        return is_numbered(_name, head, _tail);
                      });
}

ReplacingFile::ReplacingFile(const fs::path& _destination, const Naming _naming)
    : destination_(_destination), target_(resolve(_destination)) {
  struct stat earlier {};
  const bool exists = ::stat(target_.c_str(), &earlier) == 0;
  if (exists && !S_ISREG(earlier.st_mode)) {
    // A device or a pipe: there is nothing to keep and nothing to rename.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
      throw write_error(destination_, errno);
    }
    in_place_ = NO_REGULAR_FILE;
    emptied_ = true;
    return;
  }
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    // What this user could not write in place is not replaced either.
    throw write_error(destination_, errno);
  }
  if (exists) {
    struct stat folder {};
    if (::stat(folder_of(target_).c_str(), &folder) == 0) {
      if (auto why = why_not_replaced(target_, earlier, folder); !why.empty()) {
        open_in_place(why);
        return;
      }
    }
  }
  remove_leftovers(target_);
  if (const int err = open_beside(_naming)) {
    // A folder that takes no new files: a file there that this user may
    // write is written in place.
    if (exists && (err == EACCES || err == EPERM)) {
      open_in_place("its folder takes no new files");
      return;
    }
    throw write_error(destination_, err);
  }
  if (struct stat made{}; ::fstat(fd_, &made) == 0) {
    const std::lock_guard<std::mutex> lock(live_mutex);
    live_ = {made.st_dev, made.st_ino};
    live_files.insert(live_);
  }
  if (exists && !take_attributes(&earlier)) {
    release();
    if (!beside_.empty()) {
      ::unlink(beside_.c_str());
      beside_.clear();
    }
    unnamed_ = false;
    open_in_place(earlier.st_uid != ::geteuid()
                      ? "it belongs to another user"
                      : "a new file cannot have its group or mode");
  }
}

void ReplacingFile::open_in_place(const std::string& _reason) {
  // No O_CREAT: the file exists, and in a sticky folder an O_CREAT open of
  // another user's file may be refused.
  fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) {
    throw write_error(destination_, errno);
  }
  in_place_ = _reason;
}

int ReplacingFile::open_beside(const Naming _naming) {
  const auto folder = folder_of(target_);
  if (_naming == Naming::unnamed_where_possible) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      // Held until the file is in place: once it has a name, the lock
      // tells others that it is no leftover.
      ::flock(fd_, LOCK_EX | LOCK_NB);
      return 0;
    }
    // The file system has no unnamed files (EISDIR: kernels before them).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return errno;
    }
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    beside_ = folder / unique_temp_name(hidden_prefix(target_));
    fd_ = ::open(beside_.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      const int err = errno;
      beside_.clear();
      if (err == EEXIST) continue;
      return err;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
      return 0;
    }
    // Another export took the file for a leftover and removes it.
    ::close(fd_);
    fd_ = -1;
    beside_.clear();
  }
  return EEXIST;
}

bool ReplacingFile::take_attributes(const void* _earlier) {
  const auto& earlier = *static_cast<const struct stat*>(_earlier);
  struct stat now {};
  if (::fstat(fd_, &now) != 0) {
    return false;
  }
  if (now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid) {
    // Succeeds for the file's own group (of which this user is a member)
    // and, for a privileged user, for any owner.
    if (::fchown(fd_, earlier.st_uid, earlier.st_gid) != 0) {
      return false;
    }
  }
  // After the owner: a change of owner clears the set-user-ID bit.
  if (::fchmod(fd_, earlier.st_mode & 07777) != 0 || ::fstat(fd_, &now) != 0) {
    return false;
  }
  // A set-group-ID bit that this user may not set is dropped silently.
  return (now.st_mode & 07777) == (earlier.st_mode & 07777) &&
         now.st_uid == earlier.st_uid && now.st_gid == earlier.st_gid;
}

ReplacingFile::~ReplacingFile() {
  release();
  if (!placed_ && !beside_.empty()) {
    ::unlink(beside_.c_str());
  }
  const std::lock_guard<std::mutex> lock(live_mutex);
  live_files.erase(live_);
}

void ReplacingFile::release() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (held_) {
    held_ = false;
    --held_descriptors;
  }
}

std::runtime_error ReplacingFile::failure(const int _err) const {
  const auto error = write_error(destination_, _err);
  if (in_place_.empty() || in_place_ == NO_REGULAR_FILE || !emptied_) {
    return error;
  }
  return std::runtime_error(std::string(error.what()) +
                            " It was written in place (" + in_place_ +
                            "), so it holds only part of the export.");
}

void ReplacingFile::write(const std::string_view _bytes) {
  if (fd_ < 0 || closed_) {
    throw write_error(destination_, EBADF);
  }
  if (!emptied_) {
    if (::ftruncate(fd_, 0) != 0) {
      const int err = errno;
      release();
      throw failure(err);
    }
    emptied_ = true;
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
      release();
      throw failure(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ReplacingFile::close() {
  if (closed_) {
    return;
  }
  if (fd_ < 0) {
    throw write_error(destination_, EBADF);
  }
  // A file written in place that got no bytes is the empty file asked for.
  if (!emptied_ && ::ftruncate(fd_, 0) != 0) {
    const int err = errno;
    release();
    throw write_error(destination_, err);
  }
  emptied_ = true;
  if (const int err = sync_file(fd_)) {
    release();
    throw failure(err);
  }
  closed_ = true;
  if (!in_place_.empty()) {
    const int rc = ::close(fd_);
    const int err = errno;
    fd_ = -1;
    if (rc != 0) {
      throw failure(err);
    }
    return;
  }
  // The new file waits for move_into_place() with its descriptor (without
  // a name, or with its lock), unless too many do.
  if (++held_descriptors <= MAX_HELD) {
    held_ = true;
    return;
  }
  --held_descriptors;
  if (unnamed_) {
    name_beside();
  }
  const int rc = ::close(fd_);
  const int err = errno;
  fd_ = -1;
  if (rc != 0) {
    throw write_error(destination_, err);
  }
}

int ReplacingFile::link_to(const fs::path& _name) const {
  const auto self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, _name.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  if (errno != ENOENT) {
    return errno;
  }
  // No /proc: the descriptor itself (which needs privileges on older
  // kernels).
  if (::linkat(fd_, "", AT_FDCWD, _name.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  return errno;
}

void ReplacingFile::name_beside() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    beside_ = folder_of(target_) / unique_temp_name(hidden_prefix(target_));
    const int err = link_to(beside_);
    if (err == 0) {
      unnamed_ = false;
      return;
    }
    beside_.clear();
    if (err != EEXIST) {
      release();
      throw write_error(destination_, err);
    }
  }
  release();
  throw write_error(destination_, EEXIST);
}

void ReplacingFile::move_into_place() {
  close();
  if (!in_place_.empty() || placed_) {
    return;
  }
  if (unnamed_) {
    // A new file takes its name at once; an earlier one is replaced by a
    // rename, which needs a name to rename from for a moment.
    const int err = link_to(target_);
    if (err == 0) {
      unnamed_ = false;
      placed_ = true;
    } else if (err == EEXIST) {
      name_beside();
    } else {
      release();
      throw write_error(destination_, err);
    }
  }
  if (!placed_) {
    if (::rename(beside_.c_str(), target_.c_str()) != 0) {
      throw write_error(destination_, errno);
    }
    placed_ = true;
  }
  release();
  if (const int err = sync_folder(folder_of(target_))) {
    throw write_error(destination_, err);
  }
}

}  // namespace util
