// Loading and removing saved data frames in the project folder.

#include <Poco/File.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/containers/DataFrame.hpp"
#include "engine/handlers/FileHandler.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace handlers {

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

  return df;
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

  _map->erase(_name);

  if (mem_only || _project_directory.empty()) {
    return;
  }

  // check_name keeps the target one folder directly inside "data/"; a
  // symbolic link is removed itself, never what it points to.
  const auto target =
      std::filesystem::path(_project_directory) / "data" / _name;

  std::filesystem::remove_all(target);
}

}  // namespace handlers
}  // namespace engine
