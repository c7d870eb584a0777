// Numbers and time stamps read from and written as text, without a locale.

#include "util/Parser.hpp"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>
#include <Poco/Timezone.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <system_error>

#include "util/Time.hpp"

namespace util {
namespace {

constexpr bool is_space(char _c) {
  return _c == ' ' || _c == '\t' || _c == '\n' || _c == '\v' || _c == '\f' ||
         _c == '\r';
}

std::string_view trim_view(std::string_view _str) {
  std::size_t begin = 0;
  std::size_t end = _str.size();
  while (begin < end && is_space(_str[begin])) {
    ++begin;
  }
  while (end > begin && is_space(_str[end - 1])) {
    --end;
  }
  return _str.substr(begin, end - begin);
}

/// strtod in the classic locale, whatever the process locale is. Used only
/// for values out of the double range, which std::from_chars refuses.
double strtod_classic(const std::string& _str, char** _end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(_str.c_str(), _end, c_locale);
}

/// Writes _x with printf's %.<prec>f or %.<prec>g, but independently of the
/// locale.
std::string format_chars(double _x, std::chars_format _fmt, int _precision) {
  std::array<char, 400> buf{};
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), _x, _fmt, _precision);
  if (res.ec != std::errc()) {
    return std::string();
  }
  return std::string(buf.data(), res.ptr);
}

void append_padded(std::string* _out, std::int64_t _value, int _width) {
  std::array<char, 32> buf{};
  bool negative = _value < 0;
  std::uint64_t v = negative ? static_cast<std::uint64_t>(-(_value + 1)) + 1
                             : static_cast<std::uint64_t>(_value);
  int pos = static_cast<int>(buf.size());
  do {
    buf[static_cast<std::size_t>(--pos)] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (static_cast<int>(buf.size()) - pos < _width) {
    buf[static_cast<std::size_t>(--pos)] = '0';
  }
  if (negative) {
    _out->push_back('-');
  }
  _out->append(buf.data() + pos, buf.size() - static_cast<std::size_t>(pos));
}

/// Reads exactly _width digits at _pos.
bool read_digits(std::string_view _str, std::size_t* _pos, std::size_t _width,
                 int* _value) {
  if (*_pos + _width > _str.size()) {
    return false;
  }
  int value = 0;
  for (std::size_t i = 0; i < _width; ++i) {
    const char c = _str[*_pos + i];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  *_pos += _width;
  *_value = value;
  return true;
}

/// Reads one or more digits at _pos as a fraction of a second, rounded to
/// the nearest microsecond (half up; 1000000 carries into the second).
bool read_fraction(std::string_view _str, std::size_t* _pos,
                   std::int64_t* _micros) {
  std::size_t end = *_pos;
  while (end < _str.size() && _str[end] >= '0' && _str[end] <= '9') {
    ++end;
  }
  if (end == *_pos) {
    return false;
  }
  std::int64_t micros = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto at = *_pos + i;
    micros = micros * 10 + (at < end ? _str[at] - '0' : 0);
  }
  if (*_pos + 6 < end && _str[*_pos + 6] >= '5') {
    ++micros;
  }
  *_pos = end;
  *_micros = micros;
  return true;
}

/// The result of matching a text against a format made only of literal
/// characters, the zero-padded fields %Y, %m, %d, %H, %M and %S, and %f
/// (one or more digits of a fraction of a second). Such a text matches
/// exactly when it is written as the formatter writes a valid date and time
/// (with the fraction's digits as they are), which is what the general path
/// tests, only faster; %f has no general path.
enum class SimpleMatch { not_simple, no_match, match };

SimpleMatch match_simple_format(const std::string& _fmt, std::string_view _str,
                                double* _result) {
  int year = -1, month = -1, day = -1, hour = 0, minute = 0, second = 0;
  std::int64_t micros = 0;
  unsigned seen = 0;

  std::size_t pos = 0;
  bool matches = true;

  for (std::size_t i = 0; i < _fmt.size(); ++i) {
    const char f = _fmt[i];

    if (f != '%') {
      if (matches && (pos >= _str.size() || _str[pos] != f)) {
        matches = false;
      }
      ++pos;
      continue;
    }

    if (++i >= _fmt.size()) {
      return SimpleMatch::not_simple;
    }

    const char spec = _fmt[i];

    if (spec == '%') {
      if (matches && (pos >= _str.size() || _str[pos] != '%')) {
        matches = false;
      }
      ++pos;
      continue;
    }

    if (spec == 'f') {
      if ((seen & 64) != 0) {
        return SimpleMatch::not_simple;
      }
      seen |= 64;
      // Its width is that of the digits found: after a mismatch the rest
      // of the format is only checked for being simple.
      if (matches && !read_fraction(_str, &pos, &micros)) {
        matches = false;
      }
      continue;
    }

    int* target = nullptr;
    std::size_t width = 2;
    unsigned bit = 0;

    switch (spec) {
      case 'Y':
        target = &year;
        width = 4;
        bit = 1;
        break;
      case 'm':
        target = &month;
        bit = 2;
        break;
      case 'd':
        target = &day;
        bit = 4;
        break;
      case 'H':
        target = &hour;
        bit = 8;
        break;
      case 'M':
        target = &minute;
        bit = 16;
        break;
      case 'S':
        target = &second;
        bit = 32;
        break;
      default:
        return SimpleMatch::not_simple;
    }

    if ((seen & bit) != 0) {
      return SimpleMatch::not_simple;
    }
    seen |= bit;

    if (matches && !read_digits(_str, &pos, width, target)) {
      matches = false;
    }

    if (!matches) {
      pos += width;
    }
  }

  if ((seen & 7) != 7) {
    return SimpleMatch::not_simple;
  }

  if (!matches || pos != _str.size()) {
    return SimpleMatch::no_match;
  }

  constexpr int days_in_month[] = {31, 28, 31, 30, 31, 30,
                                   31, 31, 30, 31, 30, 31};

  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
      second > 60) {
    return SimpleMatch::no_match;
  }

  const int max_day = days_in_month[month - 1] +
                      (month == 2 && util::Time::is_leap_year(year) ? 1 : 0);

  if (day > max_day) {
    return SimpleMatch::no_match;
  }

  const auto days = util::Time::days_from_civil(
      year, static_cast<unsigned>(month), static_cast<unsigned>(day));

  const auto seconds = static_cast<std::int64_t>(days) * 86400 + hour * 3600 +
                       minute * 60 + second;
  // As the general path gives %F: microseconds since 1970 over 1e6.
  *_result = (seen & 64) != 0
                 ? static_cast<double>(seconds * 1000000 + micros) / 1e6
                 : static_cast<double>(seconds);

  return SimpleMatch::match;
}

}  // namespace

