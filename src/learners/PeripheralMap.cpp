// The position of each peripheral table by its placeholder name.

#include "learners/PeripheralMap.hpp"

#include <stdexcept>

namespace learners {

// Resolves placeholder names to tables by position, so the tables handed to table() must be in the
// order of the names given to the constructor.
PeripheralMap::PeripheralMap(const std::vector<std::string>& _names)
    : size_(_names.size()) {
  for (size_t i = 0; i < _names.size(); ++i) {
    // emplace keeps an existing entry: the names a, b, a give a = 0 and b = 1, while size_ is 3.
    positions_.emplace(_names[i], i);
  }
}

size_t PeripheralMap::find(const std::string& _name) const {
  const auto it = positions_.find(_name);
  if (it == positions_.end()) {
    throw std::runtime_error("Placeholder named '" + _name + "' not found.");
  }
  return it->second;
}

const helpers::DataFrame& PeripheralMap::table(
    const std::vector<helpers::DataFrame>& _tables,
    const std::string& _name) const {
  // Positions are below size_, so after this check the look-up by position stays in range; surplus
  // tables are accepted.
  if (_tables.size() < size_) {
    throw std::runtime_error(
        "The number of peripheral tables does not match the number of "
        "peripheral placeholders.");
  }
  return _tables.at(find(_name));
}

}  // namespace learners
