// A pipeline's SQL code stored as numbered files, one per table.
#include "monitor/views/Transpilation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "monitor/data/helpers/Tables.hpp"
#include "transpilation/Dialects.hpp"

namespace monitor::views::transpilation {

// Turns one string of SQL into numbered files. save_sql_code looks up the dialect's pattern,
// splits the code, and for each piece takes the table name that find captures, cleans it with
// edit_file_name and writes the piece under it. folder_in_project is a separate step that resolves
// and confines a folder name; save_sql_code does not call it.
std::optional<std::string> TablePattern::find(const std::string& _piece) const {
  for (auto pos = _piece.find(prefix_); pos != std::string::npos;
       pos = _piece.find(prefix_, pos + 1)) {
    const auto quote = pos + prefix_.size();
    if (quote >= _piece.size() || _piece[quote] != open_) continue;
    const auto name_begin = quote + 1;
    auto line_end = _piece.find('\n', name_begin);
    if (line_end == std::string::npos) line_end = _piece.size();
    // Greedy: up to the last closing quote of the line, one character at
    // least.
    if (line_end <= name_begin + 1) continue;
    // With prefix "T " and double quotes, the line T "a"b" x has its last quote at 6 and its name
    // from 3, which gives a"b.
    const auto close = _piece.rfind(close_, line_end - 1);
    // When both quote characters are the same, rfind can land on the opening quote itself; that
    // and an empty name count as no match.
    if (close == std::string::npos || close < name_begin + 1) continue;
    return _piece.substr(name_begin, close - name_begin);
  }
  return std::nullopt;
}

TablePattern table_pattern(const std::string& _dialect) {
  // The leading :: is needed: a plain transpilation:: would name the enclosing namespace.
  const auto* d = ::transpilation::find_dialect(_dialect);
  if (d == nullptr) {
    throw std::runtime_error("Unknown dialect: '" + _dialect + "'");
  }
  return {std::string(d->table_prefix_), d->open_quote_, d->close_quote_};
}

std::string edit_file_name(const std::string& _name) {
  std::string name = _name;
  const auto cut = name.find_first_of("[]`\"");
  // The greedy capture of "a"."b" is a"."b, which is cut to a. A mark in first place does not cut,
  // as nothing would be left.
  if (cut != std::string::npos && cut > 0) name = name.substr(0, cut);
  std::string out;
  for (const char c : name) {
    // Control characters (NUL included) would not survive as file names
    // either.
    if (std::strchr("<>:\"\\/|?*", c) != nullptr && c != '\0') continue;
    // strchr finds the terminator for NUL, so NUL is exempt above and dropped here. The cast keeps
    // UTF-8 bytes, negative where char is signed, from counting as control characters.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out.push_back(c == '.' ? '_' : c);
  }
  return out;
}

namespace {

void write_piece(const std::string& _path, const std::string& _piece) {
  const int fd =
      ::open(_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw std::runtime_error("open " + _path + ": " + std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < _piece.size()) {
    // write may take fewer bytes than asked, so the loop resumes behind those already written.
    const auto n = ::write(fd, _piece.data() + done, _piece.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The reason is kept first because close may overwrite errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      throw std::runtime_error("write " + _path + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    throw std::runtime_error("close " + _path + ": " + std::strerror(errno));
  }
}

// Empty code gives one empty piece, and four newlines in a row leave the fourth at the start of
// the next piece.
std::vector<std::string> split_pieces(const std::string& _code) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  while (true) {
    const auto sep = _code.find("\n\n\n", begin);
    if (sep == std::string::npos) {
      pieces.push_back(_code.substr(begin));
      return pieces;
    }
    pieces.push_back(_code.substr(begin, sep - begin));
    begin = sep + 3;
  }
}

}  // namespace

void save_sql_code(const std::string& _sql_code, const std::string& _directory,
                   const std::string& _dialect) {
  // Comes first so that an unknown dialect throws before any folder is created.
  const auto pattern = table_pattern(_dialect);
  if (_directory.empty()) {
    throw std::runtime_error("mkdir : no such file or directory");
  }
  try {
    Poco::File(_directory).createDirectories();
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error("mkdir " + _directory + ": " + ex.displayText());
  }
  if (!Poco::File(_directory).isDirectory()) {
    throw std::runtime_error("mkdir " + _directory + ": not a directory");
  }
  const auto pieces = split_pieces(_sql_code);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto found = pattern.find(pieces[i]);
    const auto name = found
                          ? edit_file_name(data::helpers::to_lower_utf8(*found))
                          : std::string("feature");
    char number[32];
    // The third piece, creating My.Tab, becomes 0003_my_tab.sql. The number keeps pieces with
    // equal names apart; from 10000 on it simply grows wider.
    std::snprintf(number, sizeof(number), "%04zu", i + 1);
    Poco::Path path(_directory);
    // Without this the last folder of the path would count as its file name and be replaced by
    // setFileName.
    path.makeDirectory();
    path.setFileName(std::string(number) + "_" + name + ".sql");
    write_piece(path.toString(), pieces[i]);
  }
}

std::string folder_in_project(const std::string& _directory,
                              const std::string& _project_folder) {
  namespace fs = std::filesystem;
  const auto refuse = [&]() {
    return std::runtime_error(
        "The SQL code can only be written into the project's folder or a "
        "folder inside it: name a relative folder such as \"sql\" instead "
        "of '" +
        _directory + "'.");
  };
  if (_directory.empty()) throw refuse();
  const auto root = fs::absolute(fs::path(_project_folder)).lexically_normal();
  const fs::path given(_directory);
  const auto target =
      (given.is_absolute() ? given : root / given).lexically_normal();
  // Compares whole path elements after ".." has been resolved: below /p, "a/../b" gives b and
  // passes, while "../p2" gives ../p2 and is refused, though /p2 begins with the same characters.
  const auto rel = target.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") throw refuse();
  // A link inside the project's folder could still lead out of it.
  auto at = root;
  std::error_code ec;
  for (const auto& element : rel) {
    if (element == "." || element.empty()) continue;
    at /= element;
    // symlink_status describes the link itself, where status would follow it and hide it. The walk
    // starts below the root, so the project's folder may itself be a link.
    const auto status = fs::symlink_status(at, ec);
    if (ec || status.type() == fs::file_type::not_found) break;
    if (status.type() == fs::file_type::symlink) throw refuse();
  }
  auto out = target.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace monitor::views::transpilation
