#ifndef SCHEMA_SUBROLEPARSER_HPP_
#define SCHEMA_SUBROLEPARSER_HPP_

// The subrole names, in value order, exactly as users write them.

#include <array>
#include <string>
#include <vector>

#include "schema/Subrole.hpp"

namespace schema {

struct SubroleParser {
  /// The subrole names, in value order, exactly as users write them.
  static constexpr std::array<const char*, 17> names_ = {
      "only compare",
      "include email",
      "only email",
      "exclude category trimmer",
      "exclude kitespan",
      "exclude feature learners",
      "exclude imputation",
      "exclude mapping",
      "exclude quillan",
      "exclude predictors",
      "exclude preprocessors",
      "exclude dravik",
      "exclude vesko",
      "exclude seasonal",
      "exclude text field splitter",
      "include substring",
      "only substring"};

  static Subrole parse(const std::string& _str);

  static std::vector<Subrole> parse(const std::vector<std::string>& _vec);

  /// True when some value of _b occurs in _a.
  static bool contains_any(const std::vector<Subrole>& _a,
                           const std::vector<Subrole>& _b);

  /// Parses every name of _a first, then answers as above.
  static bool contains_any(const std::vector<std::string>& _a,
                           const std::vector<Subrole>& _b);
};

}  // namespace schema

#endif  // SCHEMA_SUBROLEPARSER_HPP_
