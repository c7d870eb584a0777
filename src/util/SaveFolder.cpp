// The last steps of every save: flushing, the exchange of folders, the
// parked folders of file systems that cannot exchange (see SaveFolder.hpp).

#include "util/SaveFolder.hpp"

#include "util/WriteFile.hpp"

#include <Poco/UUIDGenerator.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace util {

namespace fs = std::filesystem;

namespace {

/// The note in a parked folder that says where its content belongs.
constexpr const char* TARGET_NOTE = "target";

/// The name of the parked content inside a parked folder.
constexpr const char* PARKED_CONTENT = "folder";

/// The prefix of parked folders under tmp/.
constexpr const char* PARKED_PREFIX = "parked-";

std::string errno_text(const int _err) {
  return std::error_code(_err, std::generic_category()).message();
}

fs::path without_trailing_slash(const fs::path& _path) {
  return _path.has_filename() ? _path : _path.parent_path();
}

/// The folder a path lies in, also for paths ending in "/".
fs::path parent_of(const fs::path& _path) {
  const auto parent = without_trailing_slash(_path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

/// Whether renameat2 told us that this file system cannot exchange names.
bool cannot_exchange(const int _err) {
  return _err == EINVAL || _err == ENOSYS || _err == EOPNOTSUPP ||
         _err == ENOTSUP;
}

void rename_or_throw(const fs::path& _from, const fs::path& _to) {
  if (::rename(_from.c_str(), _to.c_str()) != 0) {
    const int err = errno;
    throw std::runtime_error("Could not move '" + _from.string() + "' to '" +
                             _to.string() + "': " + errno_text(err));
  }
}

/// The target as the note records it: relative to the project's folder (the
/// parent of tmp/) when it lies inside, so that a project that is moved as a
/// whole keeps what it parked.
std::string target_note(const fs::path& _target, const fs::path& _tmp_dir) {
  const auto project = parent_of(_tmp_dir);
  const auto relative =
      fs::absolute(_target).lexically_normal().lexically_relative(
          fs::absolute(project).lexically_normal());
  if (relative.empty() || *relative.begin() == "..") {
    return fs::absolute(_target).lexically_normal().string();
  }
  return relative.string();
}

/// Moves _new to _target where the file system cannot exchange names: the
/// earlier folder is parked with a note first, so that start-up can put it
/// back if the process ends before the new one is in place.
void move_with_parking(const fs::path& _new, const fs::path& _target,
                       const fs::path& _tmp_dir) {
  const auto parked = _tmp_dir / unique_temp_name(PARKED_PREFIX);
  fs::create_directories(parked);
  write_file_into_place(target_note(_target, _tmp_dir), parked / TARGET_NOTE,
                        parked, "the note of a parked folder");
  sync_path(parked);
  sync_path(_tmp_dir);

  rename_or_throw(_target, parked / PARKED_CONTENT);
  try {
    sync_path(parked);
    sync_path(parent_of(_target));
    rename_or_throw(_new, _target);
    sync_path(parent_of(_target));
  } catch (...) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(_target, ec))) {
      fs::rename(parked / PARKED_CONTENT, _target, ec);
    }
    if (!ec) {
      fs::remove_all(parked, ec);
    }
    throw;
  }
  std::error_code ec;
  fs::remove_all(parked, ec);
}

}  // namespace

// ----------------------------------------------------------------------------

void sync_path(const fs::path& _path) {
  const int fd = ::open(_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw std::runtime_error("Could not open '" + _path.string() +
                             "' to flush it to the disk: " + errno_text(err));
  }
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // EINVAL: the file system offers no flushing for this kind of file.
  if (rc != 0 && err != EINVAL) {
    throw std::runtime_error("Could not flush '" + _path.string() +
                             "' to the disk: " + errno_text(err));
  }
}

// ----------------------------------------------------------------------------

void sync_tree(const fs::path& _folder) {
  for (const auto& entry : fs::recursive_directory_iterator(_folder)) {
    if (entry.is_directory() || entry.is_regular_file()) {
      sync_path(entry.path());
    }
  }
  sync_path(_folder);
}

// ----------------------------------------------------------------------------

void move_folder_into_place(const fs::path& _new, const fs::path& _target_in,
                            const fs::path& _tmp_dir) {
  const auto target = without_trailing_slash(_target_in);
  const auto target_dir = parent_of(target);
  create_folders(target_dir);

  sync_tree(_new);

  if (!fs::exists(fs::symlink_status(target))) {
    rename_or_throw(_new, target);
    sync_path(target_dir);
    return;
  }

  // Both names change in one step: before it the earlier folder is in
  // place, after it the new one, and the earlier one is left at _new.
  if (::renameat2(AT_FDCWD, _new.c_str(), AT_FDCWD, target.c_str(),
                  RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (!cannot_exchange(err)) {
      throw std::runtime_error("Could not move '" + _new.string() + "' to '" +
                               target.string() + "': " + errno_text(err));
    }
    move_with_parking(_new, target, _tmp_dir);
    return;
  }

  try {
    sync_path(target_dir);
    sync_path(parent_of(_new));
  } catch (...) {
    // Not known to be on the disk: the earlier folder goes back.
    ::renameat2(AT_FDCWD, _new.c_str(), AT_FDCWD, target.c_str(),
                RENAME_EXCHANGE);
    throw;
  }

  std::error_code ec;
  fs::remove_all(_new, ec);
}

// ----------------------------------------------------------------------------

void write_file_into_place(const std::string& _content, const fs::path& _target,
                           const fs::path& _tmp_dir, const std::string& _what) {
  create_folders(_tmp_dir);
  create_folders(parent_of(_target));
  const auto tmp = _tmp_dir / unique_temp_name("file-");
  try {
    write_file(tmp, _content);
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw std::runtime_error("Could not write " + _what + ". " + e.what());
  }
  try {
    sync_path(tmp);
    rename_or_throw(tmp, _target);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
  sync_path(parent_of(_target));
}

// ----------------------------------------------------------------------------

void recover_parked_folders(const fs::path& _tmp_dir) {
  std::error_code ec;
  if (!fs::is_directory(_tmp_dir, ec)) {
    return;
  }
  const auto project = parent_of(_tmp_dir);
  for (const auto& entry : fs::directory_iterator(_tmp_dir, ec)) {
    const auto name = entry.path().filename().string();
    if (name.rfind(PARKED_PREFIX, 0) != 0 || !entry.is_directory()) {
      continue;
    }
    const auto content = entry.path() / PARKED_CONTENT;
    std::ifstream in(entry.path() / TARGET_NOTE, std::ios::binary);
    const std::string note{std::istreambuf_iterator<char>(in), {}};
    if (note.empty() || !fs::exists(fs::symlink_status(content))) {
      continue;
    }
    const fs::path noted(note);
    const auto target = noted.is_absolute() ? noted : project / noted;
    if (!fs::exists(fs::symlink_status(target))) {
      std::error_code rec;
      fs::create_directories(parent_of(target), rec);
      fs::rename(content, target, rec);
      if (!rec) {
        sync_path(parent_of(target));
      }
    }
  }
}

// ----------------------------------------------------------------------------

std::string unique_temp_name(const std::string& _prefix) {
  return _prefix +
         Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
}

}  // namespace util
