#ifndef UTIL_GETTER_HPP_
#define UTIL_GETTER_HPP_

// Looking up named objects (frames, connections) in the engine's maps.

#include <map>
#include <stdexcept>
#include <string>

#include "util/Names.hpp"

namespace util {

/// Looks up named objects (data frames, connections, ...) in the engine's
/// maps. The caller holds the lock that guards the map. A name that is not
/// found is quoted in printable form, so that the message is never cut.
struct Getter {
  /// A reference into the map; valid while the caller holds the lock and the
  /// entry is not removed.
  template <class T>
  static T& get(const std::string& _name, std::map<std::string, T>* _map) {
    const auto it = _map->find(_name);
    if (it == _map->end()) {
      throw std::runtime_error("'" + util::printable(_name) + "' not found. ");
    }
    return it->second;
  }

  /// A copy of the object in the map.
  template <class T>
  static T get(const std::string& _name, const std::map<std::string, T>& _map) {
    const auto it = _map.find(_name);
    if (it == _map.end()) {
      throw std::runtime_error("'" + util::printable(_name) + "' not found. ");
    }
    return it->second;
  }
};

}  // namespace util

#endif  // UTIL_GETTER_HPP_