std::string Parser::trim(std::string_view _str) {
  return std::string(trim_view(_str));
}

std::string Parser::remove_quotechars(std::string_view _str, char _quotechar) {
  std::string result;
  result.reserve(_str.size());
  for (const char c : _str) {
    if (c != _quotechar) {
      result.push_back(c);
    }
  }
  return result;
}

namespace {

/// Reads "inf" or "infinity" in any case, with an optional sign: the
/// infinities as other programs write them (and as a database exports
/// them), so that a value that was infinite where it came from stays so.
bool is_infinity_word(std::string_view _str, double* _value) {
  bool negative = false;
  if (!_str.empty() && (_str.front() == '-' || _str.front() == '+')) {
    negative = _str.front() == '-';
    _str.remove_prefix(1);
  }
  const auto equal_folded = [&](const std::string_view _word) {
    if (_str.size() != _word.size()) {
      return false;
    }
    for (size_t i = 0; i < _str.size(); ++i) {
      const char c = _str[i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      if (lower != _word[i]) {
        return false;
      }
    }
    return true;
  };
  if (!equal_folded("inf") && !equal_folded("infinity")) {
    return false;
  }
  *_value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
  return true;
}

}  // namespace

bool Parser::is_boolean_word(std::string_view _str, bool* _value) {
  bool value = false;
  if (_str == "true" || _str == "TRUE" || _str == "True") {
    value = true;
  } else if (!(_str == "false" || _str == "FALSE" || _str == "False")) {
    return false;
  }
  if (_value) {
    *_value = value;
  }
  return true;
}

namespace {

/// Reads a plain decimal ("-12.375", "+7", "42"): an optional sign, digits,
/// and optionally a point followed by digits. When its digits fit in 53
/// bits and at most 22 follow the point, the integer of its digits and the
/// power of ten are exact doubles, and their quotient is the correctly
/// rounded value, the one std::from_chars gives. Returns false (touching
/// nothing) for any other text, which the general reading takes.
bool plain_decimal(std::string_view _str, double* _value) {
  constexpr double powers_of_ten[] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

  const char* p = _str.data();
  const char* const end = p + _str.size();

  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }

