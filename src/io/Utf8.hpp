#ifndef IO_UTF8_HPP_
#define IO_UTF8_HPP_

// Text leaves the engine as valid UTF-8: every valid character passes through
// unchanged, every invalid byte sequence (each maximal ill-formed subpart)
// becomes U+FFFD.

#include <string>
#include <string_view>

namespace io {

/// Text leaves the engine as valid UTF-8: every valid character passes
/// through unchanged, every invalid byte sequence (each maximal ill-formed
/// subpart) becomes U+FFFD.
struct Utf8 {
  /// Whether the text is valid UTF-8.
  static bool is_valid(std::string_view _str);

  /// The text with invalid sequences replaced.
  static std::string make_valid(std::string_view _str);
};

}  // namespace io

#endif  // IO_UTF8_HPP_
