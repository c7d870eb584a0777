// The functions that every SQL dialect shares: they read the `$KELTO_` markers
// of generated table and column names and turn them into table names, join
// conditions and time differences, and they rewrite names.

#include "transpilation/SQLGenerator.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <string_view>
#include <tuple>
#include <vector>

#include "debug/Assert.hpp"
#include "schema/Macros.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/SeparatorSplitter.hpp"

namespace transpilation {
namespace {

constexpr const char* kImputationReplacement = "$KELTO_IMPUTATION_REPLACEMENT";
constexpr const char* kSubstringBegin = "$KELTO_BEGIN";
constexpr const char* kSubstringLength = "$KELTO_LENGTH";
constexpr const char* kMarkerStart = "$KELTO_";

/// The text that follows each occurrence of the marker, up to the next
/// marker or the end of the name.
std::vector<std::string> payloads(const std::string& _name,
                                  const std::string& _marker) {
  std::vector<std::string> result;
  size_t pos = _name.find(_marker);
  while (pos != std::string::npos) {
    const auto begin = pos + _marker.size();
    const auto end = std::min(_name.find(kMarkerStart, begin),
                              _name.find(schema::Macros::mapping(), begin));
    result.push_back(_name.substr(
        begin, end == std::string::npos ? std::string::npos : end - begin));
    pos = end == std::string::npos ? end : _name.find(_marker, end);
  }
  return result;
}

/// Whether the whole text, from the position on, is one finite number; the
/// position is moved behind the number.
bool read_number(const std::string& _text, size_t* _pos) {
  double value = 0.0;
  const auto* first = _text.data() + *_pos;
  const auto res = std::from_chars(first, _text.data() + _text.size(), value);
  if (res.ec != std::errc() || !std::isfinite(value)) {
    return false;
  }
  *_pos += static_cast<size_t>(res.ptr - first);
  return true;
}

bool is_number(const std::string& _text) {
  size_t pos = 0;
  return !_text.empty() && read_number(_text, &pos) && pos == _text.size();
}

bool is_count(const std::string& _text) {
  return !_text.empty() &&
         _text.find_first_not_of("0123456789") == std::string::npos;
}

/// A time difference as the shared functions write it: " + N" or
/// ", '+N unit'" (also with the six decimals of older names).
bool is_time_difference(const std::string& _text) {
  constexpr std::string_view numeric = " + ";
  if (_text.compare(0, numeric.size(), numeric) == 0) {
    return is_number(_text.substr(numeric.size()));
  }
  constexpr std::string_view interval = ", '";
  if (_text.compare(0, interval.size(), interval) != 0) {
    return false;
  }
  size_t pos = interval.size();
  if (pos < _text.size() && _text[pos] == '+') {
    ++pos;
  }
  if (!read_number(_text, &pos)) {
    return false;
  }
  const auto unit = _text.substr(pos);
  return unit == " days'" || unit == " hours'" || unit == " minutes'" ||
         unit == " seconds'";
}

/// Values carried inside marked names are written into the SQL as they
/// are, so each must be what its marker promises: no name can smuggle SQL
/// into a script.
void check_payloads_of(const std::string& _name) {
  const auto check = [&_name](const std::string& _marker, const auto& _valid,
                              const std::string& _what) {
    for (const auto& p : payloads(_name, _marker)) {
      if (!_valid(p)) {
        debug::Assert::throw_exception("The column name carries " + _what +
                                       " that is not valid: '" + p + "'.");
      }
    }
  };
  check(kImputationReplacement, is_number, "an imputation value");
  check(kSubstringBegin, is_count, "a substring position");
  check(kSubstringLength, is_count, "a substring length");
  check(schema::Macros::diffstr(), is_time_difference, "a time difference");
}

constexpr const char* kNoJoinKey = "$KELTO_NO_JOIN_KEY";
constexpr const char* kSelfJoinKey = "$KELTO_SELF_JOIN_KEY";
constexpr const char* kPeripheral = "$KELTO_PERIPHERAL";
constexpr const char* kT1OrT2 = "$KELTO_T1_OR_T2";

bool contains(const std::string& _str, const std::string& _what) {
  return _str.find(_what) != std::string::npos;
}

bool is_ascii_alnum(const char _c) {
  return (_c >= 'a' && _c <= 'z') || (_c >= 'A' && _c <= 'Z') ||
         (_c >= '0' && _c <= '9');
}

/// Shortest text that reads back as the same double.
std::string short_form(const double _x) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), _x);
  return std::string(buf.data(), res.ptr);
}

