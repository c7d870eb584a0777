#ifndef UTIL_REPLACINGFILE_HPP_
#define UTIL_REPLACINGFILE_HPP_

// A file that the user names, written so that a failure destroys nothing:
// the bytes go into a new file beside the destination (in the same folder,
// so on the same file system), every write, the flush to the disk and the
// close are checked, and only the whole, closed file is renamed onto the
// destination. Until then the earlier file stays as it was; a failure
// removes the new file and throws util::write_error, which names the
// destination and the system's reason ("no space left on device").
//
// A destination that exists and is no regular file (a device such as
// /dev/stdout, a pipe) cannot be replaced: it is written in place, checked
// in the same way. A symbolic link stays a link: the file it leads to is
// replaced.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

class ReplacingFile {
 public:
  /// Opens the new file beside _destination; throws write_error naming
  /// _destination when that fails (a missing folder, no permission).
  explicit ReplacingFile(const std::filesystem::path& _destination);

  /// Removes the new file unless it was moved into place.
  ~ReplacingFile();

  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  /// Appends _bytes; throws write_error when the write fails.
  void write(std::string_view _bytes);

  /// Flushes the file to the disk and closes it; throws write_error when
  /// either fails. Nothing is in place yet.
  void close();

  /// Closes the file (if not yet done) and renames it onto the
  /// destination, then flushes the folder; throws write_error when a step
  /// fails, and the earlier file is then still in place.
  void move_into_place();

  /// The path the user named.
  const std::filesystem::path& destination() const { return destination_; }

  /// Whether the file has been closed (by close() or move_into_place()).
  bool closed() const { return fd_ < 0; }

 private:
  /// Closes the descriptor without checks (after a failure).
  void abandon() noexcept;

 private:
  /// The path the user named, for messages.
  std::filesystem::path destination_;

  /// The file renamed onto at the end: the destination, or the file its
  /// symbolic link leads to.
  std::filesystem::path target_;

  /// The new file beside the target; empty when the target is written in
  /// place.
  std::filesystem::path beside_;

  /// The open descriptor, -1 once closed.
  int fd_ = -1;

  /// Whether the new file has replaced the target.
  bool placed_ = false;
};

}  // namespace util

#endif  // UTIL_REPLACINGFILE_HPP_
