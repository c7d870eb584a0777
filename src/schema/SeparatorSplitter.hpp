#ifndef SCHEMA_SEPARATORSPLITTER_HPP_
#define SCHEMA_SEPARATORSPLITTER_HPP_

// Cuts a text at every occurrence of a separator string (the markers and
// separators of generated names); words of text columns are the
// textmining::WordSplitter's.

#include <string>
#include <vector>

namespace schema {

/// Cuts a text at every occurrence of a separator string (the markers and
/// separators of generated names); words of text columns are the
/// textmining::WordSplitter's.
struct SeparatorSplitter {
  /// The pieces of the text between occurrences of the separator, empty
  /// pieces included. An empty separator yields the whole text as one piece.
  static std::vector<std::string> split(const std::string& _str,
                                        const std::string& _sep);
};

}  // namespace schema

#endif  // SCHEMA_SEPARATORSPLITTER_HPP_
