#ifndef LEARNERS_PERIPHERALMAP_HPP_
#define LEARNERS_PERIPHERALMAP_HPP_

// The position of each peripheral table by its placeholder name.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"

namespace learners {

/// The position of each peripheral table by its placeholder name.
class PeripheralMap {
 public:
  explicit PeripheralMap(const std::vector<std::string>& _names);

  /// The position of the first table of that name; throws "Placeholder
  /// named '<name>' not found." when there is none.
  size_t find(const std::string& _name) const;

  /// The table of that name; throws when fewer tables than names are given.
  const helpers::DataFrame& table(
      const std::vector<helpers::DataFrame>& _tables,
      const std::string& _name) const;

 private:
  std::map<std::string, size_t> positions_;
  size_t size_;
};

}  // namespace learners

#endif  // LEARNERS_PERIPHERALMAP_HPP_
