// Writing the project's two encoding files so that they hold the texts that
// saved frames and pipelines refer to, and no other.

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/commands/FileHandler.hpp"
#include "jsonutils/JSON.hpp"
#include "util/ReplacingFile.hpp"
#include "util/Roles.hpp"

namespace engine {
namespace commands {

namespace {

namespace fs = std::filesystem;
using Int = containers::Encoding::Int;

/// One save of the encoding files at a time: each reads what the file kept
/// before and adds its own codes.
std::mutex& encodings_mutex() {
  static std::mutex mutex;
  return mutex;
}

void put_length(std::string* _out, std::uint64_t _len) {
  char buf[8];
  for (int i = 7; i >= 0; --i) {
    buf[i] = static_cast<char>(_len & 0xff);
    _len >>= 8;
  }
  _out->append(buf, 8);
}

std::string read_bytes(const std::string& _fname) {
  std::ifstream in(_fname, std::ios::binary);
  if (!in) {
    throw std::runtime_error("Could not open '" + _fname + "' for reading.");
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& _fname, const std::string& _bytes) {
  util::ReplacingFile file(_fname);
  file.write(_bytes);
  file.move_into_place();
}

/// The code that an unused entry stands for, or -1 for any other text.
std::int64_t unused_code(const std::string& _text) {
  if (_text.size() < 2 || _text[0] != '\xff') {
    return -1;
  }
  std::int64_t code = -1;
  const auto* begin = _text.data() + 1;
  const auto* end = _text.data() + _text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, code);
  if (ec != std::errc() || ptr != end || code < 0 ||
      FileHandler::unused_entry(static_cast<std::size_t>(code)) != _text) {
    return -1;
  }
  return code;
}

/// Writes one encoding file: _codes keep their texts (and, with _keep_old,
/// the codes the file kept before), every other code below the last kept
/// one its unused entry.
void save_encoding_file(const std::string& _fname,
                        const containers::Encoding& _encoding,
                        const std::vector<Int>& _codes, const bool _keep_old) {
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(_fname, ec));
  const auto old = existed ? FileHandler::read_strings_little_endian(_fname)
                           : std::vector<std::string>();
  const auto size = _encoding.size();
  const auto n = std::max(size, old.size());
  const auto text = [&](const std::size_t _i) {
    return _i < size ? _encoding[static_cast<Int>(_i)].str() : old[_i];
  };

  std::vector<char> kept(n, 0);
  for (std::size_t i = 0; _keep_old && i < old.size(); ++i) {
    if (old[i] != FileHandler::unused_entry(i)) {
      kept[i] = 1;
    }
  }
  // A code beyond the encoding that a saved folder refers to keeps the text
  // the file held for it.
  for (const auto code : _codes) {
    const auto i = static_cast<std::size_t>(code);
    if (code >= 0 && i < n) {
      kept[i] = 1;
    }
  }
  // A kept text that looks like the unused entry of another code would
  // take that code's place when the file is read: that code keeps its own
  // text then.
  std::vector<std::size_t> check;
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i]) {
      check.push_back(i);
    }
  }
  while (!check.empty()) {
    const auto i = check.back();
    check.pop_back();
    const auto other = unused_code(text(i));
    if (other >= 0 && static_cast<std::size_t>(other) < n &&
        static_cast<std::size_t>(other) != i &&
        !kept[static_cast<std::size_t>(other)]) {
      kept[static_cast<std::size_t>(other)] = 1;
      check.push_back(static_cast<std::size_t>(other));
    }
  }

  std::size_t end = n;
  while (end > 0 && !kept[end - 1]) {
    --end;
  }
  if (!existed && end == 0) {
    return;
  }
  // The file read whole gave `old`: the same entries are the same bytes.
  bool same = existed && end == old.size();
  std::string bytes;
  for (std::size_t i = 0; i < end; ++i) {
    const auto str = kept[i] ? text(i) : FileHandler::unused_entry(i);
    same = same && str == old[i];
    put_length(&bytes, str.size());
    bytes += str;
  }
  if (same) {
    return;
  }
  write_bytes(_fname, bytes);
}

