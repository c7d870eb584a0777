// The leftovers of interrupted bundles: the journal of temporary bundles,
// the lock on the projects folder, and their removal at start.

#include "monitor/views/BundleLeftovers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "monitor/api/communication/ProcessLog.hpp"

namespace monitor::views {

namespace {

namespace fs = std::filesystem;

/// How long a starting monitor waits for another one to finish removing
/// leftovers (it holds the folder alone meanwhile).
constexpr auto SHARE_WAIT = std::chrono::seconds(10);

std::string join(const std::string& _dir, const std::string& _name) {
  return _dir.empty() || _dir.back() == '/' ? _dir + _name : _dir + "/" + _name;
}

/// The journal's descriptor, opened without following a symbolic link and
/// only when it is a regular file; -1 with errno set when there is none.
/// _flags are open()'s (O_RDONLY, or O_WRONLY | O_CREAT | O_APPEND).
int open_journal(const std::string& _path, const int _flags) {
  const int fd =
      ::open(_path.c_str(), _flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

/// Why the journal cannot be used, for an error or the log.
std::string journal_refused(const std::string& _path, const int _err) {
  if (_err == ELOOP || _err == EINVAL || _err == EISDIR || _err == ENXIO) {
    return "The bundle journal " + _path +
           " is a symbolic link or no regular file; the monitor neither reads "
           "nor writes it, and saves no bundles with saveproject until it is "
           "replaced: remove it (a new one is made), and remove by hand what "
           "interrupted bundles left.";
  }
  return "open " + _path + ": " + std::strerror(_err);
}

/// Appends _line to the journal and flushes it to the disk. Lines are
/// "+<path>" (a temporary bundle is about to be made) and "-<path>" (it is
/// gone, or the name was not ours).
void journal(const std::string& _projects_dir, const std::string& _line) {
  static std::mutex mtx;
  const std::lock_guard<std::mutex> lock(mtx);
  const auto path = join(_projects_dir, BUNDLE_JOURNAL);
  const int fd = open_journal(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) throw std::runtime_error(journal_refused(path, errno));
  const auto text = _line + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) ==
                      static_cast<ssize_t>(text.size()) &&
                  ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) {
    throw std::runtime_error("write " + path + ": " + std::strerror(err));
  }
}

void removed(const std::string& _path) {
  api::communication::log_line("Removed " + _path +
                               ", left by an interrupted bundle.");
}

/// Takes (or changes) the lock of the whole file without waiting.
bool set_lock(const int _fd, const short _type) {
  struct flock fl {};
  fl.l_type = _type;
  fl.l_whence = SEEK_SET;
  return ::fcntl(_fd, F_SETLK, &fl) == 0;
}

}  // namespace

bool hold_projects_folder(const std::string& _projects_dir,
                          const std::function<void()>& _alone) {
  std::error_code ec;
  fs::create_directories(_projects_dir, ec);
  const auto path = join(_projects_dir, MONITOR_LOCK);
  // Kept open for the life of the process: closing any descriptor of the
  // file would give the lock up.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    api::communication::log_line("Could not open " + path + ": " +
                                 std::strerror(errno));
    return false;
  }
  if (set_lock(fd, F_WRLCK)) {
    try {
      _alone();
    } catch (const std::exception& ex) {
      api::communication::log_line(ex.what());
    }
    // From holding it alone to sharing it, in one step: no other monitor
    // can take it alone in between.
    set_lock(fd, F_RDLCK);
    return true;
  }
  const auto until = std::chrono::steady_clock::now() + SHARE_WAIT;
  while (!set_lock(fd, F_RDLCK)) {
    if (std::chrono::steady_clock::now() > until) {
      api::communication::log_line(
          "Could not share the lock " + path +
          " with the monitor that holds it: a monitor started later may "
          "take the temporary bundles of this one for leftovers.");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::pair<std::string, int> make_bundle_temp(const std::string& _projects_dir,
                                             const std::string& _destination) {
  for (const unsigned char c : _destination) {
    if (c < 0x20 || c == 0x7f) {
      throw std::runtime_error(
          "Invalid target path: it must not contain control characters.");
    }
  }
  // Absolute, so that the next start finds it from whatever folder it runs
  // in.
  const auto destination = _destination.empty() || _destination[0] != '/'
                               ? join(fs::current_path().string(), _destination)
                               : _destination;
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = destination + ".tmp-";
    for (int i = 0; i < 6; ++i) path += kChars[rng() % (sizeof(kChars) - 1)];
    // Recorded before it exists: a monitor killed at any moment after this
    // leaves nothing that the next start does not know of.
    journal(_projects_dir, "+" + path);
    const int fd = ::open(
        path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return {path, fd};
    const int err = errno;
    // The name is someone else's: it must not be taken for a leftover.
    journal(_projects_dir, "-" + path);
    if (err != EEXIST) {
      throw std::runtime_error("open " + _destination + ": " +
                               std::strerror(err));
    }
  }
  throw std::runtime_error("open " + _destination +
                           ": no free name for its temporary file");
}

void forget_bundle_temp(const std::string& _projects_dir,
                        const std::string& _path) {
  try {
    journal(_projects_dir, "-" + _path);
  } catch (const std::exception& ex) {
    // The next start finds the file gone, or a file of that name that is
    // no regular file of the pattern.
    api::communication::log_line(ex.what());
  }
}

bool is_bundle_temp_name(const std::string& _name) {
  return util::is_bundle_temp_name(_name);
}

bool is_loading_name(const std::string& _name) {
  return util::is_loading_name(_name);
}

bool is_scratch_name(const std::string& _name) {
  return util::is_scratch_name(_name);
}

void remove_bundle_leftovers(const std::string& _projects_dir) {
  const auto journal_path = join(_projects_dir, BUNDLE_JOURNAL);
  std::set<std::string> pending;
  bool any = false;
  const int journal_fd = open_journal(journal_path, O_RDWR);
  if (journal_fd < 0 && errno != ENOENT) {
    // A link to a file of the user's, or something else the monitor never
    // made: it names nothing to remove and is not emptied.
    api::communication::log_line(journal_refused(journal_path, errno));
  }
  if (journal_fd >= 0) {
    std::string text;
    char buf[65536];
    while (true) {
      const auto n = ::read(journal_fd, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const auto line = text.substr(start, end - start);
      start = end + 1;
      any = true;
      if (line.size() < 2) continue;
      if (line[0] == '+') pending.insert(line.substr(1));
      if (line[0] == '-') pending.erase(line.substr(1));
    }
  }
  for (const auto& path : pending) {
    struct stat st {};
    // Only an absolute path to a regular file of the pattern, never what a
    // link points to.
    if (path[0] != '/' ||
        !is_bundle_temp_name(fs::path(path).filename().string()) ||
        ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    if (::unlink(path.c_str()) == 0) removed(path);
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(_projects_dir, ec)) {
    const auto name = entry.path().filename().string();
    const bool loading = is_loading_name(name);
    if (!loading && !is_scratch_name(name)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    std::error_code gone;
    if (loading && S_ISDIR(st.st_mode)) {
      fs::remove_all(entry.path(), gone);
    } else if (!loading && S_ISREG(st.st_mode)) {
      fs::remove(entry.path(), gone);
    } else {
      continue;
    }
    if (!gone) removed(entry.path().string());
  }
  // What the journal named is gone or was never a leftover.
  if (journal_fd >= 0) {
    if (any && ::ftruncate(journal_fd, 0) != 0) {
      api::communication::log_line("Could not empty " + journal_path + ": " +
                                   std::strerror(errno));
    }
    ::close(journal_fd);
  }
}

}  // namespace monitor::views
