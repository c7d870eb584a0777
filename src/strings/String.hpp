#ifndef STRINGS_STRING_HPP_
#define STRINGS_STRING_HPP_

// The engine's nullable string value: an owned, NUL-terminated, deep-copied
// character buffer.

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace strings {

/// The engine's nullable string value: an owned, NUL-terminated, deep-copied
/// character buffer. A null buffer is the null value. Comparison, ordering
/// and hashing read the null value as the empty text.
class String {
 public:
  /// The null value.
  String() noexcept = default;

  /// A non-null value holding the text up to its first zero byte (the empty
  /// text gives an empty, non-null value).
  String(const std::string& str);  // NOLINT: implicit on purpose
  String(const char* str);         // NOLINT: null pointer gives null value
  String(std::string_view str);    // NOLINT

  String(const String& other);
  String(String&& other) noexcept = default;
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept = default;
  ~String() = default;

  /// Text read from files and databases: the null value for the empty text
  /// and for "nan", "NaN", "NA", "NULL", "none" and "None".
  static String parse_null(std::string_view str);

  /// The text; the null value gives "NULL".
  std::string str() const;

  /// The buffer; nullptr for the null value.
  const char* c_str() const noexcept { return chars_.get(); }

  /// The text as a view; the null value gives the empty view.
  std::string_view view() const noexcept {
    return chars_ ? std::string_view(chars_.get()) : std::string_view();
  }

  bool is_null() const noexcept { return !chars_; }

  /// Length in bytes up to the terminating zero byte; 0 for the null value.
  std::size_t size() const noexcept {
    return chars_ ? std::strlen(chars_.get()) : 0;
  }

  friend bool operator==(const String& a, const String& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator!=(const String& a, const String& b) noexcept {
    return !(a == b);
  }
  friend bool operator<(const String& a, const String& b) noexcept {
    return a.view() < b.view();
  }
  friend bool operator>(const String& a, const String& b) noexcept {
    return b < a;
  }
  friend bool operator<=(const String& a, const String& b) noexcept {
    return !(b < a);
  }
  friend bool operator>=(const String& a, const String& b) noexcept {
    return !(a < b);
  }

 private:
  void assign(std::string_view text);

  std::unique_ptr<char[]> chars_;
};

/// Hashes the text up to its NUL; the null value hashes as the empty text.
struct StringHasher {
  std::size_t operator()(const String& s) const noexcept {
    return std::hash<std::string_view>()(s.view());
  }
};

}  // namespace strings

template <>
struct std::hash<strings::String> {
  std::size_t operator()(const strings::String& s) const noexcept {
    return strings::StringHasher()(s);
  }
};

#endif  // STRINGS_STRING_HPP_