/// Adds the codes a JSON value holds: a number, or the numbers of an array.
void add_numbers(const Poco::Dynamic::Var& _value, std::vector<Int>* _codes) {
  if (_value.isInteger()) {
    const auto code = _value.convert<std::int64_t>();
    if (code >= 0 && code <= INT32_MAX) {
      _codes->push_back(static_cast<Int>(code));
    }
    return;
  }
  if (_value.type() == typeid(Poco::JSON::Array::Ptr)) {
    const auto arr = _value.extract<Poco::JSON::Array::Ptr>();
    for (std::size_t i = 0; arr && i < arr->size(); ++i) {
      add_numbers(arr->get(static_cast<unsigned int>(i)), _codes);
    }
  }
}

/// Adds the codes that name the entries of the maps in an array (a
/// mapping's categories: {"<code>": [values], ...}).
void add_map_keys(const Poco::Dynamic::Var& _value, std::vector<Int>* _codes) {
  if (_value.type() != typeid(Poco::JSON::Array::Ptr)) {
    return;
  }
  const auto arr = _value.extract<Poco::JSON::Array::Ptr>();
  for (std::size_t i = 0; arr && i < arr->size(); ++i) {
    const auto obj = arr->getObject(static_cast<unsigned int>(i));
    if (!obj) {
      continue;
    }
    for (const auto& [key, _] : *obj) {
      Int code = -1;
      const auto [ptr, ec] =
          std::from_chars(key.data(), key.data() + key.size(), code);
      if (ec == std::errc() && ptr == key.data() + key.size() && code >= 0) {
        _codes->push_back(code);
      }
    }
  }
}

/// The texts that a fitted preprocessor of this type looks up in the
/// categories when it transforms, without holding their codes: a text
/// missing from the encoding then gives no category at all. Seasonal's
/// hours, minutes and months ("00".."59") and weekdays ("0".."6"), the
/// CategoryTrimmer's category of the trimmed values.
void add_texts_looked_up(const std::string& _type,
                         std::vector<std::string>* _texts) {
  if (_type == "Seasonal") {
    for (int i = 0; i < 60; ++i) {
      _texts->push_back((i < 10 ? "0" : "") + std::to_string(i));
    }
    for (int i = 0; i < 7; ++i) {
      _texts->push_back(std::to_string(i));
    }
  } else if (_type == "CategoryTrimmer") {
    _texts->push_back("(trimmed)");
  }
}

/// Walks a JSON value of a fitted part and adds the category codes it
/// refers to, and the texts it looks up by text. Over-counting a number
/// keeps a text more; missing one would lose it, so every key that holds
/// codes is listed.
void add_codes(const Poco::Dynamic::Var& _value, std::vector<Int>* _codes,
               std::vector<std::string>* _texts) {
  if (_value.type() == typeid(Poco::JSON::Array::Ptr)) {
    const auto arr = _value.extract<Poco::JSON::Array::Ptr>();
    for (std::size_t i = 0; arr && i < arr->size(); ++i) {
      add_codes(arr->get(static_cast<unsigned int>(i)), _codes, _texts);
    }
    return;
  }
  if (_value.type() != typeid(Poco::JSON::Object::Ptr)) {
    return;
  }
  const auto obj = _value.extract<Poco::JSON::Object::Ptr>();
  if (!obj) {
    return;
  }
  for (const auto& [key, value] : *obj) {
    // A condition's or an aggregation's category (KiteSpan), the
    // categories of a tree's split (Quillan, Dravik, Vesko), a trimmer's
    // kept categories, the categories a predictor was fitted on, the
    // categories Substring and EmailDomain made at their fit.
    if (key == "category_used_" || key == "categorical_value_" ||
        key == "categories_used_" || key == "set_" || key == "codes_" ||
        key == "categories_made_") {
      add_numbers(value, _codes);
    } else if (key == "categorical_") {
      add_map_keys(value, _codes);
    } else if (key == "type_" && value.isString()) {
      add_texts_looked_up(value.convert<std::string>(), _texts);
    }
    add_codes(value, _codes, _texts);
  }
}

void sort_unique(std::vector<Int>* _codes) {
  std::sort(_codes->begin(), _codes->end());
  _codes->erase(std::unique(_codes->begin(), _codes->end()), _codes->end());
}

