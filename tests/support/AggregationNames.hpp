#ifndef TESTS_SUPPORT_AGGREGATIONNAMES_HPP_
#define TESTS_SUPPORT_AGGREGATIONNAMES_HPP_

// Every aggregation KiteSpan knows, by name, in the order of their values.

#include <string>
#include <vector>

#include "schema/enums/Parser.hpp"

namespace kelto::test {

inline std::vector<std::string> kitespan_aggregations() {
  std::vector<std::string> names;
  for (const char* name :
       schema::enums::Parser<schema::enums::Aggregation>::names_) {
    if (*name != '\0') {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_AGGREGATIONNAMES_HPP_
