// How the engine touches its project folder: creating it, clearing its
// temporary folder, and reading and writing the two global encodings.

#include "engine/commands/FileHandler.hpp"

#include <Poco/File.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "util/Names.hpp"
#include "util/SaveFolder.hpp"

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
  // What a cut-off save of an encoding left beside it: the engine that
  // wrote it holds the project no longer, and the file before is in place.
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(_project_directory, ec)) {
    const auto name = entry.path().filename().string();
    const bool leftover = name.rfind(".categories.part-", 0) == 0 ||
                          name.rfind(".join_keys_encoding.part-", 0) == 0;
    std::error_code ignored;
    if (leftover && entry.is_regular_file(ignored) &&
        !entry.is_symlink(ignored)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  const auto categories_file = _project_directory + "categories";
  if (Poco::File(categories_file).exists()) {
    *_categories = read_strings_little_endian(categories_file);
  }
  const auto join_keys_file = _project_directory + "join_keys_encoding";
  if (Poco::File(join_keys_file).exists()) {
    *_join_keys_encoding = read_strings_little_endian(join_keys_file);
  }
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