/// Every ASCII letter mapped by the function, except the character directly
/// after a "%" (which names a strftime field, where case matters).
template <class F>
std::string map_letters(const std::string& _str, const F& _f) {
  std::string out = _str;
  bool after_percent = false;
  for (auto& c : out) {
    if (after_percent) {
      after_percent = false;
      continue;
    }
    if (c == '%') {
      after_percent = true;
      continue;
    }
    c = _f(c);
  }
  return out;
}

/// The end (one past the ";\n") of the DROP statement that opens a text, or
/// npos. A table name written with doubled quotes inside is read as one
/// name, so that a quote inside a name does not end the statement early.
size_t find_end_of_drop(const std::string& _sql) {
  const std::string head = "DROP TABLE IF EXISTS \"";
  if (_sql.compare(0, head.size(), head) == 0) {
    size_t i = head.size();
    while (i < _sql.size()) {
      if (_sql[i] != '"') {
        ++i;
        continue;
      }
      if (i + 1 < _sql.size() && _sql[i + 1] == '"') {
        i += 2;
        continue;
      }
      if (_sql.compare(i, 3, "\";\n") == 0) {
        return i + 3;
      }
      break;
    }
  }
  const auto pos = _sql.find("\";\n");
  return pos == std::string::npos ? pos : pos + 3;
}

}  // namespace

std::string SQLGenerator::get_table_name(const std::string& _raw_name) {
  auto name = contains(_raw_name, schema::Macros::delimiter())
                  ? schema::SeparatorSplitter::split(
                        _raw_name, schema::Macros::delimiter())
                        .at(0)
                  : _raw_name;
  name = schema::StringReplacer::replace_all(name, schema::Macros::population(),
                                             "");
  name = schema::StringReplacer::replace_all(name, kPeripheral, "");
  const auto pos = name.find(schema::Macros::staging_table_num());
  if (pos != std::string::npos) {
    name = name.substr(0, pos);
  }
  return name;
}

std::string SQLGenerator::handle_many_to_one_joins(
    const std::string& _table_name, const std::string& _t1_or_t2,
    const SQLDialectGenerator* _sql_dialect_generator) {
  if (!contains(_table_name, schema::Macros::delimiter())) {
    return "";
  }
  const auto pieces = schema::SeparatorSplitter::split(
      _table_name, schema::Macros::delimiter());
  std::string sql;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto [name, alias, join_key, other_join_key, time_stamp,
                other_time_stamp, upper_time_stamp, joined_to_name,
                joined_to_alias, one_to_one] =
        schema::Macros::parse_table_name(pieces[i]);
    std::ignore = joined_to_name;
    std::ignore = one_to_one;
    sql += "LEFT JOIN " + _sql_dialect_generator->schema() +
           _sql_dialect_generator->quote_identifier(name) + " " + alias + "\n";
    sql += handle_multiple_join_keys(join_key, other_join_key, joined_to_alias,
                                     alias, true, _sql_dialect_generator);
    if (!time_stamp.empty() && !other_time_stamp.empty()) {
      sql += "AND " + _sql_dialect_generator->make_time_stamps(
                          time_stamp, other_time_stamp, upper_time_stamp,
                          joined_to_alias, alias, _t1_or_t2);
    }
  }
  return schema::StringReplacer::replace_all(sql, kT1OrT2, _t1_or_t2);
}

std::string SQLGenerator::handle_multiple_join_keys(
    const std::string& _output_join_keys_name,
    const std::string& _input_join_keys_name, const std::string& _output_alias,
    const std::string& _input_alias, const bool _for_staging,
    const SQLDialectGenerator* _sql_dialect_generator) {
  auto output_join_keys = schema::SeparatorSplitter::split(
      _output_join_keys_name, schema::Macros::multiple_join_keys_sep());
  auto input_join_keys = schema::SeparatorSplitter::split(
      _input_join_keys_name, schema::Macros::multiple_join_keys_sep());

  if (output_join_keys.size() != input_join_keys.size()) {
    debug::Assert::throw_exception(
        "Error while handling multiple join keys: Number of join keys does "
        "not match: " +
        std::to_string(output_join_keys.size()) + " vs. " +
        std::to_string(input_join_keys.size()));
  }

  if (output_join_keys.size() > 1) {
    for (auto* keys : {&output_join_keys, &input_join_keys}) {
      keys->front() = schema::StringReplacer::replace_all(
          keys->front(), schema::Macros::multiple_join_keys_begin(), "");
      keys->back() = schema::StringReplacer::replace_all(
          keys->back(), schema::Macros::multiple_join_keys_end(), "");
    }
  }

  const auto& gen = *_sql_dialect_generator;
  std::string sql = "ON ";
  for (size_t i = 0; i < output_join_keys.size(); ++i) {
    if (_for_staging) {
      sql += gen.make_staging_table_column(output_join_keys[i], _output_alias) +
             " = " +
             gen.make_staging_table_column(input_join_keys[i], _input_alias);
    } else {
      sql += _output_alias + "." +
             gen.quote_identifier(
                 gen.make_staging_table_colname(output_join_keys[i])) +
             " = " + _input_alias + "." +
             gen.quote_identifier(
                 gen.make_staging_table_colname(input_join_keys[i]));
    }
    sql += "\n";
    if (i + 1 < output_join_keys.size()) {
      sql += "AND ";
    }
  }
  return sql;
}

