#ifndef SCHEMA_STRINGSPLITTER_HPP_
#define SCHEMA_STRINGSPLITTER_HPP_

#include <string>
#include <vector>

namespace helpers {

struct StringSplitter {
  /// The pieces of the text between occurrences of the separator, empty
  /// pieces included. An empty separator yields the whole text as one piece.
  static std::vector<std::string> split(const std::string& _str,
                                        const std::string& _sep);
};

}  // namespace helpers

#endif  // SCHEMA_STRINGSPLITTER_HPP_
