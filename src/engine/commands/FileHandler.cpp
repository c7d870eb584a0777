// How the engine touches its project folder: creating it, clearing its
// temporary folder, and reading and writing the two global encodings.

#include "engine/commands/FileHandler.hpp"

#include <cerrno>
#include <Poco/File.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "util/Names.hpp"
#include "util/SaveFolder.hpp"
#include "util/WriteFile.hpp"

namespace engine {
namespace commands {

void FileHandler::create_project_directory(
    const std::string& _project_directory) {
  Poco::File(_project_directory).createDirectories();
  for (const auto sub :
       {"data/", "data_containers/", "hyperopts/", "pipelines/"}) {
    Poco::File(_project_directory + sub).createDirectories();
  }
}

void FileHandler::delete_temp_dir(const std::string& _temp_dir) {
  // A save cut off between its two renames parked the earlier version of
  // its folder here: it goes back before tmp/ is cleared.
  util::recover_parked_folders(_temp_dir);
  Poco::File dir(_temp_dir);
  dir.createDirectories();
  dir.remove(true);
}

void FileHandler::load_encodings(const std::string& _project_directory,
                                 containers::Encoding* _categories,
                                 containers::Encoding* _join_keys_encoding) {
  const auto categories_file = _project_directory + "categories";
  if (Poco::File(categories_file).exists()) {
    *_categories = read_strings_little_endian(categories_file);
  }
  const auto join_keys_file = _project_directory + "join_keys_encoding";
  if (Poco::File(join_keys_file).exists()) {
    *_join_keys_encoding = read_strings_little_endian(join_keys_file);
  }
}

void FileHandler::save_encodings(
    const std::string& _project_directory,
    const std::shared_ptr<const containers::Encoding>& _categories,
    const std::shared_ptr<const containers::Encoding>& _join_keys_encoding) {
  if (_categories && _categories->size() > 0) {
    write_string_little_endian(_project_directory + "categories", *_categories);
  }
  if (_join_keys_encoding && _join_keys_encoding->size() > 0) {
    write_string_little_endian(_project_directory + "join_keys_encoding",
                               *_join_keys_encoding);
  }
}

namespace {

void put_length(std::ofstream& _out, std::uint64_t _len) {
  char buf[8];
  for (int i = 7; i >= 0; --i) {
    buf[i] = static_cast<char>(_len & 0xff);
    _len >>= 8;
  }
  _out.write(buf, 8);
}

}  // namespace

void FileHandler::write_string_little_endian(
    const std::string& _fname, const containers::Encoding& _encoding) {
  // The file is written whole into the project's tmp/ folder and then
  // renamed into place, so a failed write never leaves a damaged encoding.
  const std::filesystem::path target(_fname);
  const auto tmp_dir = target.parent_path() / "tmp";
  util::create_folders(tmp_dir);
  const auto tmp_file = tmp_dir / (target.filename().string() + "." +
                                   std::to_string(::getpid()) + "." +
                                   std::to_string(std::hash<std::thread::id>{}(
                                       std::this_thread::get_id())));
  {
    std::ofstream out(tmp_file, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      throw std::runtime_error("Could not open '" + tmp_file.string() +
                               "' for writing.");
    }
    for (const auto& str : _encoding.to_vector()) {
      put_length(out, str.size());
      out.write(str.data(), static_cast<std::streamsize>(str.size()));
    }
    out.close();
    if (!out) {
      // The failed write of the stream's buffer left its reason in errno.
      const int err = errno;
      std::error_code ignored;
      std::filesystem::remove(tmp_file, ignored);
      throw util::write_error(_fname, err);
    }
  }
  std::error_code ec;
  try {
    util::sync_path(tmp_file);
  } catch (const std::exception& e) {
    std::filesystem::remove(tmp_file, ec);
    throw;
  }
  std::filesystem::rename(tmp_file, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp_file, ignored);
    throw util::write_error(_fname, ec.value());
  }
  util::sync_path(target.parent_path());
}

std::vector<std::string> FileHandler::read_strings_little_endian(
    const std::string& _fname) {
  std::ifstream in(_fname, std::ios::binary);
  if (!in.is_open()) {
    throw std::runtime_error("Could not open '" + _fname + "' for reading.");
  }
  in.seekg(0, std::ios::end);
  const auto file_size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0, std::ios::beg);

  std::vector<std::string> strings;
  std::uint64_t pos = 0;
  while (pos < file_size) {
    if (file_size - pos < 8) {
      throw std::runtime_error("The encoding file '" + _fname +
                               "' is damaged: it ends inside a record.");
    }
    unsigned char buf[8];
    in.read(reinterpret_cast<char*>(buf), 8);
    std::uint64_t len = 0;
    for (int i = 0; i < 8; ++i) {
      len = (len << 8) | buf[i];
    }
    pos += 8;
    if (len > file_size - pos) {
      throw std::runtime_error("The encoding file '" + _fname +
                               "' is damaged: a record is longer than the "
                               "rest of the file.");
    }
    std::string str(len, '\0');
    in.read(str.data(), static_cast<std::streamsize>(len));
    pos += len;
    if (!in) {
      throw std::runtime_error("Could not read '" + _fname + "'.");
    }
    strings.push_back(std::move(str));
  }
  return strings;
}

void FileHandler::check_name(const std::string& _name,
                             const std::string& _what) {
  util::check_name(_name, _what);
}

}  // namespace commands
}  // namespace engine
