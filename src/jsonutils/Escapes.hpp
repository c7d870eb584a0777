#ifndef JSONUTILS_ESCAPES_HPP_
#define JSONUTILS_ESCAPES_HPP_

// The escapes of JSON strings, decoded for the scanners that read request
// bodies without building a document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jsonutils {

/// Decodes the escape that follows a backslash in a JSON string:
/// `_text[*_pos]` is the character after the backslash. Moves `*_pos` past
/// the escape and appends what it stands for to `_out` (when given).
/// Throws std::invalid_argument ("unterminated escape", "unknown escape",
/// "bad \u escape" or "lone surrogate in a \u escape"), with `*_pos` at the
/// fault.
void decode_escape(std::string_view _text, std::size_t* _pos,
                   std::string* _out);

/// Appends the code point as UTF-8.
void append_utf8(std::uint32_t _code, std::string* _out);

}  // namespace jsonutils

#endif  // JSONUTILS_ESCAPES_HPP_
