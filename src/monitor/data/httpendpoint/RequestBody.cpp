// A single pass over a deployed-pipeline request body: the JSON grammar is
// checked byte by byte, and only the few small values the monitor itself
// needs (keys, time formats) are decoded.

#include "monitor/data/httpendpoint/RequestBody.hpp"

#include <cstdint>
#include <functional>
#include <stdexcept>

#include "jsonutils/Escapes.hpp"

namespace monitor::data::httpendpoint {

namespace {

// An array without elements has a kind of its own, so table_of can spot a column without values
// from the kind alone. The kind literal covers true, false and null alike; is_null tells them
// apart by the text.
enum class Kind { object, array, empty_array, string, number, literal };

// The key is decoded and owned, while text_ is a view into the scanned text and must not outlive
// that buffer.
struct Member {
  std::string key_;
  std::string_view text_;
  Kind kind_;
};

/// Whether two keys are equal but for the case of ASCII letters.
bool equal_fold(std::string_view _a, std::string_view _b) {
  // Equal lengths keep _b[i] in bounds below. Only A to Z are folded, so bytes of multi-byte
  // characters must match exactly.
  if (_a.size() != _b.size()) return false;
  for (std::size_t i = 0; i < _a.size(); ++i) {
    auto x = _a[i];
    auto y = _b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A recursive-descent checker over a view. The grammar methods start at pos_ and leave it just
// past what they accepted; fail throws, so no caller has to test a result. Recursion runs from
// value to object or array and back to value.
class Scanner {
 public:
  explicit Scanner(std::string_view _s) : s_(_s) {}

  // The offset counts from the start of this scanner's own view, so it is a body offset for the
  // scanner over the whole body. Scanners made later run on slices that already passed the check.
  [[noreturn]] void fail(const std::string& _what) const {
    throw BodyError("The request body is not valid JSON: " + _what +
                    " at byte " + std::to_string(pos_) + ".");
  }

  bool at_end() const { return pos_ >= s_.size(); }

  // Bytes are returned unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative
  // and string() would take them for control characters.
  unsigned char peek() const {
    if (at_end()) fail("unexpected end of the body");
    return static_cast<unsigned char>(s_[pos_]);
  }

  void skip_space() {
    while (!at_end()) {
      const auto c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  void expect(char _c) {
    if (peek() != static_cast<unsigned char>(_c)) {
      fail(std::string("expected '") + _c + "'");
    }
    ++pos_;
  }

  /// A value from the current position; its slice and kind.
  std::pair<std::string_view, Kind> value(std::size_t _depth) {
    // The top-level object has depth 0 and its members depth 1, so a value at depth 257 is
    // refused. Testing before descending also bounds the call stack on input such as a long run of
    // '['.
    if (_depth > MAX_BODY_DEPTH) fail("nesting too deep");
    skip_space();
    const auto begin = pos_;
    Kind kind;
    switch (peek()) {
      case '{':
        // Nested members are checked but not reported: a callback sees only the direct members of
        // the object it was passed for.
        object(_depth, nullptr);
        kind = Kind::object;
        break;
      case '[':
        kind = array(_depth, nullptr) == 0 ? Kind::empty_array : Kind::array;
        break;
      case '"':
        string(nullptr);
        kind = Kind::string;
        break;
      case 't':
        literal("true");
        kind = Kind::literal;
        break;
      case 'f':
        literal("false");
        kind = Kind::literal;
        break;
      case 'n':
        literal("null");
        kind = Kind::literal;
        break;
      default:
        // Any other byte ends up here, and number() rejects it unless it is a minus sign or a
        // digit.
        number();
        kind = Kind::number;
    }
    // The slice has no space on either side, since begin is taken after skip_space and nothing
    // past the value is consumed. is_null relies on this when it compares with "null".
    return {s_.substr(begin, pos_ - begin), kind};
  }

  /// An object; each member goes to `_member` when given.
  void object(std::size_t _depth,
              const std::function<void(Member&&)>* _member) {
    expect('{');
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return;
    }
    while (true) {
      skip_space();
      // After a comma the loop comes back here, so a trailing comma as in {"a":1,} fails for want
      // of a key.
      if (peek() != '"') fail("expected a key in double quotes");
      std::string key;
      string(&key);
      skip_space();
      expect(':');
      auto [text, kind] = value(_depth + 1);
      // The member's value has passed the check by now, but the rest of the object has not, so a
      // callback may have run before a later failure throws.
      if (_member != nullptr) (*_member)(Member{std::move(key), text, kind});
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}');
      return;
    }
  }

  /// An array; returns the number of its elements, each of which goes to
  /// `_element` when given.
  std::size_t array(
      std::size_t _depth,
      const std::function<void(std::string_view, Kind)>* _element) {
    expect('[');
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return 0;
    }
    std::size_t n = 0;
    while (true) {
      // In [1,] the value after the comma begins with ']', which number() refuses, so trailing
      // commas fail here too.
      const auto [text, kind] = value(_depth + 1);
      if (_element != nullptr) (*_element)(text, kind);
      ++n;
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect(']');
      return n;
    }
  }

  /// A string; decoded into `_out` when given.
  void string(std::string* _out) {
    expect('"');
    while (true) {
      const auto c = peek();
      if (c == '"') {
        ++pos_;
        return;
      }
      // JSON allows these bytes in a string only as escapes; a raw line break is an error.
      if (c < 0x20) fail("control character inside a string");
      if (c == '\\') {
        ++pos_;
        escape(_out);
        continue;
      }
      if (c < 0x80) {
        if (_out != nullptr) _out->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      const auto begin = pos_;
      // The bytes are copied only after the whole sequence has been accepted, so _out never
      // receives half a character.
      utf8_sequence();
      if (_out != nullptr) _out->append(s_.substr(begin, pos_ - begin));
    }
  }

 private:
  void literal(std::string_view _word) {
    // Near the end of the body substr returns a shorter view, which compares unequal, so a cut-off
    // "tru" fails without reading past the end.
    if (s_.substr(pos_, _word.size()) != _word) fail("unexpected character");
    pos_ += _word.size();
  }

  bool digit() const { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; }

  void digits() {
    if (!digit()) fail("expected a digit");
    while (digit()) ++pos_;
  }

  void number() {
    if (!at_end() && s_[pos_] == '-') ++pos_;
    if (!digit()) fail("unexpected character");
    // A leading zero stands alone. For 012 the number ends after the 0, and the caller then fails
    // on the 1 where it wants a comma or a closing bracket.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (!at_end() && s_[pos_] == '.') {
      ++pos_;
      digits();
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      digits();
    }
  }

  void escape(std::string* _out) {
    try {
      jsonutils::decode_escape(s_, &pos_, _out);
    } catch (const std::invalid_argument& e) {
      fail(e.what());
    }
  }

  /// One multi-byte UTF-8 character (the well-formed sequences of the
  /// Unicode standard's table 3-7).
  void utf8_sequence() {
    const auto c = peek();
    std::size_t n = 0;
    // These bounds apply to the second byte only and are widened again after it. They refuse
    // overlong forms (E0 80 80, as 80 is below A0), surrogates (ED A0 80, as A0 is above 9F) and
    // code points past U+10FFFF (F4 90 80 80).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      fail("invalid UTF-8");
    }
    ++pos_;
    for (std::size_t i = 0; i < n; ++i) {
      if (at_end()) fail("invalid UTF-8");
      const auto d = static_cast<unsigned char>(s_[pos_]);
      if (d < lo || d > hi) fail("invalid UTF-8");
      lo = 0x80;
      hi = 0xBF;
      ++pos_;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

const char* const REFUSED_DF =
    "Forbidden: this endpoint takes the tables themselves, not the name of a "
    "data frame ('df').";
const char* const REFUSED_QUERY =
    "Forbidden: this endpoint takes the tables themselves, not a query "
    "('query').";

/// What a table's own members say about it.
TableText table_of(std::string_view _text, Kind _kind) {
  TableText table;
  table.text_ = _text;
  // Anything but an object keeps its text with no refusal and no_rows_ false.
  if (_kind != Kind::object) return table;
  // The table was checked already; this second pass reads its members.
  Scanner again(_text);
  // Needed because all_empty starts out true: {} has no columns and must not count as a table
  // without rows, whereas {"a":[],"b":[]} does.
  bool any = false;
  bool all_empty = true;
  const std::function<void(Member &&)> member = [&](Member&& _m) {
    any = true;
    if (_m.kind_ != Kind::empty_array) all_empty = false;
    // A list is an ordinary column whatever its name, so {"df":[1,2]} passes while {"df":"x"} is
    // refused. The first refusal found is kept.
    if (_m.kind_ == Kind::array || _m.kind_ == Kind::empty_array) return;
    if (!table.refused_ && equal_fold(_m.key_, "df")) {
      table.refused_ = REFUSED_DF;
    } else if (!table.refused_ && equal_fold(_m.key_, "query")) {
      table.refused_ = REFUSED_QUERY;
    }
  };
  again.object(1, &member);
  table.no_rows_ = any && all_empty;
  return table;
}

/// The member of that name: an exact match, else one that differs only
/// in letter case; the last of either kind.
const Member* pick(const std::vector<Member>& _members,
                   std::string_view _name) {
  // Later matches overwrite earlier ones, but an exact match wins even over a folded one that
  // follows it. The pointer returned leads into _members, which must stay unchanged while it is
  // used.
  const Member* exact = nullptr;
  const Member* folded = nullptr;
  for (const auto& m : _members) {
    if (m.key_ == _name) {
      exact = &m;
    } else if (equal_fold(m.key_, _name)) {
      folded = &m;
    }
  }
  return exact != nullptr ? exact : folded;
}

bool is_null(const Member& _m) {
  return _m.kind_ == Kind::literal && _m.text_ == "null";
}

}  // namespace

// The slices in the result point into _body, so the caller must keep that buffer alive as long as
// it reads them.
RequestText scan_request(std::string_view _body) {
  Scanner scanner(_body);
  scanner.skip_space();
  if (scanner.at_end()) scanner.fail("the body is empty");
  if (scanner.peek() != '{') scanner.fail("expected a JSON object");
  // Only the members of the top level are kept, as slices: a few of them.
  std::vector<Member> members;
  const std::function<void(Member &&)> keep = [&](Member&& _m) {
    members.push_back(std::move(_m));
  };
  // The whole body is checked before any member is looked up, so the shape errors below arise only
  // for well-formed JSON.
  scanner.object(0, &keep);
  scanner.skip_space();
  if (!scanner.at_end()) scanner.fail("unexpected text after the object");

  RequestText out;
  if (const auto* p = pick(members, "population");
      p != nullptr && !is_null(*p)) {
    out.population_ = table_of(p->text_, p->kind_);
  }
  if (const auto* p = pick(members, "peripheral");
      p != nullptr && !is_null(*p)) {
    if (p->kind_ != Kind::array && p->kind_ != Kind::empty_array) {
      throw BodyError("'peripheral' must be a list of tables.");
    }
    Scanner again(p->text_);
    const std::function<void(std::string_view, Kind)> element =
        [&](std::string_view _text, Kind _kind) {
          // A null or other non-object in the list still takes a place, so the tables keep the
          // positions they were sent in.
          out.peripheral_.push_back(table_of(_text, _kind));
        };
    again.array(1, &element);
  }
  if (const auto* p = pick(members, "timeFormats");
      p != nullptr && !is_null(*p)) {
    if (p->kind_ != Kind::array && p->kind_ != Kind::empty_array) {
      throw BodyError("'timeFormats' must be a list of texts.");
    }
    // The defaults go only once a list was given: an empty list leaves no formats, while a missing
    // or null member keeps the defaults.
    out.time_formats_.clear();
    Scanner again(p->text_);
    const std::function<void(std::string_view, Kind)> element =
        [&](std::string_view _text, Kind _kind) {
          if (_kind != Kind::string) {
            throw BodyError("'timeFormats' must be a list of texts.");
          }
          // The slice still has its quotes and escapes; a fresh scanner decodes them.
          Scanner one(_text);
          std::string format;
          one.string(&format);
          out.time_formats_.push_back(std::move(format));
        };
    again.array(1, &element);
  }
  return out;
}

}  // namespace monitor::data::httpendpoint