/// The distinct codes of the columns.
std::vector<Int> column_codes(
    const std::vector<containers::DataFrame::IntColumn>& _columns,
    const std::size_t _size) {
  std::vector<char> seen(_size, 0);
  std::vector<Int> codes;
  for (const auto& column : _columns) {
    const Int* data = column.data();
    for (std::size_t row = 0; row < column.nrows(); ++row) {
      const auto code = data[row];
      if (code >= 0 && static_cast<std::size_t>(code) < _size &&
          !seen[static_cast<std::size_t>(code)]) {
        seen[static_cast<std::size_t>(code)] = 1;
        codes.push_back(code);
      }
    }
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

/// What the folder of a saved object refers to: codes of the two encodings,
/// and texts it looks up in the categories by text.
struct References {
  FileHandler::SavedCodes codes_;
  std::vector<std::string> texts_;
};

/// The references of a fitted pipeline's folder, from its JSON files.
References pipeline_references(const std::string& _folder) {
  References refs;
  for (const auto& entry : fs::recursive_directory_iterator(_folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") {
      continue;
    }
    const auto fname = entry.path().string();
    Poco::Dynamic::Var value;
    try {
      value = jsonutils::JSON::parse(read_bytes(fname));
    } catch (const Poco::Exception& e) {
      throw std::runtime_error("The file '" + fname +
                               "' holds no proper JSON: " + e.displayText());
    }
    add_codes(value, &refs.codes_.categories_, &refs.texts_);
  }
  sort_unique(&refs.codes_.categories_);
  return refs;
}

/// Adds the codes of the texts that _categories knows.
void resolve_texts(const std::vector<std::string>& _texts,
                   const containers::Encoding* _categories,
                   std::vector<Int>* _codes) {
  for (const auto& text : _texts) {
    const auto code = _categories ? (*_categories)[text] : Int(-1);
    if (code >= 0) {
      _codes->push_back(code);
    }
  }
}

/// The distinct codes of the column files _folder + _prefix + "0", "1", ...
std::vector<Int> column_file_codes(const std::string& _folder,
                                   const std::string& _prefix) {
  std::vector<char> seen;
  std::vector<Int> codes;
  for (std::size_t i = 0;; ++i) {
    const auto fname = _folder + _prefix + std::to_string(i);
    std::error_code ec;
    if (!fs::exists(fname, ec)) {
      break;
    }
    const auto column =
        containers::Column<Int>(nullptr).load_little_endian(fname);
    const Int* data = column.data();
    for (std::size_t row = 0; row < column.nrows(); ++row) {
      const auto code = data[row];
      if (code < 0) {
        continue;
      }
      const auto at = static_cast<std::size_t>(code);
      if (at >= seen.size()) {
        seen.resize(std::max(at + 1, 2 * seen.size()), 0);
      }
      if (!seen[at]) {
        seen[at] = 1;
        codes.push_back(code);
      }
    }
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

/// The references of a saved frame's folder: the codes of its categorical
/// columns and of its join keys.
References frame_references(const std::string& _folder) {
  namespace roles = util::roles;
  References refs;
  refs.codes_.categories_ = column_file_codes(
      _folder, roles::file_prefix(*roles::find(roles::categorical)));
  refs.codes_.join_keys_ = column_file_codes(
      _folder, roles::file_prefix(*roles::find(roles::join_key)));
  return refs;
}

/// What tells one folder of a saved object from another: a save never
/// changes a folder in place, it moves a new one in, so the same device,
/// inode and modification time mean the same contents.
struct FolderStamp {
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
  std::int64_t sec_ = 0;
  std::int64_t nsec_ = 0;

  bool operator==(const FolderStamp&) const = default;
};

std::optional<FolderStamp> stamp_of(const std::string& _folder) {
  struct stat st {};
  if (::stat(_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return FolderStamp{.dev_ = static_cast<std::uint64_t>(st.st_dev),
                     .ino_ = static_cast<std::uint64_t>(st.st_ino),
                     .sec_ = static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     .nsec_ = static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

/// The references of the folders read before, by path (guarded by
/// encodings_mutex()): a save reads only the folders that are new or
/// changed since.
std::map<std::string, std::pair<FolderStamp, References>>& read_folders() {
  static std::map<std::string, std::pair<FolderStamp, References>> folders;
  return folders;
}

/// Adds the references of every saved frame (P + "data/<name>/") and every
/// saved pipeline (P + "pipelines/<name>/") of the project. A folder that
/// cannot be read sets *_complete to false: what the encoding files kept
/// before then stays kept.
void add_saved_references(const std::string& _project_directory,
                          References* _refs, bool* _complete) {
  auto& cache = read_folders();
  for (const auto& [sub, is_frame] :
       {std::pair<const char*, bool>{"data/", true}, {"pipelines/", false}}) {
    const auto dir = _project_directory + sub;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      continue;
    }
    fs::directory_iterator it(dir, ec);
    if (ec) {
      *_complete = false;
      continue;
    }
    for (const auto& entry : it) {
      const auto folder = entry.path().string() + "/";
      const auto stamp = stamp_of(folder);
      if (!stamp) {
        continue;
      }
      auto found = cache.find(folder);
      if (found == cache.end() || !(found->second.first == *stamp)) {
        try {
          auto refs =
              is_frame ? frame_references(folder) : pipeline_references(folder);
          found = cache.insert_or_assign(folder, std::pair(*stamp, refs)).first;
        } catch (const std::exception&) {
          *_complete = false;
          continue;
        }
      }
      const auto& refs = found->second.second;
      _refs->codes_.categories_.insert(_refs->codes_.categories_.end(),
                                       refs.codes_.categories_.begin(),
                                       refs.codes_.categories_.end());
      _refs->codes_.join_keys_.insert(_refs->codes_.join_keys_.end(),
                                      refs.codes_.join_keys_.begin(),
                                      refs.codes_.join_keys_.end());
      _refs->texts_.insert(_refs->texts_.end(), refs.texts_.begin(),
                           refs.texts_.end());
    }
  }
}

}  // namespace

// ----------------------------------------------------------------------------

std::string FileHandler::unused_entry(const std::size_t _code) {
  // 0xff begins no character of UTF-8.
  return "\xff" + std::to_string(_code);
}

void FileHandler::save_encodings(
    const std::string& _project_directory,
    const std::shared_ptr<const containers::Encoding>& _categories,
    const std::shared_ptr<const containers::Encoding>& _join_keys_encoding,
    const SavedCodes& _saved) {
  const std::lock_guard<std::mutex> lock(encodings_mutex());
  References refs{.codes_ = _saved, .texts_ = {}};
  bool complete = true;
  add_saved_references(_project_directory, &refs, &complete);
  resolve_texts(refs.texts_, _categories.get(), &refs.codes_.categories_);
  sort_unique(&refs.codes_.categories_);
  sort_unique(&refs.codes_.join_keys_);
  if (_categories) {
    save_encoding_file(_project_directory + "categories", *_categories,
                       refs.codes_.categories_, !complete);
  }
  if (_join_keys_encoding) {
    save_encoding_file(_project_directory + "join_keys_encoding",
                       *_join_keys_encoding, refs.codes_.join_keys_, !complete);
  }
}

void FileHandler::save_encodings(
    const std::string& _project_directory,
    const std::shared_ptr<const containers::Encoding>& _categories,
    const std::shared_ptr<const containers::Encoding>& _join_keys_encoding) {
  const auto all = [](const std::shared_ptr<const containers::Encoding>& _e) {
    std::vector<Int> codes(_e ? _e->size() : 0);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      codes[i] = static_cast<Int>(i);
    }
    return codes;
  };
  save_encodings(_project_directory, _categories, _join_keys_encoding,
                 SavedCodes{.categories_ = all(_categories),
                            .join_keys_ = all(_join_keys_encoding)});
}

FileHandler::SavedCodes FileHandler::codes_of(
    const containers::DataFrame& _df) {
  const auto size = [](const std::shared_ptr<containers::Encoding>& _e) {
    return _e ? _e->size() : std::size_t(0);
  };
  return SavedCodes{
      .categories_ = column_codes(_df.categoricals(), size(_df.categories())),
      .join_keys_ =
          column_codes(_df.join_keys(), size(_df.join_keys_encoding()))};
}

FileHandler::SavedCodes FileHandler::codes_in_pipeline_folder(
    const std::string& _folder, const containers::Encoding* _categories) {
  auto refs = pipeline_references(_folder);
  resolve_texts(refs.texts_, _categories, &refs.codes_.categories_);
  sort_unique(&refs.codes_.categories_);
  return refs.codes_;
}

void FileHandler::write_string_little_endian(
    const std::string& _fname, const containers::Encoding& _encoding) {
  std::string bytes;
  for (const auto& str : _encoding.to_vector()) {
    put_length(&bytes, str.size());
    bytes += str;
  }
  write_bytes(_fname, bytes);
}

}  // namespace commands
}  // namespace engine
