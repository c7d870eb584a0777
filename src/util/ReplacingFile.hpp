#ifndef UTIL_REPLACINGFILE_HPP_
#define UTIL_REPLACINGFILE_HPP_

// A file that the user names, written so that a failure destroys nothing
// where the file system lets it: the bytes go into a new file in the same
// folder that has no name until it is whole (O_TMPFILE), every write and
// the flush to the disk are checked, and only then is the new file given
// the destination's name, in one rename. Until then the earlier file stays
// as it was; a failure (a full disk) leaves it byte for byte, and a process
// that is killed leaves nothing behind. The error names the destination and
// the system's reason ("no space left on device").
//
// A replaced file keeps what the user gave it: the new one takes the
// earlier one's owner, group and mode. Where a new file cannot keep them,
// the earlier one is written in place, as an earlier build did, and a full
// disk then leaves it cut short: a file with a second hard link, one of
// another owner or group that this user cannot give away, one in a folder
// that this user may not add files to, one of another user in a sticky
// folder (as the system's temporary folder) of a third, a mount point (a
// bind mount from the same file system too), a file with an access control
// list or other extended attributes. A file that this user may not write
// is refused ("permission denied"), as writing it in place was.
//
// On a file system without unnamed files the new file has a hidden name
// beside the destination (".<name>.part-<uuid>") while it is written, and
// holds a lock on it; so has a closed file that waits beyond the
// descriptors held (of an export in many batches), without the lock. Every
// export onto a file first removes the files of that pattern which the
// engine's user owns, no live writer locks and no writer of this process
// holds (those of a process that was killed), and nothing else; an export
// in batches does so for every batch number (remove_numbered_leftovers).
//
// A destination that exists and is no regular file (a device such as
// /dev/stdout, a pipe) cannot be replaced: it is written in place, checked
// in the same way. A symbolic link stays a link: the file it leads to is
// replaced, and a link to a missing file makes that file where it leads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace util {

class ReplacingFile {
 public:
  /// How the new file is made while it is written.
  enum class Naming {
    /// Without a name where the file system has unnamed files, else with a
    /// hidden name.
    unnamed_where_possible,
    /// With a hidden name always (what file systems without unnamed files
    /// get).
    named
  };

  /// Opens the new file beside _destination (or _destination itself, where
  /// it is written in place); throws write_error naming _destination when
  /// that fails (a missing folder, no permission).
  explicit ReplacingFile(const std::filesystem::path& _destination,
                         Naming _naming = Naming::unnamed_where_possible);

  /// Removes the hidden new files that killed writers left of every file
  /// whose path is _head, one or more digits, then _tail (the files of an
  /// export in batches, of every number), as the constructor does for its
  /// own destination: regular files of this user of the pattern exactly
  /// that no live writer locks.
  static void remove_numbered_leftovers(const std::filesystem::path& _head,
                                        const std::string& _tail);

  /// Drops the new file unless it was moved into place.
  ~ReplacingFile();

  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  /// Appends _bytes; throws write_error when the write fails.
  void write(std::string_view _bytes);

  /// Flushes the file to the disk; throws write_error when that fails.
  /// Nothing is in place yet (unless the file is written in place).
  void close();

  /// Closes the file (if not yet done) and gives it the destination's name,
  /// then flushes the folder; throws write_error when a step fails, and the
  /// earlier file is then still in place.
  void move_into_place();

  /// The path the user named.
  const std::filesystem::path& destination() const { return destination_; }

  /// Whether the file has been closed (by close() or move_into_place()).
  bool closed() const { return closed_; }

  /// Why the destination is written in place; empty when it is replaced.
  const std::string& in_place_reason() const { return in_place_; }

 private:
  /// Opens the target itself for writing in place, for _reason.
  void open_in_place(const std::string& _reason);

  /// Opens the new file beside the target; 0 or the error number.
  int open_beside(Naming _naming);

  /// Gives the new file the owner, group and mode of the earlier one
  /// (described by _earlier, a struct stat); false when it cannot have
  /// them.
  bool take_attributes(const void* _earlier);

  /// Gives the unnamed new file the name _name in the target's folder; 0
  /// or the error number.
  int link_to(const std::filesystem::path& _name) const;

  /// Gives the unnamed new file a hidden name beside the target.
  void name_beside();

  /// The error of a failed step: names the destination and the reason, and
  /// says when the file written in place now holds part of the export.
  std::runtime_error failure(int _err) const;

  /// Closes the descriptor without checks (after a failure or at the end).
  void release() noexcept;

 private:
  /// The path the user named, for messages.
  std::filesystem::path destination_;

  /// The file replaced at the end: the destination, or the file its
  /// symbolic link leads to.
  std::filesystem::path target_;

  /// The new file's hidden name beside the target; empty while it has none.
  std::filesystem::path beside_;

  /// The new file's device and inode while it is written and waits.
  std::pair<std::uint64_t, std::uint64_t> live_{0, 0};

  /// The open descriptor, -1 once released.
  int fd_ = -1;

  /// Whether the new file has no name yet (O_TMPFILE).
  bool unnamed_ = false;

  /// Why the target is written in place; empty when it is replaced.
  std::string in_place_;

  /// Whether the target written in place has been cut to nothing yet (done
  /// at the first write, so that a failure before it leaves the file).
  bool emptied_ = false;

  /// Whether writing is done.
  bool closed_ = false;

  /// Whether the descriptor of the closed file counts among those held.
  bool held_ = false;

  /// Whether the new file has replaced the target.
  bool placed_ = false;
};

}  // namespace util

#endif  // UTIL_REPLACINGFILE_HPP_
