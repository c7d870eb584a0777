#ifndef TEXTMINING_WORDSPLITTER_HPP_
#define TEXTMINING_WORDSPLITTER_HPP_

// Cuts a text into words at separator bytes (punctuation and white space), for
// the vocabularies of text columns.

#include <string>
#include <vector>

namespace textmining {

/// Cuts a text into words at separator bytes (punctuation and white space),
/// for the vocabularies of text columns.
struct WordSplitter {
  /// Whether the byte separates words.
  static bool is_separator(const char _c);

  /// The tokens between separator bytes, in order; n separators give n + 1
  /// tokens (possibly empty).
  static std::vector<std::string> split(const std::string& _str);
};

}  // namespace textmining

#endif  // TEXTMINING_WORDSPLITTER_HPP_
