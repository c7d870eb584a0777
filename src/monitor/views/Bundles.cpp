// Project bundles: ".kelto" zip archives of what a project has saved,
// written, unpacked and listed through the monitor's TCP commands.
//
// A bundle holds the project folder but the engine's own working files:
// tmp/ (the scratch space, with the memory-mapped pool of every frame in
// memory, saved or not), engine.lock (the running engine's PID) and the new
// files of the encodings being written. The encodings themselves hold only
// the texts that saved frames and pipelines refer to: the engine writes them
// so (engine/commands/FileHandler.hpp). Its zip
// comment is the JSON object {"format": N} (util/SavedFormat.hpp); a bundle
// without one is of format 1, and a later format than this build's is
// refused before anything is unpacked.

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/EngineFolder.hpp"
#include "monitor/views/BundleLeftovers.hpp"
#include "monitor/views/Http.hpp"
#include "monitor/views/MainHandler.hpp"
#include "util/Names.hpp"
#include "util/SavedFormat.hpp"
#include "util/WriteFile.hpp"

namespace monitor::views {

namespace comm = api::communication;
namespace json = api::commands::json;

namespace {

std::runtime_error os_error(const std::string& _what,
                            const std::string& _path) {
  return std::runtime_error(_what + " " + _path + ": " + std::strerror(errno));
}

/// The names in a folder, in name order, with whether each is a folder (not
/// following symbolic links).
std::vector<std::pair<std::string, bool>> list_folder(const std::string& _dir) {
  DIR* d = ::opendir(_dir.c_str());
  if (d == nullptr) throw os_error("open", _dir);
  std::vector<std::pair<std::string, bool>> out;
  while (const auto* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const auto full = _dir + "/" + name;
    if (::lstat(full.c_str(), &st) != 0) {
      const auto err = os_error("lstat", full);
      ::closedir(d);
      throw err;
    }
    out.emplace_back(name, S_ISDIR(st.st_mode));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

/// Whether the entry _relative of a project's folder is one of the engine's
/// working files, which no save wrote: its scratch space, its lock, and the
/// new file of an encoding while (or after a crash, until the engine's next
/// start) it is written beside the encoding's file.
bool is_engine_working_file(const std::string& _relative) {
  return _relative == data::ENGINE_LOCK_FILE || _relative == "tmp" ||
         _relative.rfind("tmp/", 0) == 0 ||
         _relative.rfind(".categories.part-", 0) == 0 ||
         _relative.rfind(".join_keys_encoding.part-", 0) == 0;
}

/// Adds every file below `_dir` (depth first, name order) under the name
/// `_prefix` + its relative path; at the top (`_top`) the engine's working
/// files are left out.
void bundle_folder(const std::string& _dir, const std::string& _prefix,
                   data::helpers::ZipWriter* _zip, const bool _top) {
  for (const auto& [name, is_dir] : list_folder(_dir)) {
    if (_top && is_engine_working_file(name)) continue;
    const auto full = _dir + "/" + name;
    if (is_dir) {
      bundle_folder(full, _prefix + name + "/", _zip, false);
      continue;
    }
    std::ifstream in(full, std::ios::binary);
    if (!in) throw os_error("open", full);
    _zip->add(_prefix + name, in);
  }
}

/// Creates the folders of a relative path below `_root` (0755 before the
/// file-creation mask), refusing to pass through a symbolic link.
void make_parents(const std::string& _root, const std::string& _relative) {
  std::string path = _root;
  std::size_t start = 0;
  while (true) {
    const auto slash = _relative.find('/', start);
    if (slash == std::string::npos) return;
    path += "/" + _relative.substr(start, slash - start);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        throw std::runtime_error("'" + path +
                                 "' is in the way of a folder of the bundle.");
      }
    } else if (::mkdir(path.c_str(), 0755) != 0) {
      throw os_error("mkdir", path);
    }
    start = slash + 1;
  }
}

/// Every file below `_dir`, as paths relative to it.
void collect_files(const std::string& _dir, const std::string& _prefix,
                   std::vector<std::string>* _out) {
  for (const auto& [name, is_dir] : list_folder(_dir)) {
    if (is_dir) {
      collect_files(_dir + "/" + name, _prefix + name + "/", _out);
    } else {
      _out->push_back(_prefix + name);
    }
  }
}

/// Moves the unpacked files into an existing project folder: files of the
/// same names are replaced, others stay. Everything is checked before the
/// first file moves, so that a conflict changes nothing.
void merge_into(const std::string& _fresh, const std::string& _target) {
  std::vector<std::string> files;
  collect_files(_fresh, "", &files);
  for (const auto& rel : files) {
    std::string path = _target;
    std::size_t start = 0;
    while (true) {
      const auto slash = rel.find('/', start);
      path = _target + "/" + rel.substr(0, slash);
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        const bool last = slash == std::string::npos;
        if (S_ISLNK(st.st_mode) || (!last && !S_ISDIR(st.st_mode)) ||
            (last && !S_ISREG(st.st_mode))) {
          throw std::runtime_error("'" + path +
                                   "' cannot be replaced by a file of the "
                                   "bundle.");
        }
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  for (const auto& rel : files) {
    make_parents(_target, rel);
    const auto from = _fresh + "/" + rel;
    const auto to = _target + "/" + rel;
    if (::rename(from.c_str(), to.c_str()) != 0) throw os_error("rename", to);
  }
}

void remove_tree(const std::string& _path) {
  try {
    Poco::File f(_path);
    if (f.exists()) f.remove(true);
  } catch (const Poco::Exception& ex) {
    api::communication::log_line("Unable to remove " + _path + ": " +
                                 ex.displayText());
  }
}

/// The file name of a bundle is one plain name: with a "/" or ".." it
/// would place the bundle outside the folder the caller named.
void validate_bundle_file_name(const std::string& _name) {
  const auto refuse = [&](const std::string& _why) {
    return std::runtime_error("Invalid bundle file name '" + _name +
                              "': " + _why +
                              ". Give the folder as the target path and a "
                              "plain file name.");
  };
  if (_name.empty()) throw refuse("it is empty");
  if (_name == "." || _name == "..") throw refuse("'.' and '..' are no names");
  for (const unsigned char c : _name) {
    if (c == '/' || c == '\\') throw refuse("it must not contain '/' or '\\'");
    if (c < 0x20 || c == 0x7f) {
      throw refuse("it must not contain control characters");
    }
  }
  // In the projects folder, the bundle would be taken for one the monitor
  // keeps there, and removed at its next start.
  const auto why = util::own_file_reason(_name + ".kelto");
  if (!why.empty()) throw refuse(why);
}

/// The bundle's format from its zip comment (1 without one); refuses a
/// later one than this build reads.
void check_bundle_format(const std::string& _comment,
                         const std::string& _project) {
  Poco::JSON::Object::Ptr obj;
  try {
    obj =
        Poco::JSON::Parser().parse(_comment).extract<Poco::JSON::Object::Ptr>();
  } catch (const Poco::Exception&) {
    // A comment of another program: no format of ours.
    return;
  }
  if (!obj || !obj->has("format")) return;
  const util::SavedFormatPlace at{
      .what = "Could not load the bundle of the project",
      .name = _project,
      .object = "the project",
      .where = "the key \"format\" of the zip comment of its bundle",
      .current = util::BUNDLE_FORMAT};
  const auto format = util::parse_saved_format(obj->get("format"), at);
  util::check_saved_format(format, util::BUNDLE_FORMAT, at.what, _project);
}

/// An output file whose failures keep the system's reason, which a
/// std::ofstream forgets (a full disk would read "Bad output stream"). It
/// seeks, as the zip writer rewrites each entry's header.
class CheckedFile : public std::streambuf {
 public:
  explicit CheckedFile(const std::string& _path)
      : fd_(::open(_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) {
    if (fd_ < 0) error_ = errno;
    setp(buffer_, buffer_ + sizeof(buffer_));
  }
  ~CheckedFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  /// The first error number met, 0 while none was.
  int error() const { return error_; }

  /// Writes what is buffered, flushes the file to the disk and closes it;
  /// returns error().
  int close() {
    if (fd_ < 0) return error_;
    if (drain() && ::fsync(fd_) != 0 && error_ == 0) error_ = errno;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_;
  }

 protected:
  int_type overflow(const int_type _c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(_c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(_c);
      pbump(1);
    }
    return traits_type::not_eof(_c);
  }

  int sync() override { return drain() ? 0 : -1; }

  pos_type seekoff(const off_type _off, const std::ios_base::seekdir _dir,
                   const std::ios_base::openmode) override {
    if (!drain()) return pos_type(off_type(-1));
    const int whence = _dir == std::ios_base::beg   ? SEEK_SET
                       : _dir == std::ios_base::cur ? SEEK_CUR
                                                    : SEEK_END;
    const auto at = ::lseek(fd_, _off, whence);
    if (at < 0) {
      if (error_ == 0) error_ = errno;
      return pos_type(off_type(-1));
    }
    return pos_type(at);
  }

  pos_type seekpos(const pos_type _pos,
                   const std::ios_base::openmode _which) override {
    return seekoff(off_type(_pos), std::ios_base::beg, _which);
  }

 private:
  /// Writes the buffer out; false (with error() set) when that fails.
  bool drain() {
    if (fd_ < 0 || error_ != 0) return false;
    const char* p = pbase();
    while (p < pptr()) {
      const auto n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        return false;
      }
      p += n;
    }
    setp(buffer_, buffer_ + sizeof(buffer_));
    return true;
  }

  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

/// Refuses a bundle that holds more files or more bytes than the settings
/// allow, before anything is unpacked.
void check_bundle_limits(const std::vector<data::helpers::ZipEntry>& _entries,
                         const config::MonitorConfig& _limits) {
  const auto count = static_cast<std::int64_t>(_entries.size());
  if (count > _limits.max_bundle_entries_) {
    throw std::runtime_error(
        "The bundle holds " + std::to_string(count) +
        " files, more than the limit of " +
        std::to_string(_limits.max_bundle_entries_) +
        " (the setting 'maxBundleEntries' of config.json's monitor block); "
        "nothing was loaded.");
  }
  std::uint64_t total = 0;
  const auto limit = static_cast<std::uint64_t>(_limits.max_bundle_size_);
  for (const auto& e : _entries) {
    // The reader never yields more than an entry declares, so the declared
    // sizes bound what unpacking writes.
    if (e.size_ > limit || total > limit - e.size_) {
      throw std::runtime_error(
          "The bundle unpacks to more than " + std::to_string(limit) +
          " bytes (the setting 'maxBundleSize' of config.json's monitor "
          "block); nothing was loaded.");
    }
    total += e.size_;
  }
}

}  // namespace

std::string make_unique_project_name(const std::string& _project_directory,
                                     const std::string& _name) {
  std::set<std::string> folders;
  for (const auto& [name, is_dir] : list_folder(_project_directory)) {
    if (is_dir) folders.insert(name);
  }
  auto candidate = _name;
  for (int i = 1; folders.count(candidate) > 0; ++i) {
    // A candidate that ends in "____" and digits keeps everything up to
    // its first "____" and takes the counter.
    const auto first = candidate.find("____");
    const auto last = candidate.rfind("____");
    const auto digits =
        candidate.substr(last == std::string::npos ? 0 : last + 4);
    const bool numbered =
        last != std::string::npos && !digits.empty() &&
        digits.find_first_not_of("0123456789") == std::string::npos;
    if (numbered) {
      candidate = candidate.substr(0, first + 4) + std::to_string(i);
    } else {
      candidate += "____" + std::to_string(i);
    }
  }
  return candidate;
}

std::string check_bundle_entries(
    const std::vector<data::helpers::ZipEntry>& _entries) {
  if (_entries.empty()) {
    throw std::runtime_error("The bundle holds no files.");
  }
  const auto& first = _entries.front().name_;
  const auto project = first.substr(0, first.find('/'));
  for (const auto& e : _entries) {
    const auto& name = e.name_;
    const auto refuse = [&](const std::string& _why) {
      return std::runtime_error("The bundle's entry '" + name + "' " + _why +
                                "; nothing was loaded.");
    };
    if (name.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos) {
      throw refuse("holds a backslash or a NUL character");
    }
    if (name.rfind(project + "/", 0) != 0) {
      throw refuse("does not lie in the folder of the project '" + project +
                   "'");
    }
    std::size_t start = 0;
    while (true) {
      const auto slash = name.find('/', start);
      const auto part = name.substr(start, slash - start);
      if (part.empty() || part == "." || part == "..") {
        throw refuse("is not a plain relative file name");
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (e.is_symlink()) throw refuse("is a symbolic link");
  }
  validate_project_name(project);
  return project;
}

std::string MainHandler::extract_bundle(
    const std::string& _target, data::helpers::ZipReader& _archive) const {
  const std::shared_lock<std::shared_mutex> lock(*projects_.lock_);
  const auto& dir = projects_.config_->project_directory_;
  const auto bundled = check_bundle_entries(_archive.entries());
  check_bundle_format(_archive.comment(), bundled);
  check_bundle_limits(_archive.entries(), projects_.config_->monitor_);

  std::string used = _target;
  if (!used.empty()) {
    validate_project_name(used);
    if (projects_.map_locked().count(used) > 0) {
      throw std::runtime_error("Project '" + used +
                               "' currently loaded. To replace it, call "
                               "`suspend` first.");
    }
  } else {
    used = make_unique_project_name(dir, bundled);
  }
  const auto target = data::project_path(*projects_.config_, used);
  const auto root = join_path_elements({dir});
  if (join_path_elements({target}).rfind(root + "/", 0) != 0) {
    throw std::runtime_error(
        "The project's folder lies outside the project "
        "directory; nothing was loaded.");
  }
  // The names were checked element by element; each cleaned path must
  // still lie inside the target project's own folder.
  const auto own = join_path_elements({target}) + "/";
  for (const auto& entry : _archive.entries()) {
    const auto rel = entry.name_.substr(bundled.size() + 1);
    if (join_path_elements({target, rel}).rfind(own, 0) != 0) {
      throw std::runtime_error("The bundle's entry '" + entry.name_ +
                               "' leaves the project's folder; nothing was "
                               "loaded.");
    }
  }

  // Everything is written into a fresh folder first.
  Poco::File(dir).createDirectories();
  std::string fresh =
      join_path_elements({dir, std::string(LOADING_PREFIX) + "XXXXXX"});
  if (::mkdtemp(fresh.data()) == nullptr) throw os_error("mkdtemp", fresh);
  try {
    for (const auto& entry : _archive.entries()) {
      const auto rel = entry.name_.substr(bundled.size() + 1);
      // Bundles of earlier builds carry the engine's scratch space and lock.
      if (is_engine_working_file(rel)) continue;
      make_parents(fresh, rel);
      const auto path = fresh + "/" + rel;
      const int fd =
          ::open(path.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) throw os_error("open", path);
      try {
        _archive.extract(entry, [&](const char* _p, std::size_t _n) {
          std::size_t done = 0;
          while (done < _n) {
            const auto w = ::write(fd, _p + done, _n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) throw os_error("write", path);
            done += static_cast<std::size_t>(w);
          }
        });
      } catch (...) {
        ::close(fd);
        throw;
      }
      if (::close(fd) != 0) throw os_error("close", path);
    }
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
      if (errno != EEXIST && errno != ENOTEMPTY) {
        throw os_error("rename", target);
      }
      merge_into(fresh, target);
      remove_tree(fresh);
    }
  } catch (...) {
    remove_tree(fresh);
    throw;
  }
  return used;
}

void MainHandler::write_bundle(const std::string& _name,
                               std::ostream& _out) const {
  data::helpers::ZipWriter zip(_out);
  {
    const std::shared_lock<std::shared_mutex> lock(*projects_.lock_);
    const auto folder = data::project_path(*projects_.config_, _name);
    bundle_folder(folder, _name + "/", &zip, true);
  }
  zip.finish("{\"format\": " + std::to_string(util::BUNDLE_FORMAT) + "}");
}

void MainHandler::write_bundle_file(const std::string& _name,
                                    const std::string& _path,
                                    const std::string& _shown) const {
  CheckedFile file(_path);
  std::ostream out(&file);
  try {
    if (file.error() != 0) throw util::write_error(_shown, file.error());
    write_bundle(_name, out);
    out.flush();
  } catch (const std::exception&) {
    // The reason the file gave beats the stream's own words ("Bad output
    // stream").
    if (file.error() != 0) throw util::write_error(_shown, file.error());
    throw;
  }
  if (file.close() != 0 || !out) {
    throw util::write_error(_shown, file.error());
  }
}

void MainHandler::save_project(const std::string& _body,
                               Poco::Net::StreamSocket& _conn) {
  std::string file_name;
  std::string name;
  std::string target_path;
  bool replace = false;
  try {
    const auto obj = json::parse_object(_body);
    json::get(*obj, "file_name_", &file_name);
    json::get(*obj, "name_", &name);
    json::get(*obj, "target_path_", &target_path);
    json::get(*obj, "replace_", &replace);
    validate_project_name(name);
    validate_bundle_file_name(file_name);
  } catch (const std::exception& ex) {
    comm::send_string(_conn, ex.what());
    return;
  }
  const auto bundle_name = file_name + ".kelto";
  auto destination = join_path_elements({target_path, bundle_name});
  if (!target_path.empty() && target_path.front() == '/' &&
      destination.front() != '/') {
    destination = "/" + destination;
  }

  const int probe = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC);
  const bool exists = probe >= 0 || errno != ENOENT;
  if (probe >= 0) ::close(probe);
  if (exists && !replace) {
    comm::send_string(_conn, "'" + destination +
                                 "' already exists, set `replace` to replace "
                                 "the file.");
    return;
  }

  // The bundle is written beside its destination and takes its place only
  // when complete, so that a failure keeps an older bundle. The temporary
  // file is journaled first: the next start removes it when this monitor
  // is killed meanwhile.
  std::string tmp;
  const auto projects_dir = [this] {
    const std::shared_lock<std::shared_mutex> lock(*projects_.lock_);
    return projects_.config_->project_directory_;
  }();
  try {
    const auto [path, fd] = make_bundle_temp(projects_dir, destination);
    tmp = path;
    ::close(fd);
  } catch (const std::exception& ex) {
    comm::send_string(_conn, ex.what());
    return;
  }
  std::string error;
  try {
    // The error names the bundle the caller asked for: the temporary file
    // beside it is the monitor's business.
    write_bundle_file(name, tmp, destination);
    if (::rename(tmp.c_str(), destination.c_str()) != 0) {
      throw util::write_error(destination, errno);
    }
  } catch (const std::exception& ex) {
    error = ex.what();
    if (exists) error += " The earlier bundle is kept.";
  }
  if (!error.empty()) {
    ::unlink(tmp.c_str());
  }
  forget_bundle_temp(projects_dir, tmp);
  if (!error.empty()) {
    comm::send_string(_conn, error);
    return;
  }
  comm::send_string(_conn, "Success!");
  comm::send_string(_conn, bundle_name);
}

void MainHandler::load_project(const std::string& _body,
                               Poco::Net::StreamSocket& _conn,
                               const comm::Logger* _logger) {
  std::string bundle;
  std::string name;
  std::string used;
  try {
    const auto obj = json::parse_object(_body);
    json::get(*obj, "bundle_", &bundle);
    json::get(*obj, "name_", &name);
    const auto last = bundle.substr(bundle.rfind('/') + 1);
    const auto dot = last.rfind('.');
    const auto extension =
        dot == std::string::npos ? std::string() : last.substr(dot);
    if (extension != ".kelto") {
      throw std::runtime_error("Wrong file extesion: '" + extension +
                               "'. Can only load propper '.kelto' bundles.");
    }
    data::helpers::ZipReader archive(bundle);
    used = extract_bundle(name, archive);
  } catch (const std::exception& ex) {
    comm::send_string(_conn, ex.what());
    return;
  }
  set_project("\"" + used + "\"", _conn, _logger);
}

void MainHandler::list_all_projects(Poco::Net::StreamSocket& _conn) {
  std::vector<std::string> names;
  try {
    const std::shared_lock<std::shared_mutex> lock(*projects_.lock_);
    for (const auto& [name, is_dir] :
         list_folder(projects_.config_->project_directory_)) {
      // A bundle being unpacked is no project yet; a project whose name
      // only starts alike (".kelto-load-abc") is one.
      if (is_dir && !is_loading_name(name)) names.push_back(name);
    }
  } catch (const std::exception& ex) {
    comm::send_string(_conn, ex.what());
    return;
  }
  Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
  for (const auto& n : names) list->add(n);
  auto obj = json::new_object();
  obj->set("projects", list);
  comm::send_string(_conn, "Success!");
  comm::send_string(_conn, json::stringify(obj));
}

}  // namespace monitor::views