  std::uint64_t mantissa = 0;
  int digits = 0;
  const auto read_digits = [&]() {
    const char* const begin = p;
    while (p != end && *p >= '0' && *p <= '9') {
      if (++digits > 19) {
        return false;
      }
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
    return p != begin;
  };

  if (!read_digits()) {
    return false;
  }
  int fraction = 0;
  if (p != end && *p == '.') {
    ++p;
    const int before = digits;
    if (!read_digits()) {
      return false;
    }
    fraction = digits - before;
  }
  if (p != end || mantissa > (std::uint64_t(1) << 53) || fraction > 22) {
    return false;
  }

  const double value = static_cast<double>(mantissa) / powers_of_ten[fraction];
  *_value = negative ? -value : value;
  return true;
}

}  // namespace

std::pair<double, bool> Parser::to_double(std::string_view _str) {
  const auto str = trim_view(_str);

  if (str.empty()) {
    return {0.0, false};
  }

  if (double plain = 0.0; plain_decimal(str, &plain)) {
    return {plain, true};
  }

  for (const char c : str) {
    const bool allowed =
        (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '-' || c == '+';
    if (!allowed) {
      bool value = false;
      if (is_boolean_word(str, &value)) {
        return {value ? 1.0 : 0.0, true};
      }
      if (double infinity = 0.0; is_infinity_word(str, &infinity)) {
        return {infinity, true};
      }
      return {0.0, false};
    }
  }

  // std::from_chars accepts no leading plus sign.
  auto begin = str.data();
  const auto end = str.data() + str.size();
  if (*begin == '+') {
    ++begin;
    if (begin == end || *begin == '-' || *begin == '+') {
      return {0.0, false};
    }
  }

  double value = 0.0;
  const auto res =
      std::from_chars(begin, end, value, std::chars_format::general);

  if (res.ec == std::errc::result_out_of_range) {
    // Too large gives an infinite value, too small gives zero.
    const std::string copy(begin, end);
    char* stop = nullptr;
    value = strtod_classic(copy, &stop);
    if (stop != copy.c_str() + copy.size()) {
      return {0.0, false};
    }
    return {value, true};
  }

  if (res.ec != std::errc() || res.ptr != end) {
    return {0.0, false};
  }

  return {value, true};
}

std::pair<std::int32_t, bool> Parser::to_int(std::string_view _str) {
  const auto str = trim_view(_str);

  std::int32_t value = 0;
  const auto res = std::from_chars(str.data(), str.data() + str.size(), value);

  if (res.ec == std::errc() && res.ptr == str.data() + str.size()) {
    // Canonical form only: no leading zeros, no negative zero.
    const bool negative = !str.empty() && str[0] == '-';
    const auto digits = negative ? str.substr(1) : str;
    const bool canonical = !digits.empty() &&
                           (digits.size() == 1 || digits[0] != '0') &&
                           !(negative && value == 0);
    if (canonical) {
      return {value, true};
    }
  }

  bool b = false;
  if (is_boolean_word(str, &b)) {
    return {b ? 1 : 0, true};
  }

  return {0, false};
}

std::pair<double, bool> Parser::to_time_stamp(
    std::string_view _str, const std::vector<std::string>& _time_formats) {
  const auto view = trim_view(_str);

  if (view.empty()) {
    return {0.0, false};
  }

  std::string str;

  for (const auto& fmt : _time_formats) {
    double seconds = 0.0;
    const auto simple = match_simple_format(fmt, view, &seconds);
    if (simple == SimpleMatch::match) {
      return {seconds, true};
    }
    if (simple == SimpleMatch::no_match) {
      continue;
    }

    if (str.empty()) {
      str = std::string(view);
    }

    Poco::DateTime date_time;
    int tzd = 0;

    bool parsed = false;
    try {
      parsed = Poco::DateTimeParser::tryParse(fmt, str, date_time, tzd);
    } catch (...) {
      parsed = false;
    }

    if (!parsed) {
      continue;
    }

    std::string formatted;
    formatted.reserve(64);
    Poco::DateTimeFormatter::append(formatted, date_time, fmt,
                                    Poco::DateTimeFormatter::UTC);

    if (formatted == str) {
      const auto micros = date_time.timestamp().epochMicroseconds();
      return {static_cast<double>(micros) / 1e6, true};
    }
  }

  return {0.0, false};
}

std::string Parser::format_fixed_without_zeros(double _x,
                                               std::size_t _decimals) {
  const auto precision =
      static_cast<int>(std::min<std::size_t>(_decimals, 300));

  auto str = format_chars(_x, std::chars_format::fixed, precision);

  if (!std::isfinite(_x)) {
    return str;
  }

  while (!str.empty() && str.back() == '0') {
    str.pop_back();
  }

  return str;
}

std::string Parser::to_string(double _x) {
  if (_x == 0.0) {
    return "0";
  }

  const double ax = std::abs(_x);

  if (ax >= 1.0 && std::abs(std::fmod(_x, 1.0)) <= 0.0001) {
    const double truncated = std::trunc(_x);
    if (ax < 9.2e18) {
      return std::to_string(static_cast<std::int64_t>(truncated));
    }
    return format_chars(truncated, std::chars_format::fixed, 0);
  }

  if (ax > 1.0) {
    return format_fixed_without_zeros(_x, 4);
  }

  if (std::isnan(_x)) {
    return std::signbit(_x) ? "-nan" : "nan";
  }

  return format_chars(_x, std::chars_format::general, 4);
}

std::string Parser::to_precise_string(double _x) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), _x);
  if (res.ec != std::errc()) {
    return std::string();
  }
  return std::string(buf.data(), res.ptr);
}

