// Loading and removing saved data frames in the project folder.

#include <Poco/File.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/containers/DataFrame.hpp"
#include "util/Roles.hpp"
#include "engine/commands/FileHandler.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace commands {

namespace {

namespace roles = util::roles;

/// Fails, naming the column file, when a column holds a code that is neither
/// the null code nor one of the encoding's codes: such a code would show as
/// "NULL" and lose the string the frame was saved with.
void check_codes(const std::vector<containers::DataFrame::IntColumn>& _columns,
                 const containers::Encoding* _encoding,
                 const std::string& _encoding_file, const std::string& _path,
                 const std::string& _prefix) {
  using Int = containers::Encoding::Int;
  const auto size = _encoding ? _encoding->size() : std::size_t(0);
  for (std::size_t i = 0; i < _columns.size(); ++i) {
    const auto& column = _columns[i];
    const Int* codes = column.data();
    for (std::size_t row = 0; row < column.nrows(); ++row) {
      const Int code = codes[row];
      if (code == containers::Encoding::null_code ||
          (code >= 0 && static_cast<std::size_t>(code) < size)) {
        continue;
      }
      throw std::runtime_error(
          "The column file '" + _path + _prefix + std::to_string(i) +
          "' holds the code " + std::to_string(code) + " in row " +
          std::to_string(row) + ", which the project's encoding '" +
          _encoding_file + "' (" + std::to_string(size) +
          " strings) does not know.");
    }
  }
}

}  // namespace

// ----------------------------------------------------------------------------

containers::DataFrame FileHandler::load(
    const std::map<std::string, containers::DataFrame>& /*_data_frames*/,
    const fct::Ref<containers::Encoding>& _categories,
    const fct::Ref<containers::Encoding>& _join_keys_encoding,
    const config::Options& _options, const std::string& _name) {
  check_name(_name, "Data frame");

  const auto path = _options.project_directory() + "data/" + _name + "/";

  Poco::File folder(path);

  if (!folder.exists()) {
    throw std::runtime_error("File or directory '" + path + "' not found!");
  }

  if (!folder.isDirectory()) {
    throw std::runtime_error("'" + path + "' is not a directory!");
  }

  containers::DataFrame df(_name, _categories.ptr(), _join_keys_encoding.ptr(),
                           _options.make_pool());

  df.load(path);

  check_codes(df.categoricals(), _categories.ptr().get(), "categories", path,
              roles::file_prefix(*roles::find(roles::categorical)));
  check_codes(df.join_keys(), _join_keys_encoding.ptr().get(),
              "join_keys_encoding", path,
              roles::file_prefix(*roles::find(roles::join_key)));

  return df;
}

// ----------------------------------------------------------------------------

void FileHandler::save(
    const containers::DataFrame& _df,
    const fct::Ref<containers::Encoding>& _categories,
    const fct::Ref<containers::Encoding>& _join_keys_encoding,
    const config::Options& _options, const std::string& _name) {
  check_name(_name, "Data frame");

  const auto project_dir = _options.project_directory();

  // The encodings before the folder: a folder moved in first could refer to
  // codes that a failed or interrupted encoding write never stored.
  save_encodings(project_dir, _categories.ptr(), _join_keys_encoding.ptr(),
                 codes_of(_df));

  _df.save(_options.temp_dir(), project_dir + "data/", _name);
}

// ----------------------------------------------------------------------------

template <>
void FileHandler::remove<containers::DataFrame>(
    const std::string& _name, const std::string& _project_directory,
    const Poco::JSON::Object& _cmd,
    std::map<std::string, containers::DataFrame>* _map) {
  check_name(_name, "Data frame");

  const bool mem_only =
      _cmd.has("mem_only_")
          ? jsonutils::JSON::get_value<bool>(_cmd, "mem_only_")
          : false;

  remove_data_frame(_name, _project_directory, mem_only, _map);
}

void FileHandler::remove_data_frame(
    const std::string& _name, const std::string& _project_directory,
    const bool _mem_only, std::map<std::string, containers::DataFrame>* _map) {
  check_name(_name, "Data frame");

  _map->erase(_name);

  if (_mem_only || _project_directory.empty()) {
    return;
  }

  // check_name keeps the target one folder directly inside "data/"; a
  // symbolic link is removed itself, never what it points to.
  const auto target =
      std::filesystem::path(_project_directory) / "data" / _name;

  std::filesystem::remove_all(target);
}

}  // namespace commands
}  // namespace engine
