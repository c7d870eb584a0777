// Saving data frames into the project's data folder and loading them back.
//
// A frame's folder holds a file per column ("<role>_<i>"), "frozen.txt",
// "last_change.txt", "build_history.json" when it has one, and "format.txt",
// the format it was written in (util/SavedFormat.hpp; a folder without one
// is of format 1).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include "engine/containers/DataFrame.hpp"
#include "util/SaveFolder.hpp"
#include "util/SavedFormat.hpp"
#include "util/WriteFile.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace containers {

namespace fs = std::filesystem;

namespace {

/// Removes a temporary folder when the save that owns it does not finish.
class TemporaryFolder {
 public:
  // Takes the path only. Creating the folder is left to the caller, and the destructor removes it
  // unless keep() was called.
  explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}

  // The error_code overload keeps a failed removal from throwing: this may run while another
  // exception unwinds the stack, and a second one would end the program.
  ~TemporaryFolder() {
    if (!kept_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }

  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const fs::path& path() const noexcept { return path_; }

  void keep() noexcept { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

/// Names that become paths: no empty name, no "." or "..", no separators,
/// no NUL or other control characters.
void check_folder_name(const std::string& name) {
  // The whole name is tested before anything is thrown, so the message is the same whichever rule
  // was broken.
  bool ok = !name.empty() && name != "." && name != "..";
  for (const char c : name) {
    // Where char is signed, the bytes of UTF-8 text are negative and would count as below 0x20. As
    // unsigned values, the two bytes of "é" (0xC3 0xA9) pass.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) {
      ok = false;
    }
  }
  if (!ok) {
    throw std::runtime_error(
        "'" + name +
        "' is not a valid name: names must not be empty, '.' or '..' and "
        "must not contain '/', '\\' or control characters.");
  }
}

// Numbers the files from 0 without gaps, which load_columns() relies on to find the end of a
// role's columns.
template <class ColumnType>
void save_columns(const std::vector<ColumnType>& columns,
                  const fs::path& folder, const std::string& prefix) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i].save_little_endian(
        (folder / (prefix + std::to_string(i))).string());
  }
}

}  // namespace

void DataFrame::save(const std::string& tmp_dir, const std::string& data_dir,
                     const std::string& name) const {
  // Comes before any folder is made, because the name is later joined to data_dir, where ".."
  // would lead out of it.
  check_folder_name(name);

  util::create_folders(tmp_dir);
  util::create_folders(data_dir);

  // From here on, any exception removes the half-written folder through the destructor.
  TemporaryFolder folder(fs::path(tmp_dir) / util::unique_temp_name("save-"));
  util::create_folders(folder.path());

  // The same file_prefix() names the files in load(), so a role's prefix can't change without
  // losing sight of frames already saved.
  for_each_role([&](const util::Role& role, const auto& columns) {
    save_columns(columns, folder.path(), util::roles::file_prefix(role));
  });

  const auto prefix = folder.path().string() + "/";
  save_text(prefix, "format.txt", std::to_string(util::FRAME_FORMAT));
  save_text(prefix, "frozen.txt", frozen_ ? "true" : "false");
  save_text(prefix, "last_change.txt", last_change_);
  // Written only when there is one, so load() has to accept its absence.
  if (build_history_) {
    save_text(prefix, "build_history.json",
              jsonutils::JSON::stringify(*build_history_));
  }

  // Comes last, when every file is written: a save that fails earlier has not touched the frame
  // stored under this name.
  util::move_folder_into_place(folder.path(), fs::path(data_dir) / name,
                               tmp_dir);
  // Only after the move has returned. Had it thrown, the temporary folder would still be removed.
  folder.keep();
}

// Reads prefix0, prefix1 and so on until a number is missing, so a gap ends the list: with files
// 0, 1 and 3, two columns are loaded. No file at all gives an empty vector. The path is joined as
// plain text and must end with a separator.
template <class ColumnType>
std::vector<ColumnType> DataFrame::load_columns(
    const std::string& path, const std::string& prefix) const {
  std::vector<ColumnType> columns;
  for (std::size_t i = 0;; ++i) {
    const auto fname = path + prefix + std::to_string(i);
    if (!fs::exists(fname)) {
      break;
    }
    columns.push_back(ColumnType(pool_).load_little_endian(fname));
  }
  return columns;
}