bool SQLGenerator::include_column(const std::string& _name) {
  return _name != kNoJoinKey && _name != kSelfJoinKey &&
         !contains(_name, schema::Macros::multiple_join_keys_begin()) &&
         !contains(_name, schema::Macros::mapping());
}

std::string SQLGenerator::make_postprocessing(
    const std::vector<std::string>& _sql) {
  std::string sql;
  for (const auto& statement : _sql) {
    const auto end = find_end_of_drop(statement);
    if (end == std::string::npos) {
      debug::Assert::throw_exception(
          "Could not find end of DROP TABLE IF EXISTS statement.");
    }
    sql.append(statement, 0, end);
  }
  return sql;
}

std::string SQLGenerator::make_staging_table_name(const std::string& _name) {
  const std::string marker = schema::Macros::staging_table_num();
  const auto pos = _name.find(marker);
  if (pos == std::string::npos) {
    return to_upper(get_table_name(_name));
  }
  auto num_end = pos + marker.size();
  while (num_end < _name.size() && _name[num_end] >= '0' &&
         _name[num_end] <= '9') {
    ++num_end;
  }
  const auto number =
      _name.substr(pos + marker.size(), num_end - pos - marker.size());
  const std::string text_field = schema::Macros::text_field();
  const auto tf = _name.find(text_field);
  auto column =
      tf == std::string::npos ? "" : _name.substr(tf + text_field.size());
  // A text of a table joined many-to-one is staged as the column "<alias>__
  // <column>" (see make_staging_table_colname), and so its words are named.
  if (contains(column, schema::Macros::column())) {
    column = schema::Macros::get_param(column, schema::Macros::alias()) + "__" +
             schema::Macros::get_param(column, schema::Macros::column());
  }
  const auto suffix = column.empty() ? "" : "__" + column;
  return to_upper(get_table_name(_name)) + "__STAGING_TABLE_" + number +
         to_upper(suffix);
}

std::string SQLGenerator::make_subfeature_identifier(
    const std::string& _feature_prefix, const size_t _peripheral_used) {
  return _feature_prefix + std::to_string(_peripheral_used + 1);
}

std::string SQLGenerator::make_subfeature_join_identifier(
    const std::string& _feature_prefix, const size_t _offset,
    const std::string& _alias) {
  if (_alias == "t2") {
    return make_subfeature_identifier(_feature_prefix, _offset);
  }
  return _feature_prefix.size() <= 1
             ? std::string()
             : _feature_prefix.substr(0, _feature_prefix.size() - 1);
}

std::string SQLGenerator::make_time_stamp_diff(const double _diff,
                                               const bool _is_rowid) {
  if (!std::isfinite(_diff)) {
    debug::Assert::throw_exception(
        "A time difference must be a finite number of seconds.");
  }
  // -0.0 is written as 0, never as "+-0".
  const double diff = _diff == 0.0 ? 0.0 : _diff;
  const std::string marker = schema::Macros::diffstr();
  if (_is_rowid) {
    return marker + " + " + short_form(diff);
  }
  const auto abs_diff = std::abs(diff);
  const std::string sign = diff >= 0.0 ? "+" : "";
  if (abs_diff >= 86400.0) {
    return marker + ", '" + sign + short_form(diff / 86400.0) + " days'";
  }
  if (abs_diff >= 3600.0) {
    return marker + ", '" + sign + short_form(diff / 3600.0) + " hours'";
  }
  if (abs_diff >= 60.0) {
    return marker + ", '" + sign + short_form(diff / 60.0) + " minutes'";
  }
  return marker + ", '" + sign + short_form(diff) + " seconds'";
}

