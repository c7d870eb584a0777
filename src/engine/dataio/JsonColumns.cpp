// Reading a JSON object of columns from its text in one pass.

#include "engine/dataio/JsonColumns.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "engine/containers/Roles.hpp"
#include "io/Parser.hpp"

namespace engine {
namespace dataio {

namespace roles = containers::roles;

using containers::DataFrame;
using containers::Encoding;

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

/// Thrown inside this file only: the text leaves the common form.
struct NotCommon {};

/// How a column's values are read.
enum class Kind { codes, floats, texts, time_stamps };

/// One column the schema asks for, and what was read for it.
struct Wanted {
  Kind kind;
  bool seen = false;
  std::vector<std::string> texts;
  std::vector<double> floats;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  /// The next non-blank character, not consumed ('\0' at the end).
  char peek() {
    skip_space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  void expect(char c) {
    if (peek() != c) {
      throw NotCommon{};
    }
    ++pos_;
  }

  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
      return false;
    }
    pos_ += word.size();
    return true;
  }

  /// A string value (the opening quote is next), its escapes decoded.
  std::string string() {
    expect('"');
    std::string out;
    std::size_t start = pos_;
    while (true) {
      if (pos_ >= text_.size()) {
        throw NotCommon{};
      }
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out.append(text_.substr(start, pos_ - start));
        ++pos_;
        return out;
      }
      if (c < 0x20) {
        throw NotCommon{};
      }
      if (c == '\\') {
        out.append(text_.substr(start, pos_ - start));
        ++pos_;
        escape(&out);
        start = pos_;
        continue;
      }
      if (c >= 0x80) {
        pos_ += utf8_length();
        continue;
      }
      ++pos_;
    }
  }