// The template's body is in this source file, so other sources can link only to the column types
// instantiated here.
template std::vector<DataFrame::IntColumn>
DataFrame::load_columns<DataFrame::IntColumn>(const std::string&,
                                              const std::string&) const;
template std::vector<DataFrame::FloatColumn>
DataFrame::load_columns<DataFrame::FloatColumn>(const std::string&,
                                                const std::string&) const;
template std::vector<DataFrame::StringColumn>
DataFrame::load_columns<DataFrame::StringColumn>(const std::string&,
                                                 const std::string&) const;

void DataFrame::load(const std::string& path) {
  // The absolute path tells the user where a relative one was looked up.
  const auto absolute = fs::absolute(path).string();
  if (!fs::exists(path)) {
    throw std::runtime_error("No file or directory named '" + absolute + "'!");
  }
  if (!fs::is_directory(path)) {
    throw std::runtime_error("'" + absolute + "' is not a directory!");
  }

  // A later build's frame could be read with other values: refused before
  // anything is read.
  // Read whole: its lines are not joined ("2\n3" is no 23).
  const auto format_file = fs::path(absolute) / "format.txt";
  if (std::ifstream format(format_file, std::ios::binary); format) {
    const std::string text{std::istreambuf_iterator<char>(format), {}};
    const auto name = fs::path(absolute).lexically_normal();
    // A path with a trailing slash has an empty last component: "/data/pop/" has no filename, so
    // the name comes from its parent path "/data/pop" and is "pop". Without the slash, filename()
    // gives "pop" directly.
    const auto shown = name.has_filename()
                           ? name.filename().string()
                           : name.parent_path().filename().string();
    const util::SavedFormatPlace at{
        .what = "Could not load the data frame",
        .name = shown,
        .object = "the frame",
        .where = "'" + format_file.lexically_normal().string() + "'",
        .current = util::FRAME_FORMAT};
    util::check_saved_format(util::parse_saved_format(text, at),
                             util::FRAME_FORMAT, at.what, shown);
  }

  // Everything is read into a new frame first, so that a failed load leaves
  // this one as it was.
  DataFrame df(*this);

  const auto frozen = load_textfile(path, "frozen.txt");
  // A missing file, or any text other than "true", leaves the frame not frozen.
  df.frozen_ = frozen && *frozen == "true";

  const auto last_change = load_textfile(path, "last_change.txt");
  // Unlike the other two text files this one is required. An empty one is accepted, since
  // load_textfile() then returns an empty string and not nullopt.
  if (!last_change) {
    throw std::runtime_error("'last_change.txt' could not be loaded!");
  }
  df.last_change_ = *last_change;

  const auto build_history = load_textfile(path, "build_history.json");
  if (build_history) {
    // Parser errors are turned into std::runtime_error, the type that the other checks here throw,
    // with the file's name added.
    try {
      df.build_history_ = jsonutils::JSON::parse_object(*build_history);
    } catch (const Poco::Exception& e) {
      throw std::runtime_error("'build_history.json' could not be loaded: " +
                               e.displayText());
    }
    if (!df.build_history_) {
      throw std::runtime_error(
          "'build_history.json' could not be loaded: not a JSON object.");
    }
  }

  // The column type is taken from each role's vector, so one lambda serves integer, float and
  // string columns. Assigning replaces the columns that came along with the copy of this frame.
  for_each_role(df, [&](const util::Role& role, auto& columns) {
    using ColumnType = typename std::decay_t<decltype(columns)>::value_type;
    columns = load_columns<ColumnType>(path, util::roles::file_prefix(role));
  });
  // These were copied from this frame and describe its old columns, not the ones just read.
  df.indices_.clear();

  // Must come before the move below: if it throws, only the local frame is lost.
  df.check_plausibility();

  *this = std::move(df);
}

void DataFrame::save_text(const std::string& path, const std::string& fname,
                          const std::string& text) const {
  util::write_file(path + fname, text);
}

// Joins the lines without their breaks and drops a carriage return at a line's end, so
// "ab\r\ncd\n" gives "abcd". That suits single-line texts and JSON, where line breaks are only
// layout. Returns nullopt when the file can't be opened.
std::optional<std::string> DataFrame::load_textfile(
    const std::string& path, const std::string& fname) const {
  std::ifstream stream(path + fname);
  if (!stream.is_open()) {
    return std::nullopt;
  }
  std::string result;
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    result += line;
  }
  return result;
}

}  // namespace containers
}  // namespace engine
