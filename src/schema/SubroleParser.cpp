// The subrole names, in value order, exactly as users write them.

#include "schema/SubroleParser.hpp"

#include <algorithm>
#include <stdexcept>

namespace schema {

// Turns subrole names into enum values and tests two sets for a shared value. The position in
// names_ is the enum value, so "exclude mapping" at index 7 gives exclude_mapping; both lists must
// keep the same order. Matching is exact, and unknown names throw.
Subrole SubroleParser::parse(const std::string& _str) {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (_str == names_[i]) {
      return static_cast<Subrole>(i);
    }
  }
  throw std::runtime_error("Unknown subrole: '" + _str + "'.");
}

std::vector<Subrole> SubroleParser::parse(
    const std::vector<std::string>& _vec) {
  std::vector<Subrole> result;
  result.reserve(_vec.size());
  for (const auto& s : _vec) {
    result.push_back(parse(s));
  }
  return result;
}

bool SubroleParser::contains_any(const std::vector<Subrole>& _a,
                                 const std::vector<Subrole>& _b) {
  for (const auto b : _b) {
    if (std::find(_a.begin(), _a.end(), b) != _a.end()) {
      return true;
    }
  }
  return false;
}

bool SubroleParser::contains_any(const std::vector<std::string>& _a,
                                 const std::vector<Subrole>& _b) {
  // The whole of _a is parsed before comparing, so an unknown name throws even if another one
  // matches.
  return contains_any(parse(_a), _b);
}

}  // namespace schema
