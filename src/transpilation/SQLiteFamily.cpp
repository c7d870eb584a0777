// The texts that the SQLite3 and the human-readable dialect share.

#include "transpilation/SQLiteFamily.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <tuple>
#include <string_view>
#include <system_error>
#include <utility>

#include "debug/Assert.hpp"
#include "schema/Macros.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace transpilation {
namespace {

constexpr const char* kPrefix = "$KELTO_PREFIX";
constexpr const char* kPostfix = "$KELTO_POSTFIX";
constexpr const char* kNoJoinKey = "$KELTO_NO_JOIN_KEY";
constexpr const char* kSelfJoinKey = "$KELTO_SELF_JOIN_KEY";
constexpr const char* kT1OrT2 = "$KELTO_T1_OR_T2";

/// The texts the engine reads as a missing value.
constexpr const char* kNullWords =
    "( '', 'nan', 'NaN', 'NA', 'NULL', 'none', 'None' )";

enum class Side { open, close, separate };

/// One marker of a column name and what it becomes: an opening text (which
/// leaves an opening working marker behind it) or a closing text (which
/// leaves a closing working marker before it).
struct Rendering {
  std::string_view marker_;
  Side side_;
  std::string_view sqlite_;
  std::string_view readable_;
  /// Whether a staged column's name takes the readable text: SQLite
  /// compares names without regard to case, and the formats of strftime()
  /// differ only in case ("%M" is the minute, "%m" the month).
  bool readable_name_ = false;
};

/// In the order in which the markers are replaced.
constexpr std::array<Rendering, 24> kRenderings = {{
    {"$KELTO_GENERATED_TS", Side::separate, "", ""},
    {"$KELTO_OPEN_BRACKET", Side::open, "( ", "( "},
    {"$KELTO_CLOSE_BRACKET", Side::close, " )", " )"},
    {"$KELTO_EMAIL_DOMAIN", Side::open, "email_domain( ", "email_domain( "},
    {"$KELTO_EMAIL_END", Side::close, " )", " )"},
    {"$KELTO_IMPUTATION_BEGIN", Side::open, "COALESCE( ", "COALESCE( "},
    {"$KELTO_IMPUTATION_REPLACEMENT", Side::close, ", ", ", "},
    {"$KELTO_IMPUTATION_END", Side::close, " )", " )"},
    {"$KELTO_DUMMY_BEGIN", Side::open, "( CASE WHEN ", "( CASE WHEN "},
    {"$KELTO_DUMMY_END", Side::close, " IS NULL THEN 1 ELSE 0 END )",
     " IS NULL THEN 1 ELSE 0 END )"},
    {"$KELTO_DIFFSTR", Side::close, "", ""},
    {"$KELTO_SUBSTRING", Side::open, "substr( ", "substr( "},
    {"$KELTO_BEGIN", Side::close, ", ", ", "},
    {"$KELTO_LENGTH", Side::close, ", ", ", "},
    {"$KELTO_HOUR_BEGIN", Side::open, "strftime('%H', ", "hour( ", true},
    {"$KELTO_HOUR_END", Side::close, " )", " )"},
    {"$KELTO_MINUTE_BEGIN", Side::open, "strftime('%M', ", "minute( ", true},
    {"$KELTO_MINUTE_END", Side::close, " )", " )"},
    {"$KELTO_MONTH_BEGIN", Side::open, "strftime('%m', ", "month( ", true},
    {"$KELTO_MONTH_END", Side::close, " )", " )"},
    {"$KELTO_WEEKDAY_BEGIN", Side::open, "strftime('%w', ", "weekday( ", true},
    {"$KELTO_WEEKDAY_END", Side::close, " )", " )"},
    {"$KELTO_YEAR_BEGIN", Side::open, "strftime('%Y', ", "year( ", true},
    {"$KELTO_YEAR_END", Side::close, " )", " )"},
}};

bool contains(const std::string& _str, const std::string& _what) {
  return _str.find(_what) != std::string::npos;
}

/// Whether a time stamp's modifier (", '+7 days'", or none) shifts it by
/// whole seconds, so that it adds no fraction of a second.
bool shifts_whole_seconds(const std::string& _postfix) {
  if (_postfix.empty()) {
    return true;
  }
  if (_postfix.rfind(", '", 0) != 0 ||
      _postfix.find('\'', 3) + 1 != _postfix.size()) {
    return false;
  }
  try {
    const double s = SQLGenerator::parse_time_stamp_diff(_postfix);
    return std::isfinite(s) && std::floor(s) == s;
  } catch (const std::exception&) {
    return false;
  }
}

bool is_plain_identifier(const std::string& _text) {
  return !_text.empty() &&
         _text.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyz"
             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

/// A name as SQLite compares it: every ASCII letter folded, a letter after
/// "%" too (SQLGenerator::to_upper keeps that one, for strftime()).
std::string fold_name(std::string _name) {
  for (auto& c : _name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return _name;
}

/// Whether two columns share a name (SQLite compares names without regard
/// to ASCII case); CREATE TABLE ... AS renames the second, a column list
/// would fail.
template <class Columns>
bool has_duplicates(const Columns& _columns) {
  std::set<std::string> seen;
  for (const auto& column : _columns) {
    if (!seen.insert(fold_name(column.name_)).second) {
      return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Column names

std::tuple<std::string, std::string, std::string>
SQLiteFamily::demangle_colname(const std::string& _raw_name) const {
  return demangle(_raw_name, false);
}

std::tuple<std::string, std::string, std::string> SQLiteFamily::demangle(
    const std::string& _raw_name, const bool _for_name) const {
  SQLGenerator::check_marked_values(_raw_name);

  const std::string mapping = schema::Macros::mapping();
  const auto mpos = _raw_name.find(mapping);
  auto name = mpos == std::string::npos
                  ? _raw_name
                  : make_staging_table_colname(_raw_name.substr(0, mpos)) +
                        _raw_name.substr(mpos);

  name = kPrefix + name + kPostfix;

  for (const auto& r : kRenderings) {
    const bool readable = readable_ || (_for_name && r.readable_name_);
    const std::string text(readable ? r.readable_ : r.sqlite_);
    std::string replacement;
    switch (r.side_) {
      case Side::open:
        replacement = text + kPrefix;
        break;
      case Side::close:
        replacement = kPostfix + text;
        break;
      case Side::separate:
        replacement = text;
        break;
    }
    name = schema::StringReplacer::replace_all(name, std::string(r.marker_),
                                               replacement);
  }

  const std::string prefix_marker = kPrefix;
  const std::string postfix_marker = kPostfix;
  const auto start = name.rfind(prefix_marker) + prefix_marker.size();
  const auto end = name.find(postfix_marker);
  if (end < start) {
    debug::Assert::throw_exception(
        "Error: helpers::Macros in colname do not make sense!");
  }

  const auto prefix =
      schema::StringReplacer::replace_all(name.substr(0, start), kPrefix, "");
  const auto postfix =
      schema::StringReplacer::replace_all(name.substr(end), kPostfix, "");
  auto inner = name.substr(start, end - start);

  if (contains(inner, schema::Macros::column())) {
    inner = schema::Macros::get_param(inner, schema::Macros::column());
  }

  return std::make_tuple(prefix, inner, postfix);
}

std::string SQLiteFamily::make_staging_table_colname(
    const std::string& _raw_name) const {
  const auto [prefix, inner, postfix] = demangle(_raw_name, true);
  std::string alias;
  if (contains(_raw_name, schema::Macros::alias())) {
    const auto value =
        schema::Macros::get_param(_raw_name, schema::Macros::alias());
    if (value != kT1OrT2 && !contains(_raw_name, schema::Macros::mapping())) {
      alias = value;
    }
  }
  return alias + (alias.empty() ? "" : "__") + prefix +
         SQLGenerator::to_lower(inner) + postfix;
}

std::string SQLiteFamily::make_staging_table_column(
    const std::string& _raw_name, const std::string& _alias) const {
  if (contains(_raw_name, kNoJoinKey) || contains(_raw_name, kSelfJoinKey)) {
    return "1";
  }
  const auto [prefix, inner, postfix] = demangle_colname(_raw_name);
  auto table = _alias;
  if (contains(_raw_name, schema::Macros::alias()) && !_alias.empty()) {
    const auto value =
        schema::Macros::get_param(_raw_name, schema::Macros::alias());
    if (value != kT1OrT2) {
      table = value;
    }
  }
  // The row id is written bare, as SQLite knows it; a name that merely
  // contains "rowid" beside other characters than letters, digits and "_"
  // is quoted like every other name, so that it cannot break the SQL.
  const bool bare_rowid =
      contains(_raw_name, "rowid") && is_plain_identifier(inner);
  const bool quoted = !table.empty() && !bare_rowid;
  return prefix + table + (table.empty() ? "" : ".") +
         (quoted ? quote(inner) : inner) + postfix;
}

// ---------------------------------------------------------------------------
// Staging tables

std::vector<std::string> SQLiteFamily::make_staging_tables(
    const bool _population_needs_targets,
    const std::vector<bool>& _peripheral_needs_targets,
    const schema::Schema& _population_schema,
    const std::vector<schema::Schema>& _peripheral_schema,
    const std::vector<std::optional<StagingWindow>>& _windows) const {
  std::vector<std::string> result = {
      make_staging_table(_population_needs_targets, _population_schema)};
  for (size_t i = 0; i < _peripheral_schema.size(); ++i) {
    const auto* window =
        i < _windows.size() && _windows[i] ? &*_windows[i] : nullptr;
    result.push_back(make_staging_table(_peripheral_needs_targets.at(i),
                                        _peripheral_schema[i], window,
                                        &_population_schema));
  }
  return result;
}

std::string SQLiteFamily::make_staging_table(
    const bool _include_targets, const schema::Schema& _schema,
    const StagingWindow* _window,
    const schema::Schema* _population_schema) const {
  const auto staging = SQLGenerator::make_staging_table_name(_schema.name_);
  const auto name = SQLGenerator::to_upper(staging);
  const auto source = SQLGenerator::get_table_name(_schema.name_);
  // SQLite compares names without regard to ASCII case: a staging table
  // named like its source would drop the source table itself.
  if (name == SQLGenerator::to_upper(source)) {
    debug::Assert::throw_exception("The staging table of '" + source +
                                   "' would replace the table itself: a "
                                   "staging table needs its number.");
  }
  const auto columns = staged_columns(_include_targets, _schema);
  const auto ends = readable_ || has_duplicates(columns)
                        ? std::map<std::string, std::string>()
                        : memory_ends(_schema);

  std::string sql = "DROP TABLE IF EXISTS " + quote(name) + ";\n\n";
  if (ends.empty()) {
    sql += "CREATE TABLE " + quote(name) + " AS\nSELECT ";
  } else {
    // The end of a memory is the time stamp it is measured from plus the
    // memory: a generated column computes it when a statement reads it (no
    // window does), where the copy converted the source's time stamp a
    // second time for every row (a quarter of the copy's time). The other
    // columns keep the types that CREATE TABLE ... AS would give them.
    sql += "CREATE TABLE " + quote(name) + " ( ";
    std::string names;
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto& column = columns[i];
      const auto end = ends.find(column.name_);
      sql += (i == 0 ? "" : ", ") + quote(column.name_) +
             (end != ends.end()      ? " AS ( " + end->second + " )"
              : column.type_.empty() ? std::string()
                                     : " " + column.type_);
      if (end == ends.end()) {
        names += (names.empty() ? "" : ", ") + quote(column.name_);
      }
    }
    sql += " );\n\nINSERT INTO " + quote(name) + " ( " + names + " )\nSELECT ";
  }
  bool first = true;
  for (const auto& column : columns) {
    if (!ends.contains(column.name_)) {
      sql += (first ? "" : ",\n       ") + column.expression_ + " AS " +
             quote(column.name_);
      first = false;
    }
  }
  // SQLite scans the source (the left side of every join) in the order of
  // its rows, so the staging table's row ids keep the order in which the
  // engine reads them (the order of "FEATURES"; FIRST and LAST break ties
  // by it). An index that holds every column read here would be scanned in
  // its own order instead, since it is narrower than the table: NOT INDEXED
  // keeps the table's. (No ORDER BY t1.rowid: a view as the source has no
  // row id; NOT INDEXED leaves a view as it is.)
  sql += "\nFROM " + quote(SQLGenerator::get_table_name(_schema.name_)) +
         " t1" + (readable_ ? "" : " NOT INDEXED") + "\n";
  sql += SQLGenerator::handle_many_to_one_joins(_schema.name_, "t1", &dialect_);
  // A row that no population row's window reaches takes part in no
  // feature: where every feature reads the table through one window, only
  // the reached rows are staged (in the source's order), which spares
  // their copy and their share of the index. One hash lookup a row.
  const auto reached =
      _window && _population_schema
          ? window_condition(columns, *_window, *_population_schema)
          : std::string();
  if (!reached.empty()) {
    sql += "WHERE " + reached + "\n";
  }
  sql += ";\n\n";
  sql += create_indices(staging, _schema);
  sql += "\n";
  return sql;
}

std::string SQLiteFamily::stage_time_stamp(const std::string& _name) const {
  const auto column = make_staging_table_column(_name, "t1");
  if (readable_) {
    // A shifted time stamp (a memory, a lag) carries its shift as SQLite's
    // modifier (", '+1 days'") after the column: the readable form adds it
    // as an interval to the time stamp instead.
    if (contains(_name, schema::Macros::diffstr()) &&
        !contains(_name, "rowid")) {
      const auto postfix = std::get<2>(demangle_colname(_name));
      const auto shift = postfix.find(", '");
      if (shift != std::string::npos &&
          column.size() >= postfix.size() - shift) {
        const auto end = postfix.find('\'', shift + 3);
        const auto tail =
            end == std::string::npos ? std::string() : postfix.substr(end + 1);
        const auto base = column.substr(0, column.size() - postfix.size()) +
                          postfix.substr(0, shift) + tail;
        std::array<char, 64> buf{};
        const auto res = std::to_chars(
            buf.data(), buf.data() + buf.size(),
            SQLGenerator::parse_time_stamp_diff(postfix.substr(shift)));
        return "CAST( " + base + " AS TIMESTAMP ) + INTERVAL '" +
               std::string(buf.data(), res.ptr) + " seconds'";
      }
    }
    return "CAST( " + column + " AS TIMESTAMP )";
  }
  if (contains(_name, "rowid")) {
    return "CAST( " + column + " AS REAL )";
  }
  // Seconds since 1970 to the millisecond: unixepoch() gives the whole
  // seconds and strftime() the fraction. (Julian days in a double lose
  // about 2e-5 s.) A lag's modifier is part of the column expression, so
  // each call applies it.
  const auto [prefix, inner, postfix] = demangle_colname(_name);
  auto text = "CAST( unixepoch( " + column + " ) + ( CAST( strftime( '%f', " +
              column + " ) AS REAL ) - CAST( strftime( '%S', " + column +
              " ) AS INTEGER ) ) AS REAL )";
  // A text without a decimal point has no fraction of a second, nor has it
  // after a shift by whole seconds: unixepoch() alone is exact, at a third
  // of the cost.
  if (prefix.empty() && column.size() >= postfix.size() &&
      shifts_whole_seconds(postfix)) {
    const auto bare = column.substr(0, column.size() - postfix.size());
    text = "CASE WHEN instr( " + bare + ", '.' ) = 0 THEN CAST( unixepoch( " +
           column + " ) AS REAL ) ELSE " + text + " END";
  }
  // unixepoch() reads a number as a Julian day; the engine reads it as
  // seconds since 1970, and so does the script. A lag's modifier after the
  // column shifts the number by what it adds to that moment.
  if (!prefix.empty() || column.size() < postfix.size()) {
    return text;
  }
  const auto bare = column.substr(0, column.size() - postfix.size());
  auto number = "CAST( " + bare + " AS REAL )";
  if (!postfix.empty()) {
    number += " + ( unixepoch( " + bare + ", 'unixepoch'" + postfix +
              " ) - unixepoch( " + bare + ", 'unixepoch' ) )";
  }
  return "CASE WHEN typeof( " + bare + " ) IN ( 'integer', 'real' ) THEN " +
         number + " ELSE " + text + " END";
}

std::map<std::string, std::string> SQLiteFamily::memory_ends(
    const schema::Schema& _schema) const {
  std::vector<std::string> stamps;
  for (const auto& ts : _schema.time_stamps_) {
    if (SQLGenerator::include_column(ts) && !contains(ts, "rowid")) {
      stamps.push_back(ts);
    }
  }
  std::map<std::string, std::string> ends;
  for (const auto& upper : stamps) {
    // A window's start (a time stamp moved by a horizon) is copied: the
    // windows compare it and its index holds it.
    if (SQLGenerator::is_window_start(upper, stamps)) {
      continue;
    }
    for (const auto& lower : stamps) {
      const auto memory = lower == upper
                              ? std::nullopt
                              : SQLGenerator::window_memory(lower, upper);
      if (!memory) {
        continue;
      }
      std::array<char, 64> buf{};
      const auto res =
          std::to_chars(buf.data(), buf.data() + buf.size(), *memory);
      ends[SQLGenerator::to_lower(make_staging_table_colname(upper))] =
          quote(SQLGenerator::to_lower(make_staging_table_colname(lower))) +
          " + " + std::string(buf.data(), res.ptr);
      break;
    }
  }
  return ends;
}

std::vector<std::string> SQLiteFamily::make_staging_columns(
    const bool _include_targets, const schema::Schema& _schema) const {
  std::vector<std::string> columns;
  for (const auto& column : staged_columns(_include_targets, _schema)) {
    columns.push_back(column.expression_ + " AS " + quote(column.name_));
  }
  return columns;
}

std::vector<SQLiteFamily::StagedColumn> SQLiteFamily::staged_columns(
    const bool _include_targets, const schema::Schema& _schema) const {
  std::vector<StagedColumn> columns;
  const auto add = [this, &columns](const std::vector<std::string>& _names,
                                    const std::string& _type,
                                    const bool _read_null_words = true) {
    for (const auto& name : _names) {
      if (!SQLGenerator::include_column(name)) {
        continue;
      }
      const auto staged =
          SQLGenerator::to_lower(make_staging_table_colname(name));
      // A column staged as "rowid" hides SQLite's own row id from every
      // later statement, which then reads this column in its place: it
      // must keep the row id's number (the text splitter's join key is the
      // row id itself), or rows would be ordered and joined as texts.
      const auto type = staged == "rowid" ? std::string("INTEGER") : _type;
      auto v = make_staging_table_column(name, "t1");
      if (!readable_ && contains(v, "strftime(")) {
        // A seasonal piece of a time stamp: strftime() reads a number as a
        // Julian day, the engine as seconds since 1970.
        const auto [prefix, inner, postfix] = demangle_colname(name);
        if (v.size() >= prefix.size() + postfix.size()) {
          const auto bare = v.substr(prefix.size(),
                                     v.size() - prefix.size() - postfix.size());
          v = "CASE WHEN typeof( " + bare +
              " ) IN ( 'integer', 'real' ) THEN " + prefix +
              "strftime( '%Y-%m-%d %H:%M:%f', " + bare + ", 'unixepoch' )" +
              postfix + " ELSE " + v + " END";
        }
      }
      // A number that a preprocessor's function reads (the imputation's
      // COALESCE, the dummy's test for NULL) is read as the engine reads
      // it before the function sees it: a null word, as a CSV import's
      // empty field, is NULL there, which the imputation replaces and the
      // dummy counts.
      bool words_read = false;
      if (_read_null_words && !readable_ && staged != "rowid" &&
          type != "TEXT" && !contains(v, "strftime(")) {
        const auto [prefix, inner, postfix] = demangle_colname(name);
        if (!prefix.empty() && v.size() >= prefix.size() + postfix.size()) {
          const auto bare = v.substr(prefix.size(),
                                     v.size() - prefix.size() - postfix.size());
          v = prefix + "CASE WHEN typeof( " + bare +
              " ) IN ( 'integer', 'real' ) THEN " + bare + " WHEN CAST( " +
              bare + " AS TEXT ) COLLATE BINARY IN " + kNullWords +
              " THEN NULL ELSE " + bare + " END" + postfix;
          words_read = true;
        }
      }
      auto cast = "CAST( " + v + " AS " + type + " )";
      auto declared = type;
      if (_read_null_words && !readable_ && staged != "rowid" && !words_read) {
        // The engine reads an empty text and its null words as NULL, in a
        // column of text as in one of numbers (where SQLite keeps a text
        // that it cannot read as a number, as a CSV file's empty field,
        // and CAST would make it 0.0); a category keeps them as values.
        // The comparison ignores a column's own collation (NOCASE would
        // match "na").
        const auto text = type == "TEXT" ? cast : "CAST( " + v + " AS TEXT )";
        const auto words = "WHEN " + text + " COLLATE BINARY IN " +
                           std::string(kNullWords) + " THEN NULL ELSE " + cast +
                           " END";
        // A number held as a number is never one of the words: writing it
        // as a text to compare it took most of the time of copying a large
        // table.
        cast = type == "TEXT" ? "CASE " + words
                              : "CASE WHEN typeof( " + v +
                                    " ) IN ( 'integer', 'real' ) THEN " + cast +
                                    " " + words;
        declared.clear();
      }
      columns.push_back({cast, staged, declared});
    }
  };
  if (_include_targets) {
    add(_schema.targets_, "REAL");
  }
  add(_schema.categorical_, "TEXT", false);
  add(_schema.discrete_, "REAL");
  add(_schema.join_keys_, "TEXT", false);
  add(_schema.numerical_, "REAL");
  add(_schema.text_, "TEXT");
  for (const auto& ts : _schema.time_stamps_) {
    if (!SQLGenerator::include_column(ts)) {
      continue;
    }
    // A time stamp is staged as a CAST to REAL, or a CASE over such casts.
    auto staged = stage_time_stamp(ts);
    const bool is_case = staged.starts_with("CASE ");
    columns.push_back({std::move(staged),
                       SQLGenerator::to_lower(make_staging_table_colname(ts)),
                       is_case ? "" : "REAL"});
  }
  return columns;
}

// ---------------------------------------------------------------------------
// Feature statements

std::string SQLiteFamily::aggregation(
    const schema::enums::Aggregation& _agg, const std::string& _colname1,
    const std::optional<std::string>& _colname2) const {
  using schema::enums::Aggregation;

  if (_agg == Aggregation::avg_time_between && !readable_) {
    const auto& o = _colname2.value();
    return "CASE WHEN COUNT( * ) > 1 THEN ( MAX( " + o + " ) - MIN ( " + o +
           " ) ) / ( COUNT( * ) - 1 )  ELSE 0 END";
  }

  std::string arg = _colname1;
  if (_colname2) {
    const bool ordered = readable_ && _agg != Aggregation::trend;
    arg += (ordered ? " ORDER BY " : ", ") + *_colname2;
  }
  // The engine breaks ties in time by the peripheral table's row order,
  // which the staging table's row id keeps.
  if (!readable_ && _colname2 &&
      (_agg == Aggregation::first || _agg == Aggregation::last)) {
    arg += ", t2.rowid";
  }

  switch (_agg) {
    case Aggregation::count_distinct:
      return "COUNT( DISTINCT " + arg + " )";
    case Aggregation::count_minus_count_distinct:
      return "COUNT( " + arg + "  ) - COUNT( DISTINCT " + arg + " )";
    // SQLite's functions and those of the extension (sqliteext/), named as
    // the kind; the trends have no name and are never exported.
    case Aggregation::avg:
    case Aggregation::avg_time_between:
    case Aggregation::count:
    case Aggregation::count_above_mean:
    case Aggregation::count_below_mean:
    case Aggregation::count_distinct_over_count:
    case Aggregation::ewma_1s:
    case Aggregation::ewma_1m:
    case Aggregation::ewma_1h:
    case Aggregation::ewma_1d:
    case Aggregation::ewma_7d:
    case Aggregation::ewma_30d:
    case Aggregation::ewma_90d:
    case Aggregation::ewma_365d:
    case Aggregation::ewma_trend_1s:
    case Aggregation::ewma_trend_1m:
    case Aggregation::ewma_trend_1h:
    case Aggregation::ewma_trend_1d:
    case Aggregation::ewma_trend_7d:
    case Aggregation::ewma_trend_30d:
    case Aggregation::ewma_trend_90d:
    case Aggregation::ewma_trend_365d:
    case Aggregation::first:
    case Aggregation::kurtosis:
    case Aggregation::last:
    case Aggregation::max:
    case Aggregation::median:
    case Aggregation::min:
    case Aggregation::mode:
    case Aggregation::num_max:
    case Aggregation::num_min:
    case Aggregation::q1:
    case Aggregation::q5:
    case Aggregation::q10:
    case Aggregation::q25:
    case Aggregation::q75:
    case Aggregation::q90:
    case Aggregation::q95:
    case Aggregation::q99:
    case Aggregation::skew:
    case Aggregation::stddev:
    case Aggregation::sum:
    case Aggregation::time_since_first_maximum:
    case Aggregation::time_since_first_minimum:
    case Aggregation::time_since_last_maximum:
    case Aggregation::time_since_last_minimum:
    case Aggregation::trend:
    case Aggregation::var:
    case Aggregation::variation_coefficient:
      break;
  }
  const auto name = schema::StringReplacer::replace_all(
      schema::enums::Parser<Aggregation>::to_str(_agg), " ", "_");
  return name + "( " + arg + " )";
}

std::string SQLiteFamily::create_table(const std::string& _feature_prefix,
                                       const std::string& _feature_num) const {
  return "CREATE TABLE " + quote("FEATURE_" + _feature_prefix + _feature_num) +
         " AS\n";
}

std::string SQLiteFamily::drop_table_if_exists(
    const std::string& _table_name) const {
  return "DROP TABLE IF EXISTS " + quote(_table_name) + ";\n\n";
}

std::string SQLiteFamily::make_joins(
    const std::string& _output_name, const std::string& _input_name,
    const std::string& _output_join_keys_name,
    const std::string& _input_join_keys_name) const {
  const auto output = SQLGenerator::make_staging_table_name(_output_name);
  const auto input = SQLGenerator::make_staging_table_name(_input_name);
  std::string sql = "FROM " + quote(output) + " t1\n";
  sql += "INNER JOIN " + quote(input) + " t2\n";
  if (_output_join_keys_name == kNoJoinKey ||
      _output_join_keys_name == kSelfJoinKey) {
    sql += "ON 1 = 1\n";
  } else {
    sql += SQLGenerator::handle_multiple_join_keys(_output_join_keys_name,
                                                   _input_join_keys_name, "t1",
                                                   "t2", false, &dialect_);
  }
  return sql;
}

std::string SQLiteFamily::make_time_stamps(
    const std::string& _time_stamp_name,
    const std::string& _lower_time_stamp_name,
    const std::string& _upper_time_stamp_name, const std::string& _output_alias,
    const std::string& _input_alias, const std::string& _t1_or_t2) const {
  const auto col = [this](const std::string& _name, const std::string& _alias) {
    return _alias + "." + quote(make_staging_table_colname(_name));
  };
  std::string sql = col(_lower_time_stamp_name, _input_alias) +
                    " <= " + col(_time_stamp_name, _output_alias) + "\n";
  // A memory is written as a range on the one staged time stamp, bounded
  // on both sides, which the index over the join key and the time stamp
  // reads as one range.
  if (const auto memory = SQLGenerator::window_memory(_lower_time_stamp_name,
                                                      _upper_time_stamp_name)) {
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), *memory);
    const std::string seconds(buf.data(), res.ptr);
    sql += "AND " + col(_lower_time_stamp_name, _input_alias) + " > " +
           col(_time_stamp_name, _output_alias) + " - " +
           (readable_ ? "INTERVAL '" + seconds + " seconds'" : seconds) + "\n";
    return schema::StringReplacer::replace_all(sql, kT1OrT2, _t1_or_t2);
  }
  if (!_upper_time_stamp_name.empty()) {
    const auto upper = col(_upper_time_stamp_name, _input_alias);
    sql += "AND ( " + upper + " > " + col(_time_stamp_name, _output_alias) +
           " OR " + upper + " IS NULL )\n";
  }
  return schema::StringReplacer::replace_all(sql, kT1OrT2, _t1_or_t2);
}

std::string SQLiteFamily::make_subfeature_joins(
    const std::string& _feature_prefix, const size_t _offset,
    const std::string& _alias, const std::string& _feature_postfix) const {
  const auto ident = SQLGenerator::make_subfeature_join_identifier(
      _feature_prefix, _offset, _alias);
  const std::string letter = _feature_postfix.empty() ? "f" : "p";
  return "LEFT JOIN " + quote("FEATURES_" + ident + _feature_postfix) + " " +
         letter + "_" + ident + "\nON " + _alias + ".rowid = " + letter + "_" +
         ident + "." + quote("rownum") + "\n";
}

std::string SQLiteFamily::string_contains(const std::string& _colname,
                                          const std::string& _keyword,
                                          const bool _contains) const {
  return "( contains( " + _colname + ", " + dialect_.quote_literal(_keyword) +
         " )" + (_contains ? " > 0 " : " == 0 ") + ")";
}

// ---------------------------------------------------------------------------
// The script

std::string SQLiteFamily::make_sql(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _sql,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  std::string script;
  size_t size = 0;
  for (const auto& s : _sql) {
    size += s.size();
  }
  script.reserve(size + 1024);
  for (const auto& s : _sql) {
    script += s;
  }
  script += make_feature_table(_main_table, _autofeatures, _targets,
                               _categorical, _numerical, "");
  script += SQLGenerator::make_postprocessing(_sql);
  return script;
}

std::string SQLiteFamily::make_feature_table(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical,
    const std::string& _prefix) const {
  const auto table = quote("FEATURES" + _prefix);
  const auto staging =
      quote(SQLGenerator::make_staging_table_name(_main_table));

  // The features are joined to the population in one statement, so that
  // the time grows with the features and the rows rather than with their
  // product (as one UPDATE per feature did). SQLite joins at most 64 tables
  // in one statement: beyond kJoinBatch features they are joined in batches
  // first, and the batches to the population.
  std::string sql = "DROP TABLE IF EXISTS " + table + ";\n\n";
  std::vector<std::string> values;
  std::string joins;
  std::vector<std::string> batches;
  if (_autofeatures.size() <= kJoinBatch) {
    for (size_t i = 0; i < _autofeatures.size(); ++i) {
      const auto& f = _autofeatures[i];
      const auto alias = "f" + std::to_string(i + 1);
      values.push_back("COALESCE( " + alias + "." + quote(f) + ", 0.0 )");
      joins += feature_join(f, alias);
    }
  } else {
    for (size_t begin = 0; begin < _autofeatures.size(); begin += kJoinBatch) {
      const auto end = std::min(begin + kJoinBatch, _autofeatures.size());
      const auto number = std::to_string(begin / kJoinBatch + 1);
      const auto batch = "FEATURES" + _prefix + "_BATCH_" + number;
      const auto b = "b" + number;
      batches.push_back(batch);
      sql += "DROP TABLE IF EXISTS " + quote(batch) + ";\n\n";
      sql += "CREATE TABLE " + quote(batch) + " AS\nSELECT t1.rowid AS " +
             quote("rownum");
      std::string batch_joins;
      for (size_t i = begin; i < end; ++i) {
        const auto& f = _autofeatures[i];
        const auto alias = "f" + std::to_string(i - begin + 1);
        sql += ",\n       COALESCE( " + alias + "." + quote(f) + ", 0.0 ) AS " +
               quote(f);
        batch_joins += feature_join(f, alias);
        values.push_back(b + "." + quote(f));
      }
      sql += "\nFROM " + staging + " t1\n" + batch_joins + ";\n\n";
      sql += "CREATE INDEX " + quote(batch + "__rownum") + " ON " +
             quote(batch) + " (" + quote("rownum") + ");\n\n";
      joins += "LEFT JOIN " + quote(batch) + " " + b + "\nON t1.rowid = " + b +
               "." + quote("rownum") + "\n";
    }
  }

  // SQLite holds at most kMaxColumns columns in a table and in a result
  // set. Past them, "FEATURES" holds the first kFeaturesPerTable features
  // and the population's columns, "FEATURES_PART_2" and so on the row
  // number and the next features each; every part has the population's
  // rows in its order, so that their row ids agree.
  const auto num_columns = _autofeatures.size() + _targets.size() +
                           _numerical.size() + _categorical.size() + 1;
  // (Without batches the features are few, and the population's own
  // columns pass the limit.)
  if (readable_ || num_columns <= kMaxColumns || batches.empty()) {
    sql += "CREATE TABLE " + table + " AS\n";
    sql +=
        select_list(_autofeatures, values, _targets, _categorical, _numerical);
    sql += "FROM " + staging + " t1\n" + joins;
    sql += "ORDER BY t1.rowid;\n\n";
  } else {
    // A part joins the batches that hold its features: at most 63 tables.
    static_assert(kFeaturesPerTable / kJoinBatch + 3 <= 64);
    const std::vector<std::string> none;
    for (size_t begin = 0; begin < _autofeatures.size();
         begin += kFeaturesPerTable) {
      const auto end =
          std::min(begin + kFeaturesPerTable, _autofeatures.size());
      const bool first = begin == 0;
      const auto part =
          first ? table
                : quote("FEATURES" + _prefix + "_PART_" +
                        std::to_string(begin / kFeaturesPerTable + 1));
      std::string part_joins;
      for (size_t b = begin / kJoinBatch; b * kJoinBatch < end; ++b) {
        part_joins += "LEFT JOIN " + quote(batches.at(b)) + " b" +
                      std::to_string(b + 1) + "\nON t1.rowid = b" +
                      std::to_string(b + 1) + "." + quote("rownum") + "\n";
      }
      const std::vector<std::string> names(_autofeatures.begin() + begin,
                                           _autofeatures.begin() + end);
      const std::vector<std::string> part_values(values.begin() + begin,
                                                 values.begin() + end);
      if (!first) {
        sql += "DROP TABLE IF EXISTS " + part + ";\n\n";
      }
      sql += "CREATE TABLE " + part + " AS\n";
      sql +=
          select_list(names, part_values, first ? _targets : none,
                      first ? _categorical : none, first ? _numerical : none);
      sql += "FROM " + staging + " t1\n" + part_joins;
      sql += "ORDER BY t1.rowid;\n\n";
    }
  }
  for (const auto& batch : batches) {
    sql += "DROP TABLE IF EXISTS " + quote(batch) + ";\n\n";
  }
  return sql;
}

std::string SQLiteFamily::feature_join(const std::string& _feature,
                                       const std::string& _alias) const {
  const auto feature_table =
      schema::StringReplacer::replace_all(_feature, "feature", "FEATURE");
  return "LEFT JOIN " + quote(feature_table) + " " + _alias +
         "\nON t1.rowid = " + _alias + "." + quote("rownum") + "\n";
}

std::string SQLiteFamily::make_select(
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  const std::vector<std::string> zeros(_autofeatures.size(), "0.0");
  return select_list(_autofeatures, zeros, _targets, _categorical, _numerical);
}

std::string SQLiteFamily::select_list(
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _values,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& t : _targets) {
    kept.emplace_back(make_staging_table_colname(t), "REAL");
  }
  for (const auto& n : _numerical) {
    kept.emplace_back(make_staging_table_colname(n), "REAL");
  }
  for (const auto& c : _categorical) {
    kept.emplace_back(make_staging_table_colname(c), "TEXT");
  }

  std::string sql;
  if (kept.empty()) {
    // Without any other column the row number ends the list alone.
    sql = "SELECT t1.rowid AS " + quote("rownum") +
          (_autofeatures.empty() ? "\n" : ",\n");
  } else {
    sql = "SELECT ";
  }

  for (size_t i = 0; i < _autofeatures.size(); ++i) {
    const bool last = i + 1 == _autofeatures.size() && kept.empty();
    sql += (i == 0 && !kept.empty() ? "" : "       ");
    sql +=
        "CAST( " + _values.at(i) + " AS REAL ) AS " + quote(_autofeatures[i]);
    sql += last ? "\n" : ",\n";
  }

  for (size_t i = 0; i < kept.size(); ++i) {
    const auto& [name, type] = kept[i];
    sql += "       CAST( t1." + quote(name) + " AS " + type + " ) AS " +
           quote(name) + (i + 1 < kept.size() ? ",\n" : "\n");
  }
  return sql;
}

std::string SQLiteFamily::make_updates(
    const std::vector<std::string>& _autofeatures,
    const std::string& _prefix) const {
  const auto table = quote("FEATURES" + _prefix);
  std::string sql;
  for (const auto& f : _autofeatures) {
    const auto feature_table =
        schema::StringReplacer::replace_all(f, "feature", "FEATURE");
    sql += "UPDATE " + table + "\n";
    sql += "SET " + quote(f) + " = COALESCE( t2." + quote(f) + ", 0.0 )\n";
    sql += "FROM " + quote(feature_table) + " AS t2\n";
    sql += "WHERE " + table + ".rowid = t2." + quote("rownum") + ";\n\n";
  }
  return sql;
}

std::string SQLiteFamily::type_name(const transpilation::Datatype _type) const {
  switch (_type) {
    case transpilation::Datatype::double_precision:
      return "REAL";
    case transpilation::Datatype::integer:
      return "INTEGER";
    case transpilation::Datatype::string:
    case transpilation::Datatype::time_stamp:
      return "TEXT";
    default:
      return "";
  }
}

}  // namespace transpilation