  /// A number as JSON writes it; integers are read as 64-bit integers and
  /// then taken as a double, as the general path does.
  double number() {
    skip_space();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
    }
    const std::size_t int_start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      ++pos_;
    }
    const std::size_t int_digits = pos_ - int_start;
    if (int_digits == 0 || (int_digits > 1 && text_[int_start] == '0')) {
      throw NotCommon{};
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (digits() == 0) {
        throw NotCommon{};
      }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      if (digits() == 0) {
        throw NotCommon{};
      }
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
      // Longer integers may not fit 64 bits; the general path decides.
      if (int_digits > 18) {
        throw NotCommon{};
      }
      std::int64_t value = 0;
      const auto [ptr, ec] = std::from_chars(first, last, value);
      if (ec != std::errc() || ptr != last) {
        throw NotCommon{};
      }
      return static_cast<double>(value);
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last) {
      throw NotCommon{};
    }
    return value;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::size_t digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      ++pos_;
    }
    return pos_ - start;
  }

  /// The length of the well-formed UTF-8 sequence at pos_.
  std::size_t utf8_length() const {
    const auto at = [this](std::size_t i) -> unsigned {
      return pos_ + i < text_.size()
                 ? static_cast<unsigned char>(text_[pos_ + i])
                 : 0u;
    };
    const unsigned c = at(0);
    const auto cont = [&](std::size_t i) { return (at(i) & 0xC0u) == 0x80u; };
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      const unsigned c1 = at(1);
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) {
        throw NotCommon{};
      }
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      const unsigned c1 = at(1);
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) {
        throw NotCommon{};
      }
      return 4;
    }
    throw NotCommon{};
  }

  unsigned hex4() {
    if (pos_ + 4 > text_.size()) {
      throw NotCommon{};
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        throw NotCommon{};
      }
    }
    return value;
  }

  void escape(std::string* out) {
    if (pos_ >= text_.size()) {
      throw NotCommon{};
    }
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out->push_back(c);
        return;
      case 'b':
        out->push_back('\b');
        return;
      case 'f':
        out->push_back('\f');
        return;
      case 'n':
        out->push_back('\n');
        return;
      case 'r':
        out->push_back('\r');
        return;
      case 't':
        out->push_back('\t');
        return;
      case 'u':
        break;
      default:
        throw NotCommon{};
    }
    unsigned code = hex4();
    if (code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) {
      throw NotCommon{};
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (!literal("\\u")) {
        throw NotCommon{};
      }
      const unsigned low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) {
        throw NotCommon{};
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

/// One array of values, read into the column as its kind asks.
void read_array(const std::vector<std::string>& time_formats, Scanner* in,
                Wanted* col) {
  in->expect('[');
  if (in->peek() == ']') {
    in->expect(']');
    return;
  }
  while (true) {
    const char c = in->peek();
    switch (col->kind) {
      case Kind::codes:
      case Kind::texts:
        col->texts.push_back(in->string());
        break;
      case Kind::floats:
        if (c == 'n') {
          if (!in->literal("null")) {
            throw NotCommon{};
          }
          col->floats.push_back(nan_value);
        } else {
          col->floats.push_back(in->number());
        }
        break;
      case Kind::time_stamps:
        if (c == 'n') {
          if (!in->literal("null")) {
            throw NotCommon{};
          }
          col->floats.push_back(nan_value);
        } else {
          const auto text = in->string();
          const auto [value, ok] =
              io::Parser::to_time_stamp(text, time_formats);
          if (!ok) {
            throw NotCommon{};
          }
          col->floats.push_back(value);
        }
        break;
    }
    if (in->peek() == ',') {
      in->expect(',');
      continue;
    }
    in->expect(']');
    return;
  }
}

/// Checks the value of a column the schema does not ask for: an array of
/// strings, numbers and nulls.
void skip_array(Scanner* in) {
  in->expect('[');
  if (in->peek() == ']') {
    in->expect(']');
    return;
  }
  while (true) {
    const char c = in->peek();
    if (c == '"') {
      in->string();
    } else if (c == 'n') {
      if (!in->literal("null")) {
        throw NotCommon{};
      }
    } else {
      in->number();
    }
    if (in->peek() == ',') {
      in->expect(',');
      continue;
    }
    in->expect(']');
    return;
  }
}

/// The columns of the schema by name; a name listed twice is not common.
std::map<std::string, Wanted, std::less<>> wanted_columns(
    const helpers::Schema& schema) {
  std::map<std::string, Wanted, std::less<>> wanted;
  const auto add = [&](const std::vector<std::string>& names, Kind kind) {
    for (const auto& name : names) {
      Wanted column;
      column.kind = kind;
      if (!wanted.emplace(name, std::move(column)).second) {
        throw NotCommon{};
      }
    }
  };
  add(schema.categorical_, Kind::codes);
  add(schema.join_keys_, Kind::codes);
  add(schema.numerical_, Kind::floats);
  add(schema.targets_, Kind::floats);
  add(schema.text_, Kind::texts);
  add(schema.time_stamps_, Kind::time_stamps);
  add(schema.unused_floats_, Kind::floats);
  add(schema.unused_strings_, Kind::texts);
  return wanted;
}

/// Reads the whole text; no encoding is touched.
std::map<std::string, Wanted, std::less<>> read_columns(
    std::string_view text, const std::vector<std::string>& time_formats,
    const helpers::Schema& schema) {
  auto wanted = wanted_columns(schema);
  std::map<std::string, bool, std::less<>> others;
  Scanner in(text);
  in.expect('{');
  if (in.peek() == '}') {
    in.expect('}');
  } else {
    while (true) {
      const auto key = in.string();
      in.expect(':');
      const auto it = wanted.find(key);
      if (it != wanted.end()) {
        if (it->second.seen) {
          throw NotCommon{};
        }
        it->second.seen = true;
        read_array(time_formats, &in, &it->second);
      } else {
        if (!others.emplace(key, true).second) {
          throw NotCommon{};
        }
        skip_array(&in);
      }
      if (in.peek() == ',') {
        in.expect(',');
        continue;
      }
      in.expect('}');
      break;
    }
  }
  if (!in.at_end()) {
    throw NotCommon{};
  }
  // Only targets may be missing.
  for (const auto& [name, col] : wanted) {
    if (!col.seen && col.kind != Kind::floats) {
      throw NotCommon{};
    }
  }
  for (const auto& name : schema.numerical_) {
    if (!wanted.at(name).seen) throw NotCommon{};
  }
  for (const auto& name : schema.unused_floats_) {
    if (!wanted.at(name).seen) throw NotCommon{};
  }
  return wanted;
}

void add_codes(const std::vector<std::string>& names, const std::string& role,
               Encoding* encoding,
               std::map<std::string, Wanted, std::less<>>* columns,
               DataFrame* df) {
  for (const auto& name : names) {
    auto& texts = columns->at(name).texts;
    DataFrame::IntColumn col(df->pool(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      col[i] = (*encoding)[texts[i]];
    }
    texts = std::vector<std::string>();
    col.set_name(name);
    df->add_int_column(col, role);
  }
}

void add_floats(const std::vector<std::string>& names, const std::string& role,
                std::map<std::string, Wanted, std::less<>>* columns,
                DataFrame* df) {
  for (const auto& name : names) {
    auto& wanted = columns->at(name);
    if (!wanted.seen) {
      continue;
    }
    auto& values = wanted.floats;
    DataFrame::FloatColumn col(df->pool(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      col[i] = values[i];
    }
    values = std::vector<double>();
    col.set_name(name);
    df->add_float_column(col, role);
  }
}

void add_texts(const std::vector<std::string>& names, const std::string& role,
               std::map<std::string, Wanted, std::less<>>* columns,
               DataFrame* df) {
  for (const auto& name : names) {
    auto& texts = columns->at(name).texts;
    DataFrame::StringColumn col(df->pool());
    for (const auto& text : texts) {
      col.push_back(strings::String(text));
    }
    texts = std::vector<std::string>();
    col.set_name(name);
    df->add_string_column(col, role);
  }
}

}  // namespace

bool from_json_text(std::string_view text,
                    const std::vector<std::string>& time_formats,
                    const helpers::Schema& schema, DataFrame* df) {
  std::map<std::string, Wanted, std::less<>> columns;
  try {
    columns = read_columns(text, time_formats, schema);
  } catch (const NotCommon&) {
    return false;
  }
  if ((!schema.categorical_.empty() && !df->categories()) ||
      (!schema.join_keys_.empty() && !df->join_keys_encoding())) {
    return false;
  }
  // The same columns in the same order as from_json adds them.
  auto result = df->make_empty(df->name());
  add_codes(schema.categorical_, roles::categorical, df->categories().get(),
            &columns, &result);
  add_codes(schema.join_keys_, roles::join_key, df->join_keys_encoding().get(),
            &columns, &result);
  add_floats(schema.numerical_, roles::numerical, &columns, &result);
  add_floats(schema.targets_, roles::target, &columns, &result);
  add_texts(schema.text_, roles::text, &columns, &result);
  add_floats(schema.time_stamps_, roles::time_stamp, &columns, &result);
  add_floats(schema.unused_floats_, roles::unused_float, &columns, &result);
  add_texts(schema.unused_strings_, roles::unused_string, &columns, &result);
  result.check_plausibility();
  *df = std::move(result);
  return true;
}

}  // namespace dataio
}  // namespace engine
