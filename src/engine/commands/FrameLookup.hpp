#ifndef ENGINE_COMMANDS_FRAMELOOKUP_HPP_
#define ENGINE_COMMANDS_FRAMELOOKUP_HPP_

// Finding a stored frame by name, with an error that tells a frame saved
// in the project but not loaded from one that does not exist.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "util/Names.hpp"

namespace engine {
namespace commands {

/// Whether the project's folder holds a saved frame of that name (a name
/// that could not be a frame's folder never does).
inline bool is_saved_frame(const std::string& _name,
                           const config::Options& _options) {
  try {
    util::check_name(_name, "Data frame");
  } catch (const std::exception&) {
    return false;
  }
  std::error_code ec;
  return std::filesystem::is_directory(
      _options.project_directory() + "data/" + _name, ec);
}

/// The frame _name of the map (the caller holds the data lock). A frame
/// that is saved but not in memory, as after the engine restarted, is
/// named as such, with how to load it; any other missing name fails as
/// util::Getter's look-up does.
template <class Map>
auto& find_frame(Map* _map, const std::string& _name,
                 const config::Options& _options) {
  const auto it = _map->find(_name);
  if (it != _map->end()) {
    return it->second;
  }
  if (is_saved_frame(_name, _options)) {
    throw std::runtime_error(
        "'" + util::printable(_name) +
        "' not found: the data frame is saved in the project but not loaded. "
        "Load it first: the Load "
        "button of the data frames page, or load_data_frame('" +
        util::printable(_name) +
        "') of the engine in the Python client (the command "
        "DataFrame.load).");
  }
  throw std::runtime_error("'" + util::printable(_name) + "' not found. ");
}

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_FRAMELOOKUP_HPP_
