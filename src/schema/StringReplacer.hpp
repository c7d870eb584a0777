#ifndef SCHEMA_STRINGREPLACER_HPP_
#define SCHEMA_STRINGREPLACER_HPP_

// Replacing every occurrence of one text by another, from left to right,
// without rescanning inserted text.

#include <string>

namespace schema {

struct StringReplacer {
  /// A copy of the text in which every occurrence of _from is replaced by
  /// _to, from left to right, without rescanning inserted text. An empty
  /// _from leaves the text unchanged.
  static std::string replace_all(const std::string& _str,
                                 const std::string& _from,
                                 const std::string& _to);
};

}  // namespace schema

#endif  // SCHEMA_STRINGREPLACER_HPP_