std::string Parser::ts_to_string(const double& _t) {
  if (!std::isfinite(_t)) {
    return "NULL";
  }

  // Beyond what a signed 64-bit count of microseconds holds.
  if (std::abs(_t) >= 9.2e12) {
    return "NULL";
  }

  // Rounded to the nearest microsecond: truncation would turn 0.3 s, stored
  // slightly below, into 299999 microseconds.
  const auto micros = static_cast<std::int64_t>(std::llround(_t * 1e6));

  constexpr std::int64_t micros_per_day = 86400LL * 1000000LL;

  std::int64_t days = micros / micros_per_day;
  std::int64_t rest = micros % micros_per_day;
  if (rest < 0) {
    rest += micros_per_day;
    --days;
  }

  const auto date = util::Time::civil_from_days(days);

  const std::int64_t secs_of_day = rest / 1000000;
  const std::int64_t fraction = rest % 1000000;

  std::string out;
  out.reserve(26);
  append_padded(&out, date.year, 4);
  out.push_back('-');
  append_padded(&out, date.month, 2);
  out.push_back('-');
  append_padded(&out, date.day, 2);

  if (std::fmod(_t, 86400.0) == 0.0) {
    return out;
  }

  out.push_back(' ');
  append_padded(&out, secs_of_day / 3600, 2);
  out.push_back(':');
  append_padded(&out, (secs_of_day / 60) % 60, 2);
  out.push_back(':');
  append_padded(&out, secs_of_day % 60, 2);

  if (std::trunc(_t) == _t) {
    return out;
  }

  out.push_back('.');
  append_padded(&out, fraction, 6);

  return out;
}

}  // namespace util
