#ifndef TEXTMINING_STRINGSPLITTER_HPP_
#define TEXTMINING_STRINGSPLITTER_HPP_

#include <string>
#include <vector>

namespace textmining {

/// Cuts a byte string at separator characters.
struct StringSplitter {
  /// Whether the byte separates words.
  static bool is_separator(const char _c);

  /// The tokens between separator bytes, in order; n separators give n + 1
  /// tokens (possibly empty).
  static std::vector<std::string> split(const std::string& _str);
};

}  // namespace textmining

#endif  // TEXTMINING_STRINGSPLITTER_HPP_