std::optional<double> SQLGenerator::window_memory(const std::string& _lower,
                                                  const std::string& _upper) {
  const std::string marker = schema::Macros::generated_ts();
  const auto shifted = schema::Macros::remove_time_diff(_upper);
  if (shifted == _upper || shifted.rfind(marker, 0) != 0 ||
      contains(_upper, "rowid")) {
    return std::nullopt;
  }
  // A shift's text is in the largest unit it reaches: 86,460 s are
  // "1.0006944444444446 days", read back as 86460.00000000001. A shift
  // within rounding of whole seconds is those seconds.
  const auto whole = [](const double _x) {
    const double r = std::round(_x);
    return std::abs(_x - r) <= 1e-12 * std::max(1.0, std::abs(r)) ? r : _x;
  };
  double memory = 0.0;
  if (shifted.substr(marker.size()) == _lower) {
    memory = parse_time_stamp_diff(_upper.substr(shifted.size()));
  } else {
    // A horizon shifts both ends from one time stamp: the lower by the
    // horizon, the upper by the horizon and the memory. In whole seconds
    // the memory is their difference exactly.
    const auto lower_shifted = schema::Macros::remove_time_diff(_lower);
    if (lower_shifted == _lower || lower_shifted != shifted) {
      return std::nullopt;
    }
    const double horizon =
        whole(parse_time_stamp_diff(_lower.substr(lower_shifted.size())));
    const double end =
        whole(parse_time_stamp_diff(_upper.substr(shifted.size())));
    if (horizon != std::floor(horizon) || end != std::floor(end) ||
        std::abs(horizon) > 9.0e15 || std::abs(end) > 9.0e15) {
      return std::nullopt;
    }
    memory = end - horizon;
  }
  if (!(memory > 0.0) || !std::isfinite(memory)) {
    return std::nullopt;
  }
  return memory;
}

bool SQLGenerator::is_window_start(
    const std::string& _ts, const std::vector<std::string>& _time_stamps) {
  return std::any_of(
      _time_stamps.begin(), _time_stamps.end(), [&](const std::string& _upper) {
        return _upper != _ts && window_memory(_ts, _upper).has_value();
      });
}

bool SQLGenerator::is_memory_bound(
    const std::string& _ts, const std::vector<std::string>& _time_stamps) {
  // A time stamp moved by a horizon is a shift of the time stamp as well,
  // but the windows start at it.
  return !is_window_start(_ts, _time_stamps) &&
         std::any_of(_time_stamps.begin(), _time_stamps.end(),
                     [&](const std::string& _lower) {
                       return _lower != _ts &&
                              window_memory(_lower, _ts).has_value();
                     });
}

double SQLGenerator::parse_time_stamp_diff(const std::string& _diff) {
  const auto pos = _diff.find_first_of("0123456789-");
  if (pos == std::string::npos) {
    throw std::out_of_range("The time difference '" + _diff +
                            "' holds no number.");
  }
  double value = 0.0;
  const auto res =
      std::from_chars(_diff.data() + pos, _diff.data() + _diff.size(), value);
  if (res.ec == std::errc::invalid_argument) {
    throw std::invalid_argument("The time difference '" + _diff +
                                "' holds no number.");
  }
  if (res.ec == std::errc::result_out_of_range) {
    throw std::out_of_range("The number in the time difference '" + _diff +
                            "' is out of range.");
  }
  if (contains(_diff, "days'")) {
    return value * 86400.0;
  }
  if (contains(_diff, "hours'")) {
    return value * 3600.0;
  }
  if (contains(_diff, "minutes'")) {
    return value * 60.0;
  }
  return value;
}

std::string SQLGenerator::replace_non_alphanumeric(std::string _old) {
  // Bytes of multi-byte UTF-8 letters are kept: quoted names may hold
  // them, and replacing them made names of equal length in other scripts
  // (two CJK names, say) the same staged name.
  for (auto& c : _old) {
    if (!is_ascii_alnum(c) && static_cast<unsigned char>(c) < 0x80) {
      c = '_';
    }
  }
  const auto first = _old.find_first_not_of('_');
  const auto last = _old.find_last_not_of('_');
  if (first != std::string::npos && first != last) {
    _old = _old.substr(first, last - first + 1);
  }
  while (contains(_old, "___")) {
    _old = schema::StringReplacer::replace_all(_old, "___", "__");
  }
  return _old;
}

std::string SQLGenerator::to_lower(const std::string& _str) {
  return map_letters(_str, [](const char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
}

std::string SQLGenerator::to_upper(const std::string& _str) {
  return map_letters(_str, [](const char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
}

void SQLGenerator::check_marked_values(const std::string& _name) {
  check_payloads_of(_name);
}

}  // namespace transpilation
