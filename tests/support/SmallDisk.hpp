#ifndef TESTS_SUPPORT_SMALLDISK_HPP_
#define TESTS_SUPPORT_SMALLDISK_HPP_

// A small tmpfs mounted for the length of a test, to fill up and so run a
// save or an export on a full disk (mounting needs root: a test that has no
// mount skips its case).

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelto::test {

class SmallDisk {
 public:
  /// Mounted over _path (made when missing), _size as mount takes it
  /// ("4m"); the folder stays when the test ends.
  explicit SmallDisk(std::string _path, const std::string& _size = "4m")
      : path_(std::move(_path)) {
    std::filesystem::create_directories(path_);
    mount(_size);
  }

  /// Mounted over a fresh folder under /tmp, removed when the test ends.
  SmallDisk() {
    std::string templ = "/tmp/kelto-full-disk-XXXXXX";
    if (!::mkdtemp(templ.data())) {
      error_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    path_ = templ;
    remove_folder_ = true;
    mount("6m");
  }

  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (remove_folder_) ::rmdir(path_.c_str());
  }

  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  /// The bytes still free.
  std::uint64_t free_bytes() const {
    struct statvfs st {};
    ::statvfs(path_.c_str(), &st);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  /// Fills the disk with a file of its own (".filler" in the mounted
  /// folder) up to _leave bytes free; false when the file could not be made.
  bool fill_leaving(const std::uint64_t _leave) {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) return false;
    const std::vector<char> zeros(65536, 0);
    ::lseek(fd, 0, SEEK_END);
    while (::write(fd, zeros.data(), zeros.size()) > 0) {
    }
    const auto size = ::lseek(fd, 0, SEEK_END);
    const auto cut = static_cast<off_t>(
        std::min<std::uint64_t>(_leave, static_cast<std::uint64_t>(size)));
    const bool cut_ok = ::ftruncate(fd, size - cut) == 0;
    ::close(fd);
    return cut_ok;
  }

  /// Fills the disk whole.
  bool fill() { return fill_leaving(0); }

  /// Frees what the filler took.
  void empty() { std::filesystem::remove(filler()); }

 private:
  void mount(const std::string& _size) {
    const auto options = "size=" + _size + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }

  std::string filler() const { return path_ + "/.filler"; }

  std::string path_;
  std::string error_;
  bool mounted_ = false;
  bool remove_folder_ = false;
};

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_SMALLDISK_HPP_
