#include "transpilation/ServerGenerator.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "debug/Assert.hpp"
#include "schema/Macros.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/GenericMappingGenerator.hpp"
#include "transpilation/GenericTrimming.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ServerTrimming.hpp"
#include "transpilation/SparkSQLMapping.hpp"
#include "transpilation/SparkSQLTrimming.hpp"

namespace transpilation {
namespace {

using Family = DialectTraits::Family;
using helpers::enums::Aggregation;

constexpr const char* kPrefix = "$KELTO_PREFIX";
constexpr const char* kPostfix = "$KELTO_POSTFIX";
constexpr const char* kNoJoinKey = "$KELTO_NO_JOIN_KEY";
constexpr const char* kSelfJoinKey = "$KELTO_SELF_JOIN_KEY";
constexpr const char* kT1OrT2 = "$KELTO_T1_OR_T2";

/// The batch of feature columns that Spark joins in one statement.
constexpr size_t kSparkBatch = 50;

bool contains(const std::string& _str, const std::string& _what) {
  return _str.find(_what) != std::string::npos;
}

/// A number in its shortest round-trip form.
std::string number(const double _value) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), _value);
  return std::string(buf.data(), res.ptr);
}

/// The characters at which the engine splits a text into words, each once.
constexpr std::string_view kSeparators = ";,.!?-|\t\"\v\f\r\n%'()[]{}";

/// The half-life in seconds of an exponentially weighted average, 0 for
/// any other aggregation.
double half_life(const Aggregation _agg) {
  switch (_agg) {
    case Aggregation::ewma_1s:
      return 1.0;
    case Aggregation::ewma_1m:
      return 60.0;
    case Aggregation::ewma_1h:
      return 3600.0;
    case Aggregation::ewma_1d:
      return 86400.0;
    case Aggregation::ewma_7d:
      return 604800.0;
    case Aggregation::ewma_30d:
      return 2592000.0;
    case Aggregation::ewma_90d:
      return 7776000.0;
    case Aggregation::ewma_365d:
      return 31536000.0;
    default:
      return 0.0;
  }
}

/// The quantile of a percentile aggregation, empty for any other.
std::string quantile(const Aggregation _agg) {
  switch (_agg) {
    case Aggregation::median:
      return "0.5";
    case Aggregation::q1:
      return "0.01";
    case Aggregation::q5:
      return "0.05";
    case Aggregation::q10:
      return "0.1";
    case Aggregation::q25:
      return "0.25";
    case Aggregation::q75:
      return "0.75";
    case Aggregation::q90:
      return "0.9";
    case Aggregation::q95:
      return "0.95";
    case Aggregation::q99:
      return "0.99";
    default:
      return "";
  }
}

bool is_time_since(const Aggregation _agg) {
  return _agg == Aggregation::time_since_first_maximum ||
         _agg == Aggregation::time_since_first_minimum ||
         _agg == Aggregation::time_since_last_maximum ||
         _agg == Aggregation::time_since_last_minimum;
}

}  // namespace

ServerGenerator::ServerGenerator(const TranspilationParams& _params,
                                 const DialectTraits& _traits)
    : params_(_params), traits_(_traits) {}

// ---------------------------------------------------------------------------
// Quoting, names and types

std::string ServerGenerator::quote(const std::string& _name) const {
  std::string out = traits_.q1_;
  const char q2 = traits_.q2_[0];
  for (const char c : _name) {
    if (is(Family::bigquery)) {
      if (c == '`' || c == '\\') {
        out += '\\';
      }
      out += c;
      continue;
    }
    out += c;
    if (c == q2) {
      out += c;
    }
  }
  return out + traits_.q2_;
}

std::string ServerGenerator::quote_literal(const std::string& _text) const {
  // BigQuery refuses a doubled apostrophe and Spark reads it as two
  // literals side by side, dropping the apostrophe: both escape it with a
  // backslash, as they do the backslash itself.
  const bool backslash_apostrophe = is(Family::bigquery) || is(Family::spark);
  if (is(Family::mysql) && _text.find('\\') != std::string::npos) {
    // Whether a backslash escapes depends on the server's NO_BACKSLASH_ESCAPES
    // mode: it is written by its code, which reads alike in either mode.
    std::string out = "CONCAT( '";
    for (const char c : _text) {
      if (c == '\\') {
        out += "', CHAR( 92 USING utf8mb4 ), '";
        continue;
      }
      out += c;
      if (c == '\'') {
        out += c;
      }
    }
    return out + "' )";
  }
  std::string out = "'";
  for (const char c : _text) {
    if (c == '\'' && backslash_apostrophe) {
      out += "\\'";
      continue;
    }
    out += c;
    if (c == '\'' || (c == '\\' && traits_.backslash_escapes_)) {
      out += c;
    }
  }
  return out + "'";
}

std::string ServerGenerator::schema() const {
  return params_.schema_.empty() ? std::string() : quote(params_.schema_) + ".";
}

std::string ServerGenerator::type_name(const io::Datatype _type) const {
  switch (_type) {
    case io::Datatype::double_precision:
      return traits_.ddl_types_[0];
    case io::Datatype::integer:
      return traits_.ddl_types_[1];
    case io::Datatype::string:
      return traits_.ddl_types_[2];
    case io::Datatype::time_stamp:
      return traits_.ddl_types_[3];
    default:
      return "";
  }
}

std::string ServerGenerator::varchar(const size_t _n) const {
  if (traits_.string_type_[0] != '\0') {
    return traits_.string_type_;
  }
  if (is(Family::mysql)) {
    // The connection's collation, which a plain cast takes, is commonly
    // case-insensitive and pads with blanks: 'a' would equal 'A' and 'a '.
    // The engine compares bytes, and so does this one.
    return "VARCHAR(" + std::to_string(_n) +
           ") CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin";
  }
  return "VARCHAR(" + std::to_string(_n) + ")";
}

std::string ServerGenerator::categorical_type() const {
  return varchar(params_.nchar_categorical_);
}

std::string ServerGenerator::join_key_type() const {
  return varchar(params_.nchar_join_key_);
}

std::string ServerGenerator::text_type() const {
  return varchar(params_.nchar_text_);
}

std::string ServerGenerator::drop_table_if_exists(
    const std::string& _table_name) const {
  return "DROP TABLE IF EXISTS " + table(_table_name) + ";\n\n";
}

std::string ServerGenerator::string_contains(const std::string& _colname,
                                             const std::string& _keyword,
                                             const bool _contains) const {
  // The word is matched literally: LIKE's wildcards "_" and "%" and its
  // escape character are escaped (T-SQL knows no escape character unless
  // told: it brackets the wildcards and "[" instead). MySQL's pattern names
  // its escape character, "!", since a backslash in its literals reads
  // differently by the server's mode. The pattern is then written as a
  // literal of the dialect.
  const bool mysql = is(Family::mysql);
  const char escape = mysql ? '!' : '\\';
  std::string pattern = "% ";
  for (const char c : _keyword) {
    if (is(Family::tsql)) {
      if (c == '_' || c == '%' || c == '[') {
        pattern += std::string("[") + c + "]";
        continue;
      }
    } else if (c == '_' || c == '%' || c == escape) {
      pattern += escape;
    }
    pattern += c;
  }
  pattern += " %";
  const auto p = quote_literal(pattern) + (mysql ? " ESCAPE '!'" : "");
  const auto word = quote_literal(_keyword);
  const std::string l = _contains ? " LIKE " : " NOT LIKE ";
  if (is(Family::tsql)) {
    return "( " + _colname + l + p + " )";
  }
  return "( " + _colname + l + p + (_contains ? " OR " : " AND ") + _colname +
         (_contains ? " = " : " != ") + word + " )";
}

// ---------------------------------------------------------------------------
// Column names

std::tuple<std::string, std::string, std::string>
ServerGenerator::demangle_colname(const std::string& _raw_name) const {
  SQLGenerator::check_marked_values(_raw_name);

  const std::string mapping = helpers::Macros::mapping();
  const auto mpos = _raw_name.find(mapping);
  auto name = mpos == std::string::npos
                  ? _raw_name
                  : make_staging_table_colname(_raw_name.substr(0, mpos)) +
                        _raw_name.substr(mpos);

  name = kPrefix + name + kPostfix;

  struct Rendering {
    const char* marker_;
    int side_;  // 1 opening, -1 closing, 0 removed
    std::string text_;
  };
  const std::string close2 = traits_.two_digit_close_;
  const std::vector<Rendering> renderings = {
      {"$KELTO_GENERATED_TS", 0, ""},
      {"$KELTO_OPEN_BRACKET", 1, "( "},
      {"$KELTO_CLOSE_BRACKET", -1, " )"},
      {"$KELTO_EMAIL_DOMAIN", 1, "email_domain( "},
      {"$KELTO_EMAIL_END", -1, " )"},
      {"$KELTO_IMPUTATION_BEGIN", 1, "COALESCE( "},
      {"$KELTO_IMPUTATION_REPLACEMENT", -1, ", "},
      {"$KELTO_IMPUTATION_END", -1, " )"},
      {"$KELTO_DUMMY_BEGIN", 1, "( CASE WHEN "},
      {"$KELTO_DUMMY_END", -1, " IS NULL THEN 1 ELSE 0 END )"},
      {"$KELTO_DIFFSTR", -1, ""},
      {"$KELTO_SUBSTRING", 1, traits_.substring_open_},
      {"$KELTO_BEGIN", -1, ", "},
      {"$KELTO_LENGTH", -1, ", "},
      {"$KELTO_HOUR_BEGIN", 1, traits_.hour_open_},
      {"$KELTO_HOUR_END", -1, close2},
      {"$KELTO_MINUTE_BEGIN", 1, traits_.minute_open_},
      {"$KELTO_MINUTE_END", -1, close2},
      {"$KELTO_MONTH_BEGIN", 1, traits_.month_open_},
      {"$KELTO_MONTH_END", -1, close2},
      {"$KELTO_WEEKDAY_BEGIN", 1, traits_.weekday_open_},
      {"$KELTO_WEEKDAY_END", -1, traits_.weekday_close_},
      {"$KELTO_YEAR_BEGIN", 1, traits_.year_open_},
      {"$KELTO_YEAR_END", -1, " )"},
  };

  for (const auto& r : renderings) {
    const auto replacement = r.side_ > 0   ? r.text_ + kPrefix
                             : r.side_ < 0 ? kPostfix + r.text_
                                           : r.text_;
    name = helpers::StringReplacer::replace_all(name, r.marker_, replacement);
  }

  const std::string prefix_marker = kPrefix;
  const std::string postfix_marker = kPostfix;
  const auto start = name.rfind(prefix_marker) + prefix_marker.size();
  const auto end = name.find(postfix_marker);
  if (end < start) {
    debug::Assert::throw_exception(
        "Error: Macros in colname do not make sense!");
  }

  const auto prefix =
      helpers::StringReplacer::replace_all(name.substr(0, start), kPrefix, "");
  const auto postfix =
      helpers::StringReplacer::replace_all(name.substr(end), kPostfix, "");
  auto inner = name.substr(start, end - start);

  if (contains(inner, helpers::Macros::column())) {
    inner = helpers::Macros::get_param(inner, helpers::Macros::column());
  }

  const auto [p, q] = edit_prefix_postfix(_raw_name, prefix, postfix);
  return std::make_tuple(p, inner, q);
}

std::pair<std::string, std::string> ServerGenerator::edit_prefix_postfix(
    const std::string& _raw_name, const std::string& _prefix,
    const std::string& _postfix) const {
  if (!contains(_raw_name, helpers::Macros::diffstr()) ||
      contains(_raw_name, "rowid")) {
    return {_prefix, _postfix};
  }

  const double s = SQLGenerator::parse_time_stamp_diff(_postfix);

  const auto close = _postfix.find(" )");
  const auto tail =
      close == std::string::npos ? std::string() : _postfix.substr(close);

  switch (traits_.family_) {
    case Family::postgres:
      return {_prefix, " + INTERVAL '" + number(s) + " seconds'" + tail};
    case Family::mysql:
      return {_prefix, " + INTERVAL " + number(s) + " SECOND" + tail};
    case Family::spark:
      return {_prefix, " + INTERVAL " + number(s) + " SECONDS" + tail};
    default:
      break;
  }

  // BigQuery and T-SQL add whole days, whole seconds and the fraction one
  // call each; 64 bits hold any span a double of seconds can sensibly be.
  const double whole = std::trunc(s);
  const auto w = static_cast<std::int64_t>(whole);
  const std::int64_t d = w / 86400;
  const std::int64_t r = w - 86400 * d;
  const bool bq = is(Family::bigquery);
  const auto f =
      static_cast<std::int64_t>(std::llround((s - whole) * (bq ? 1e6 : 1e9)));

  std::string prefix = _prefix;
  std::string postfix;
  const auto add = [&](const std::int64_t _n, const char* _bq_unit,
                       const char* _tsql_unit) {
    if (_n == 0) {
      return;
    }
    if (bq) {
      prefix += "TIMESTAMP_ADD( ";
      postfix += ", INTERVAL " + std::to_string(_n) + " " + _bq_unit + " )";
    } else {
      prefix += std::string("DATEADD( ") + _tsql_unit + ", " +
                std::to_string(_n) + ", ";
      postfix += " )";
    }
  };
  add(d, "DAY", "day");
  add(r, "SECOND", "second");
  add(f, "MICROSECOND", "nanosecond");
  return {prefix, postfix + tail};
}

std::string ServerGenerator::fold_case(const std::string& _expr) const {
  // The engine lower-cases the letters A to Z only, whatever the locale: so
  // does the SQL, since the databases' LOWER() folds every letter its
  // collation or locale knows ("Épée" to "épée"), differently from server
  // to server.
  if (is(Family::mysql)) {
    // MySQL and MariaDB have no TRANSLATE; their REPLACE matches case.
    std::string result = _expr;
    for (char c = 'A'; c <= 'Z'; ++c) {
      result = "REPLACE( " + result + ", '" + std::string(1, c) + "', '" +
               std::string(1, static_cast<char>(c - 'A' + 'a')) + "' )";
    }
    return result;
  }
  return "TRANSLATE( " + _expr +
         ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz' )";
}

std::string ServerGenerator::replace_separators(
    const std::string& _expr) const {
  std::string result = _expr;
  for (const char c : kSeparators) {
    std::string text;
    const bool is_control = static_cast<unsigned char>(c) < 32;
    if (is_control) {
      // BigQuery's CODE_POINTS_TO_STRING takes an array of code points.
      const auto code = std::to_string(static_cast<int>(c));
      text = std::string(traits_.char_function_) + "(" +
             (is(Family::bigquery) ? "[" + code + "]" : code) + ")";
    } else {
      text = quote_literal(std::string(1, c));
    }
    result = "REPLACE( " + result + ", " + text + ", ' ' )";
  }
  return result;
}

std::string ServerGenerator::make_staging_table_colname(
    const std::string& _raw_name) const {
  const auto [prefix, inner, postfix] = demangle_colname(_raw_name);
  std::string alias;
  if (contains(_raw_name, helpers::Macros::alias())) {
    const auto value =
        helpers::Macros::get_param(_raw_name, helpers::Macros::alias());
    if (value != kT1OrT2 && !contains(_raw_name, helpers::Macros::mapping())) {
      alias = value;
    }
  }
  return SQLGenerator::to_lower(SQLGenerator::replace_non_alphanumeric(
      alias + (alias.empty() ? "" : "__") + prefix + inner + postfix));
}

std::string ServerGenerator::make_staging_table_column(
    const std::string& _raw_name, const std::string& _alias) const {
  if (contains(_raw_name, kNoJoinKey) || contains(_raw_name, kSelfJoinKey)) {
    return "1";
  }
  const auto [prefix, inner, postfix] = demangle_colname(_raw_name);
  auto alias = _alias;
  if (contains(_raw_name, helpers::Macros::alias()) && !_alias.empty()) {
    const auto value =
        helpers::Macros::get_param(_raw_name, helpers::Macros::alias());
    if (value != kT1OrT2) {
      alias = value;
    }
  }
  if (alias.empty()) {
    return prefix + inner + postfix;
  }
  return prefix + alias + "." + quote(inner) + postfix;
}

// ---------------------------------------------------------------------------
// Staging tables

std::vector<std::string> ServerGenerator::make_staging_tables(
    const bool _population_needs_targets,
    const std::vector<bool>& _peripheral_needs_targets,
    const helpers::Schema& _population_schema,
    const std::vector<helpers::Schema>& _peripheral_schema) const {
  std::vector<std::string> result = {
      make_staging_table(_population_needs_targets, _population_schema)};
  for (size_t i = 0; i < _peripheral_schema.size(); ++i) {
    result.push_back(make_staging_table(_peripheral_needs_targets.at(i),
                                        _peripheral_schema[i]));
  }
  return result;
}

std::string ServerGenerator::stage_time_stamp(const std::string& _name) const {
  const auto e = make_staging_table_column(_name, "t1");
  const auto n = quote(make_staging_table_colname(_name));
  if (contains(_name, "rowid")) {
    return "CAST( " + e + " AS " + traits_.float_type_ + " ) AS " + n;
  }
  switch (traits_.family_) {
    case Family::postgres:
      return "CAST( EXTRACT( EPOCH FROM " + e + " ) AS DOUBLE PRECISION ) AS " +
             n;
    case Family::mysql:
      // Microseconds since 1970 in the server's own calendar: no session
      // time zone and no 2038 limit, as UNIX_TIMESTAMP would have.
      return "CAST( TIMESTAMPDIFF( MICROSECOND, '1970-01-01 00:00:00', " + e +
             " ) / 1e6 AS DOUBLE ) AS " + n;
    case Family::tsql:
      return "CAST( DATEDIFF_BIG( microsecond, '1970-01-01', " + e +
             " ) / 1e6 AS DOUBLE PRECISION ) AS " + n;
    case Family::bigquery:
      return "CAST( UNIX_MICROS( " + e + " ) AS FLOAT64 ) / 1000000.0 AS " + n;
    case Family::spark:
      return "CAST( unix_micros( CAST( " + e +
             " AS TIMESTAMP ) ) AS DOUBLE ) / 1000000.0 AS " + n;
  }
  return "";
}

std::vector<std::string> ServerGenerator::make_staging_columns(
    const bool _include_targets, const helpers::Schema& _schema) const {
  std::vector<std::string> columns;
  const auto add = [&](const std::vector<std::string>& _names,
                       const std::string& _type, const bool _skip_rowid,
                       const bool _text) {
    for (const auto& name : _names) {
      if (!SQLGenerator::include_column(name) ||
          (_skip_rowid && contains(name, "rowid"))) {
        continue;
      }
      auto v = make_staging_table_column(name, "t1");
      if (_text) {
        // The engine holds an empty text as a missing one and reads a
        // missing text as the one word "NULL" (not lower-cased): so does the
        // word table, through the staged text.
        v = "COALESCE( " +
            replace_separators(fold_case(std::string(traits_.text_open_) +
                                         "NULLIF( " + v + ", '' )" +
                                         traits_.text_close_)) +
            ", ' NULL ' )";
      }
      columns.push_back("CAST( " + v + " AS " + _type + " ) AS " +
                        quote(make_staging_table_colname(name)));
    }
  };
  if (_include_targets) {
    add(_schema.targets_, traits_.float_type_, false, false);
  }
  add(_schema.categorical_, categorical_type(), true, false);
  add(_schema.discrete_, traits_.float_type_, false, false);
  add(_schema.join_keys_, join_key_type(), true, false);
  add(_schema.numerical_, traits_.float_type_, false, false);
  add(_schema.text_, text_type(), true, true);
  for (const auto& ts : _schema.time_stamps_) {
    if (SQLGenerator::include_column(ts)) {
      columns.push_back(stage_time_stamp(ts));
    }
  }
  return columns;
}

std::string ServerGenerator::make_order_by(
    const helpers::Schema& _schema) const {
  std::vector<std::string> names;
  for (const auto* list :
       {&_schema.join_keys_, &_schema.time_stamps_, &_schema.categorical_,
        &_schema.discrete_, &_schema.numerical_, &_schema.text_}) {
    for (const auto& n : *list) {
      if (!contains(n, helpers::Macros::generated_ts()) &&
          !contains(n, "rowid") && SQLGenerator::include_column(n)) {
        names.push_back(make_staging_table_column(n, "t1"));
      }
    }
  }
  const std::string indent(is(Family::tsql) ? 34 : 35, ' ');
  std::string result;
  for (size_t i = 0; i < names.size(); ++i) {
    result += (i == 0 ? "" : ",\n" + indent) + names[i];
  }
  return result;
}

std::string ServerGenerator::make_staging_table(
    const bool _include_targets, const helpers::Schema& _schema) const {
  const auto staging = SQLGenerator::make_staging_table_name(_schema.name_);
  const auto name = SQLGenerator::to_upper(staging);
  const auto source = SQLGenerator::get_table_name(_schema.name_);
  const auto columns = make_staging_columns(_include_targets, _schema);
  const auto order = make_order_by(_schema);
  const bool tsql = is(Family::tsql);
  const bool mysql = is(Family::mysql);

  std::string sql = drop_table_if_exists(name);

  if (!params_.schema_.empty()) {
    if (is(Family::postgres) || is(Family::mysql)) {
      sql += "CREATE SCHEMA IF NOT EXISTS " + quote(params_.schema_) + ";\n\n";
    } else if (tsql) {
      sql += "IF NOT EXISTS ( SELECT * FROM sys.schemas WHERE name = N" +
             quote_literal(params_.schema_) + " ) \n    EXEC(" +
             quote_literal("CREATE SCHEMA " + quote(params_.schema_)) +
             ");\n\n";
    }
  }

  if (is(Family::bigquery)) {
    std::string cluster;
    size_t n = 0;
    for (const auto& jk : _schema.join_keys_) {
      if (SQLGenerator::include_column(jk) && n < 4) {
        cluster += (n == 0 ? "" : ", ") + quote(make_staging_table_colname(jk));
        ++n;
      }
    }
    sql += "CREATE TABLE " + table(name) +
           (cluster.empty() ? "" : "\nCLUSTER BY " + cluster) + "\nAS\n";
  } else if (mysql) {
    // MySQL and MariaDB number the rows as they insert them, in the order of
    // the ORDER BY below, into an AUTO_INCREMENT primary key: a sort instead
    // of a window over the whole table (which MariaDB spills to disk), and a
    // table clustered by the row number that every feature groups by.
    sql += "CREATE TABLE " + table(name) + " ( " + rowid() +
           " BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY ) AS\n";
  } else if (!tsql) {
    sql += "CREATE TABLE " + table(name) + " AS\n";
  }

  // Without an ordering column the rows are numbered in the order the
  // database reads them; T-SQL and Spark demand an ORDER BY in the window.
  if (mysql) {
    sql += "SELECT NULL AS " + rowid();
  } else if (!order.empty()) {
    sql += "SELECT ROW_NUMBER() OVER( ORDER BY " + order + ") AS " + rowid();
  } else if (tsql) {
    sql += "SELECT ROW_NUMBER() OVER( ORDER BY (SELECT NULL) ) AS " + rowid();
  } else if (is(Family::spark)) {
    sql +=
        "SELECT ROW_NUMBER() OVER( ORDER BY monotonically_increasing_id() ) "
        "AS " +
        rowid();
  } else {
    sql += "SELECT ROW_NUMBER() OVER () AS " + rowid();
  }
  sql += columns.empty() ? "\n" : ",\n";

  for (size_t i = 0; i < columns.size(); ++i) {
    sql += "       " + columns[i] + (i + 1 < columns.size() ? ",\n" : "\n");
  }
  if (tsql) {
    sql += "INTO " + table(name) + "\n";
  }
  sql += "FROM " + table(source) + " t1\n";
  sql += SQLGenerator::handle_many_to_one_joins(_schema.name_, "t1", this);
  if (mysql && !order.empty()) {
    sql += "ORDER BY " +
           helpers::StringReplacer::replace_all(
               order, "\n" + std::string(35, ' '), "\n" + std::string(9, ' ')) +
           "\n";
  }

  if (is(Family::bigquery) || is(Family::spark)) {
    return sql + ";\n\n\n";
  }

  sql += ";\n\n";
  const auto index = [&](const std::string& _col) {
    sql += create_index(staging, _col);
  };
  if (!tsql && !mysql) {
    index("rowid");
  }
  if (is(Family::mysql)) {
    for (const auto& c : _schema.categorical_) {
      if (SQLGenerator::include_column(c)) {
        index(c);
      }
    }
  }
  for (const auto& jk : _schema.join_keys_) {
    if (SQLGenerator::include_column(jk)) {
      index(jk);
    }
  }
  for (const auto& ts : _schema.time_stamps_) {
    index(ts);
  }
  return sql + "\n";
}

std::string ServerGenerator::create_index(const std::string& _table,
                                          const std::string& _column) const {
  const auto c = make_staging_table_colname(_column);
  auto i = _table + "__" + c;
  switch (traits_.family_) {
    case Family::postgres:
      return "DROP INDEX IF EXISTS " + table(i) + ";\n\nCREATE INDEX " +
             quote(i) + " ON " + table(_table) + " (" + quote(c) + ");\n\n";
    case Family::mysql:
      // MySQL and MariaDB refuse identifiers longer than 64 characters.
      i = i.substr(0, 64);
      return "DROP INDEX IF EXISTS " + quote(i) + " ON " + table(_table) +
             ";\n\nCREATE INDEX " + quote(i) + " ON " + table(_table) + " (" +
             quote(c) + ");\n\n";
    case Family::tsql:
      return "DROP INDEX IF EXISTS " + quote(i) + " ON " + table(_table) +
             ";\n\nCREATE INDEX " + quote(i) + " ON " + table(_table) + " (" +
             quote(c) + ");\n\n";
    default:
      return "";
  }
}

std::string ServerGenerator::make_time_stamps(
    const std::string& _time_stamp_name,
    const std::string& _lower_time_stamp_name,
    const std::string& _upper_time_stamp_name, const std::string& _output_alias,
    const std::string& _input_alias, const std::string& _t1_or_t2) const {
  const auto ref = [this](const std::string& _name, const std::string& _a) {
    return _a + "." + quote(make_staging_table_colname(_name));
  };
  const auto l = ref(_time_stamp_name, _output_alias);
  std::string sql =
      ref(_lower_time_stamp_name, _input_alias) + " <= " + l + "\n";
  if (!_upper_time_stamp_name.empty()) {
    const auto h = ref(_upper_time_stamp_name, _input_alias);
    sql += "AND ( " + h + " > " + l + " OR " + h + " IS NULL )\n";
  }
  return helpers::StringReplacer::replace_all(sql, kT1OrT2, _t1_or_t2);
}

// ---------------------------------------------------------------------------
// Aggregations

std::string ServerGenerator::make_ewma_aggregation(
    const double _half_life, const std::string& _value,
    const std::string& _time) const {
  // Below exp(-745) a double is zero: the weight is written as 0 there,
  // since some databases fail on the underflow. The weights sum only over
  // rows that have a value.
  const auto exponent =
      "( " + _time + " ) * " + traits_.ln_ + "( 0.5 ) / " + number(_half_life);
  const auto weight = "CASE WHEN " + exponent + " < -745 THEN 0 ELSE EXP( " +
                      exponent + " ) END";
  // PostgreSQL also fails when a product of two numbers other than zero
  // comes out as zero: a value times a weight below the smallest double is
  // written as 0 (as the engine's product is) before it is multiplied, and
  // a row without a value computes no weight at all.
  const auto term =
      is(Family::postgres)
          ? "CASE WHEN ( " + _value + " ) IS NULL THEN NULL WHEN ( " + _value +
                " ) = 0 THEN 0 WHEN " + exponent + " + LN( ABS( " + _value +
                " ) ) < -744 THEN 0 ELSE ( " + _value + " ) * EXP( " +
                exponent + " ) END"
          : "( " + _value + " ) * " + weight;
  return "SUM( " + term + " ) / NULLIF( SUM( CASE WHEN ( " + _value +
         " ) IS NULL THEN NULL ELSE " + weight + " END ), 0 )";
}

std::string ServerGenerator::make_moment_aggregation(const std::string& _value,
                                                     const int _power) const {
  const std::string var = is(Family::tsql) ? "VARP( " : "VAR_POP( ";
  const auto w = window();
  return " /* " + std::string(_power == 3 ? "skewness" : "kurtosis") + " */ " +
         "CASE WHEN " + _value + " IS NULL THEN NULL WHEN " + var + _value +
         " )" + w + " > 0 THEN POWER( ( " + _value + " - AVG( " + _value +
         " )" + w + " ) / SQRT( " + var + _value + " )" + w + " ), " +
         std::to_string(_power) + " ) ELSE 0 END";
}

std::string ServerGenerator::aggregation(
    const Aggregation& _agg, const std::string& _colname1,
    const std::optional<std::string>& _colname2) const {
  const auto w = window();
  const std::string var = is(Family::tsql) ? "VARP( " : "VAR_POP( ";

  // MySQL averages integers as decimals of four places: the statistics
  // read their value as a double.
  const bool statistic =
      _agg == Aggregation::avg || _agg == Aggregation::count_above_mean ||
      _agg == Aggregation::count_below_mean || _agg == Aggregation::kurtosis ||
      _agg == Aggregation::skew || _agg == Aggregation::stddev ||
      _agg == Aggregation::var || _agg == Aggregation::variation_coefficient ||
      _agg == Aggregation::trend || half_life(_agg) > 0.0 ||
      !quantile(_agg).empty();
  const auto v = statistic && is(Family::mysql)
                     ? "CAST( " + _colname1 + " AS DOUBLE )"
                     : _colname1;

  if (_agg == Aggregation::avg_time_between) {
    // No blank between MIN and its parenthesis: MySQL reads "MIN (" as a
    // call of a stored function of that name.
    const auto& x = _colname2.value();
    return "CASE WHEN COUNT( * ) > 1 THEN ( MAX( " + x + " ) - MIN( " + x +
           " ) ) / ( COUNT( * ) - 1 )  ELSE 0 END";
  }

  const auto b = _colname2 ? v + ", " + *_colname2 : v;

  if (const auto h = half_life(_agg); h > 0.0) {
    return make_ewma_aggregation(h, v, _colname2.value());
  }

  if (const auto q = quantile(_agg); !q.empty()) {
    switch (traits_.family_) {
      case Family::postgres:
        return "PERCENTILE_CONT( " + q + " ) WITHIN GROUP ( ORDER BY " + v +
               " )";
      case Family::bigquery:
        return "PERCENTILE_CONT( " + v + ", " + q +
               " ) OVER( PARTITION BY t1." + rowid() + " )";
      case Family::spark:
        return "PERCENTILE( " + v + ", " + q + " )";
      case Family::mysql:
        // MariaDB gives the window's result the type DOUBLE(18,10): values
        // of 1e8 and above (time stamps among them) come out as 1e8 and
        // digits below 1e-10 are lost, unless it is cast to a plain DOUBLE.
        return "CAST( PERCENTILE_CONT( " + q + " ) WITHIN GROUP ( ORDER BY " +
               v + " )" + w + " AS DOUBLE )";
      default:
        return "PERCENTILE_CONT( " + q + " ) WITHIN GROUP ( ORDER BY " + v +
               " )" + w;
    }
  }

  const auto partition = "PARTITION BY t1." + rowid();

  switch (_agg) {
    case Aggregation::count_distinct:
      return "COUNT( DISTINCT " + b + " )";

    case Aggregation::count_distinct_over_count:
      return "CASE WHEN COUNT( " + v +
             " ) = 0 THEN 0.0 ELSE CAST( COUNT( DISTINCT " + v + " ) AS " +
             traits_.float_type_ + " ) / CAST( COUNT( " + v + " ) AS " +
             traits_.float_type_ + " ) END";

    case Aggregation::count_minus_count_distinct:
      return "COUNT( " + b + " ) - COUNT( DISTINCT " + b + " )";

    case Aggregation::count_above_mean:
    case Aggregation::count_below_mean:
      // Over equal values the count is 0, while the mean the database
      // computes may round to either side of the common value.
      return "CASE WHEN MIN( " + v + " )" + w + " < MAX( " + v + " )" + w +
             " AND " + v +
             (_agg == Aggregation::count_above_mean ? " > " : " < ") + "AVG( " +
             v + " )" + w + " THEN 1 ELSE 0 END";

    case Aggregation::first:
    case Aggregation::last: {
      const auto& t = _colname2.value();
      const bool first = _agg == Aggregation::first;
      if (is(Family::spark)) {
        // Rows without a value take no part.
        return std::string(first ? " /* FIRST*/ MIN_BY( "
                                 : " /* LAST*/ MAX_BY( ") +
               v + ", CASE WHEN " + v + " IS NULL THEN NULL ELSE " + t +
               " END )";
      }
      // The first and the last row in the order of time and the peripheral
      // table's row number, as in the engine.
      const std::string direction = first ? " ASC" : " DESC";
      return "FIRST_VALUE( " + v + " ) OVER ( " + partition + " ORDER BY " +
             nulls_last(v) + t + direction + ", t2." + rowid() + direction +
             " )";
    }

    case Aggregation::time_since_first_maximum:
    case Aggregation::time_since_first_minimum:
    case Aggregation::time_since_last_maximum:
    case Aggregation::time_since_last_minimum: {
      const auto& t = _colname2.value();
      const bool first = _agg == Aggregation::time_since_first_maximum ||
                         _agg == Aggregation::time_since_first_minimum;
      const bool minimum = _agg == Aggregation::time_since_first_minimum ||
                           _agg == Aggregation::time_since_last_minimum;
      // A row without a value is never an extreme: when no row has one,
      // the result is NULL.
      return "FIRST_VALUE( CASE WHEN " + v + " IS NULL THEN NULL ELSE " + t +
             " END ) OVER ( " + partition + " ORDER BY " + nulls_last(v) + v +
             (minimum ? " ASC" : " DESC") + ", " + t +
             (first ? " DESC" : " ASC") + " )";
    }

    case Aggregation::kurtosis:
      if (is(Family::spark)) {
        return "KURTOSIS( " + v + " ) + 3.0";
      }
      return make_moment_aggregation(v, 4);

    case Aggregation::skew:
      if (is(Family::spark)) {
        return "SKEWNESS( " + v + " )";
      }
      return make_moment_aggregation(v, 3);

    case Aggregation::mode:
      return "ROW_NUMBER() OVER ( " + partition + " ORDER BY " + nulls_last(b) +
             "COUNT(*) DESC, " + b + " ASC ) AS " + quote("sequence") +
             ",\n       " + b;

    case Aggregation::num_max:
    case Aggregation::num_min:
      return "CASE WHEN " + v + " = FIRST_VALUE( " + v + " ) OVER ( " +
             partition + " ORDER BY " + nulls_last(v) + v +
             (_agg == Aggregation::num_max ? " DESC" : " ASC") +
             " ) THEN 1 ELSE 0 END";

    case Aggregation::stddev:
      return is(Family::tsql) ? "SQRT( VARP( " + v + " ) )"
                              : "STDDEV_POP( " + v + " )";

    case Aggregation::var:
      return var + v + " )";

    case Aggregation::variation_coefficient:
      return "CASE WHEN AVG( " + v + " ) != 0 THEN " + var + v + " ) / AVG( " +
             v + " ) ELSE NULL END";

    case Aggregation::trend: {
      const auto& t = _colname2.value();
      const auto t_mean = "AVG( CASE WHEN ( " + v + " ) IS NOT NULL THEN " + t +
                          " ELSE NULL END )";
      const auto v_mean = "AVG( CASE WHEN ( " + t + " ) IS NOT NULL THEN " + v +
                          " ELSE NULL END )";
      const auto n = "COUNT( ( " + t + " ) + ( " + v + " ) )";
      // The spread sums only over rows with a value, as the means do: a
      // row without a value takes no part in the line.
      const auto spread = "( SUM( CASE WHEN ( " + v + " ) IS NOT NULL THEN ( " +
                          t + " ) * ( " + t + " ) ELSE NULL END ) - " + t_mean +
                          " * " + t_mean + " * " + n + " )";
      const auto co = "( SUM( ( " + t + " ) * ( " + v + " ) ) - " + t_mean +
                      " * " + v_mean + " * " + n + " )";
      return " /* calculate linear trend and extrapolate */ CASE WHEN " +
             spread + " > 0 THEN " + v_mean + " - " + co + " / " + spread +
             " * " + t_mean + " ELSE AVG( " + v + " ) END";
    }

    default:
      break;
  }

  return helpers::StringReplacer::replace_all(
             helpers::enums::Parser<Aggregation>::to_str(_agg), " ", "_") +
         "( " + b + " )";
}

std::optional<std::string> ServerGenerator::make_outer_aggregation(
    const Aggregation& _agg) const {
  const bool bq = is(Family::bigquery);
  const bool spark = is(Family::spark);
  if (_agg == Aggregation::first || _agg == Aggregation::last) {
    if (spark) {
      return std::nullopt;
    }
    return bq ? "ANY_VALUE" : "MIN";
  }
  if (is_time_since(_agg)) {
    return bq ? "ANY_VALUE" : "MIN";
  }
  if (!quantile(_agg).empty()) {
    if (is(Family::postgres) || spark) {
      return std::nullopt;
    }
    return bq ? "ANY_VALUE" : "MIN";
  }
  switch (_agg) {
    case Aggregation::num_max:
    case Aggregation::num_min:
    case Aggregation::count_above_mean:
    case Aggregation::count_below_mean:
      return "SUM";
    case Aggregation::skew:
    case Aggregation::kurtosis:
      if (spark) {
        return std::nullopt;
      }
      return "AVG";
    default:
      return std::nullopt;
  }
}

std::string ServerGenerator::group_by(const Aggregation _agg,
                                      const std::string& _value) const {
  if (_agg == Aggregation::mode) {
    auto v = _value;
    if (is(Family::bigquery)) {
      v = helpers::StringReplacer::replace_all(v, "` - ", "`, ");
    }
    return "GROUP BY t1." + rowid() + ", " + v + "\n) t0\nWHERE " +
           quote("sequence") + " = 1";
  }
  if (make_outer_aggregation(_agg)) {
    return ") t0\nGROUP BY t0." + rowid();
  }
  return "GROUP BY t1." + rowid() + "\n) t0";
}

// ---------------------------------------------------------------------------
// Feature tables

std::string ServerGenerator::create_table(
    const Aggregation& _agg, const std::string& _feature_prefix,
    const std::string& _feature_num) const {
  const auto n = "feature_" + _feature_prefix + _feature_num;
  const auto t = "FEATURE_" + _feature_prefix + _feature_num;
  const auto outer = make_outer_aggregation(_agg);
  const auto e = outer ? *outer + "( t0." + quote(n) + " )" : "t0." + quote(n);
  if (is(Family::tsql)) {
    return "SELECT " + e + " AS " + quote(n) + ", \n       t0." + rowid() +
           " AS " + rowid() + "\nINTO " + table(t) + " FROM (\n";
  }
  // MySQL and MariaDB join by nested loops unless a join column has an
  // index: the features table joins every feature's table on its row
  // number, which is its primary key there.
  const auto key = is(Family::mysql) ? " ( PRIMARY KEY ( " + rowid() + " ) )"
                                     : std::string();
  return "CREATE TABLE " + table(t) + key + " AS\nSELECT " + e + " AS " +
         quote(n) + ", \n       t0." + rowid() + " AS " + rowid() +
         "\nFROM (\n";
}

std::string ServerGenerator::make_joins(
    const std::string& _output_name, const std::string& _input_name,
    const std::string& _output_join_keys_name,
    const std::string& _input_join_keys_name) const {
  std::string sql = "FROM " +
                    table(SQLGenerator::make_staging_table_name(_output_name)) +
                    " t1\n";
  sql += "INNER JOIN " +
         table(SQLGenerator::make_staging_table_name(_input_name)) + " t2\n";
  if (_output_join_keys_name == kNoJoinKey ||
      _output_join_keys_name == kSelfJoinKey) {
    return sql + "ON 1 = 1\n";
  }
  return sql + SQLGenerator::handle_multiple_join_keys(_output_join_keys_name,
                                                       _input_join_keys_name,
                                                       "t1", "t2", false, this);
}

std::string ServerGenerator::make_subfeature_joins(
    const std::string& _feature_prefix, const size_t _offset,
    const std::string& _alias, const std::string& _feature_postfix) const {
  const auto id =
      _alias == "t2"
          ? SQLGenerator::make_subfeature_identifier(_feature_prefix, _offset)
          : (_feature_prefix.size() <= 1
                 ? std::string()
                 : _feature_prefix.substr(0, _feature_prefix.size() - 1));
  const std::string c = _feature_postfix.empty() ? "f" : "p";
  return "LEFT JOIN " + table("FEATURES_" + id + _feature_postfix) + " " + c +
         "_" + id + "\nON " + _alias + "." + rowid() + " = " + c + "_" + id +
         "." + rowid() + "\n";
}

std::string ServerGenerator::make_select(
    const std::string& /*_main_table*/,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  const std::vector<std::string> zeros(_autofeatures.size(), "0.0");
  return make_select_of(_autofeatures, zeros, _targets, _categorical,
                        _numerical);
}

std::string ServerGenerator::make_select_of(
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _values,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  std::vector<std::string> cols = _targets;
  cols.insert(cols.end(), _numerical.begin(), _numerical.end());
  cols.insert(cols.end(), _categorical.begin(), _categorical.end());
  const auto numerical_end = _targets.size() + _numerical.size();

  std::vector<std::string> items;
  for (size_t i = 0; i < _autofeatures.size(); ++i) {
    items.push_back("CAST( " + _values.at(i) + " AS " + traits_.float_type_ +
                    " ) AS " + quote(_autofeatures[i]));
  }
  for (size_t j = 0; j < cols.size(); ++j) {
    const auto m = make_staging_table_colname(cols[j]);
    items.push_back("CAST( t1." + quote(m) + " AS " +
                    (j < numerical_end ? std::string(traits_.float_type_)
                                       : categorical_type()) +
                    " ) AS " + quote(m));
  }

  // No trailing comma when the list is short of any column.
  std::string sql = "SELECT t1." + rowid() + " AS " + rowid() +
                    (items.empty() ? "\n" : ",\n");
  for (size_t i = 0; i < items.size(); ++i) {
    sql += "       " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  }
  return sql;
}

std::string ServerGenerator::make_updates(
    const std::vector<std::string>& _autofeatures,
    const std::string& _suffix) const {
  const auto features = "FEATURES" + _suffix;
  std::string sql;
  for (const auto& f : _autofeatures) {
    const auto t =
        helpers::StringReplacer::replace_all(f, "feature", "FEATURE");
    if (is(Family::mysql)) {
      sql += "UPDATE " + table(features) + ", " + table(t) + "\n";
      sql += "SET " + quote(features) + "." + quote(f) + " = COALESCE( " +
             quote(t) + "." + quote(f) + ", 0.0 )\n";
      sql += "WHERE " + quote(features) + "." + rowid() + " = " + quote(t) +
             "." + rowid() + ";\n\n";
      continue;
    }
    sql += "UPDATE " + table(features) + "\n";
    sql += "SET " + quote(f) + " = COALESCE( t2." + quote(f) + ", 0.0 )\n";
    sql += "FROM " + table(t) + " AS t2\n";
    sql += "WHERE " + table(features) + "." + rowid() + " = t2." + rowid() +
           ";\n\n";
  }
  return sql;
}

std::string ServerGenerator::make_feature_table(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical,
    const std::string& _prefix) const {
  const auto f = "FEATURES" + _prefix;
  const auto s = SQLGenerator::make_staging_table_name(_main_table);

  if (is(Family::spark)) {
    // Spark updates no tables: the features are joined to the population,
    // at most a batch of them per statement, and the batches joined last.
    std::string sql;
    std::vector<std::string> batches;
    for (size_t begin = 0; begin < _autofeatures.size(); begin += kSparkBatch) {
      const auto end = std::min(begin + kSparkBatch, _autofeatures.size());
      const auto batch =
          f + "_BATCH_" + std::to_string(begin / kSparkBatch + 1);
      batches.push_back(batch);
      sql += drop_table_if_exists(batch);
      sql += "CREATE TABLE " + table(batch) + " AS\nSELECT t1." + rowid() +
             " AS " + rowid() + ",\n";
      std::string joins;
      for (size_t i = begin; i < end; ++i) {
        const auto& name = _autofeatures[i];
        const auto t =
            helpers::StringReplacer::replace_all(name, "feature", "FEATURE");
        const auto alias = "f" + std::to_string(i - begin + 1);
        sql += "       CAST( COALESCE( " + alias + "." + quote(name) +
               ", 0.0 ) AS DOUBLE ) AS " + quote(name) +
               (i + 1 < end ? ",\n" : "\n");
        joins += "LEFT JOIN " + table(t) + " " + alias + "\nON t1." + rowid() +
                 " = " + alias + "." + rowid() + "\n";
      }
      sql += "FROM " + table(s) + " t1\n" + joins + ";\n\n";
    }
    std::vector<std::string> cols = _targets;
    cols.insert(cols.end(), _numerical.begin(), _numerical.end());
    cols.insert(cols.end(), _categorical.begin(), _categorical.end());
    const auto numerical_end = _targets.size() + _numerical.size();
    std::vector<std::string> items;
    for (size_t b = 0; b < batches.size(); ++b) {
      const auto end = std::min((b + 1) * kSparkBatch, _autofeatures.size());
      for (size_t i = b * kSparkBatch; i < end; ++i) {
        items.push_back("b" + std::to_string(b + 1) + "." +
                        quote(_autofeatures[i]));
      }
    }
    for (size_t j = 0; j < cols.size(); ++j) {
      const auto m = make_staging_table_colname(cols[j]);
      items.push_back(
          "CAST( t1." + quote(m) + " AS " +
          (j < numerical_end ? std::string("DOUBLE") : std::string("STRING")) +
          " ) AS " + quote(m));
    }
    sql += drop_table_if_exists(f);
    sql += "CREATE TABLE " + table(f) + " AS\nSELECT t1." + rowid() + " AS " +
           rowid() + (items.empty() ? "\n" : ",\n");
    for (size_t i = 0; i < items.size(); ++i) {
      sql += "       " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
    }
    sql += "FROM " + table(s) + " t1\n";
    for (size_t b = 0; b < batches.size(); ++b) {
      const auto alias = "b" + std::to_string(b + 1);
      sql += "LEFT JOIN " + table(batches[b]) + " " + alias + "\nON t1." +
             rowid() + " = " + alias + "." + rowid() + "\n";
    }
    sql += "ORDER BY t1." + rowid() + ";\n\n";
    for (const auto& batch : batches) {
      sql += drop_table_if_exists(batch);
    }
    return sql;
  }

  // The features are joined to the population in one statement (in
  // batches joined first when there are many), so that the time grows with
  // the features and the rows rather than with their product, as one
  // UPDATE per feature did. MySQL and MariaDB join at most 61 tables.
  const auto create = [&](const std::string& _table, const std::string& _select,
                          const std::string& _from) {
    if (is(Family::tsql)) {
      return _select + "INTO " + table(_table) + "\n" + _from + ";\n\n";
    }
    return "CREATE TABLE " + table(_table) + " AS\n" + _select + _from +
           ";\n\n";
  };
  const auto join = [&](const std::string& _table, const std::string& _alias) {
    return "LEFT JOIN " + table(_table) + " " + _alias + "\nON t1." + rowid() +
           " = " + _alias + "." + rowid() + "\n";
  };
  const auto feature_table = [](const std::string& _name) {
    return helpers::StringReplacer::replace_all(_name, "feature", "FEATURE");
  };

  std::string sql;
  std::vector<std::string> values;
  std::string joins;
  std::vector<std::string> batches;
  if (_autofeatures.size() <= kSparkBatch) {
    for (size_t i = 0; i < _autofeatures.size(); ++i) {
      const auto alias = "f" + std::to_string(i + 1);
      values.push_back("COALESCE( " + alias + "." + quote(_autofeatures[i]) +
                       ", 0.0 )");
      joins += join(feature_table(_autofeatures[i]), alias);
    }
  } else {
    for (size_t begin = 0; begin < _autofeatures.size(); begin += kSparkBatch) {
      const auto end = std::min(begin + kSparkBatch, _autofeatures.size());
      const auto number = std::to_string(begin / kSparkBatch + 1);
      const auto batch = f + "_BATCH_" + number;
      const auto b = "b" + number;
      batches.push_back(batch);
      std::string select = "SELECT t1." + rowid() + " AS " + rowid();
      std::string batch_joins;
      for (size_t i = begin; i < end; ++i) {
        const auto& name = _autofeatures[i];
        const auto alias = "f" + std::to_string(i - begin + 1);
        select += ",\n       CAST( COALESCE( " + alias + "." + quote(name) +
                  ", 0.0 ) AS " + traits_.float_type_ + " ) AS " + quote(name);
        batch_joins += join(feature_table(name), alias);
        values.push_back(b + "." + quote(name));
      }
      sql += drop_table_if_exists(batch);
      sql += create(batch, select + "\n",
                    "FROM " + table(s) + " t1\n" + batch_joins);
      sql += create_index(batch, "rowid");
      joins += join(batch, b);
    }
  }

  sql += drop_table_if_exists(f);
  sql += create(
      f,
      make_select_of(_autofeatures, values, _targets, _categorical, _numerical),
      "FROM " + table(s) + " t1\n" + joins + "ORDER BY t1." + rowid());
  sql += create_index(f, "rowid");
  for (const auto& batch : batches) {
    sql += drop_table_if_exists(batch);
  }
  return sql;
}

std::string ServerGenerator::make_postprocessing(
    const std::vector<std::string>& _sql) const {
  const auto mark = std::string(traits_.q2_) + ";\n";
  std::string result;
  for (const auto& statement : _sql) {
    const auto pos = statement.find(mark);
    if (pos == std::string::npos) {
      debug::Assert::throw_exception(
          "Could not find end of DROP TABLE IF EXISTS statement.");
    }
    result += statement.substr(0, pos) + mark;
  }
  return result;
}

std::string ServerGenerator::make_sql(
    const std::string& _main_table,
    const std::vector<std::string>& _autofeatures,
    const std::vector<std::string>& _sql,
    const std::vector<std::string>& _targets,
    const std::vector<std::string>& _categorical,
    const std::vector<std::string>& _numerical) const {
  std::string result;
  for (const auto& s : _sql) {
    result += s;
  }
  result += make_feature_table(_main_table, _autofeatures, _targets,
                               _categorical, _numerical, "");
  result += make_postprocessing(_sql);
  return result;
}

// ---------------------------------------------------------------------------
// Words, mapping and trimming

std::string ServerGenerator::split_text_fields(
    const std::shared_ptr<helpers::ColumnDescription>& _desc,
    const bool _for_mapping) const {
  const auto staging = SQLGenerator::to_upper(
      SQLGenerator::make_staging_table_name(_desc->table_));
  const auto col =
      SQLGenerator::to_lower(make_staging_table_colname(_desc->name_));
  const auto target = staging + "__" + SQLGenerator::to_upper(col);
  const auto src = table(staging);
  const auto c = quote(col);
  // The word table is a table of its own, joined to the text's table on
  // its column "rownum" (the join key that the text-field splitter gives
  // it), not a feature's inner query: its name is not the one rownum()
  // gives.
  const auto rn = quote("rownum");

  // The staged text is lower-cased already, except the word "NULL" that
  // stands for a missing text. The text-field splitter's word table is
  // read by the engine's learners and mappings, which lower-case every word
  // they read, so there it becomes "null"; a mapping of the text itself
  // keeps it, as the engine's vocabulary does.
  const auto word = [&](const std::string& _w) {
    return _for_mapping ? _w : fold_case(_w);
  };

  std::string sql = drop_table_if_exists(target);
  switch (traits_.family_) {
    case Family::postgres:
      sql += "CREATE TABLE " + table(target) + " AS\nSELECT t1." + rowid() +
             " AS " + rn + ", " + word("t2.word") + " AS " + c + "\nFROM " +
             src + " t1\nCROSS JOIN LATERAL regexp_split_to_table( t1." + c +
             ", ' ' ) AS t2( word )\nWHERE LENGTH( t2.word ) > 0;\n";
      break;
    case Family::bigquery:
      sql += "CREATE TABLE " + table(target) + " AS\nSELECT t1." + rowid() +
             " AS " + rn + ", " + word("word") + " AS " + c + "\nFROM " + src +
             " t1, UNNEST( SPLIT( t1." + c +
             ", ' ' ) ) AS word\nWHERE LENGTH( word ) > 0;\n";
      break;
    case Family::spark:
      sql += "CREATE TABLE " + table(target) + " AS\nSELECT " + rn + ", " +
             word("word") + " AS " + c + "\nFROM ( SELECT t1." + rowid() +
             " AS " + rn + ", EXPLODE( SPLIT( t1." + c +
             ", ' ' ) ) AS word FROM " + src +
             " t1 ) t2\nWHERE LENGTH( word ) > 0;\n";
      break;
    case Family::tsql:
      sql += "SELECT t1." + rowid() + " AS " + rn + ", " + word("t2.value") +
             " AS " + c + "\nINTO " + table(target) + "\nFROM " + src +
             " t1\nCROSS APPLY STRING_SPLIT( t1." + c +
             ", ' ' ) t2\nWHERE LEN( t2.value ) > 0;\n";
      break;
    case Family::mysql: {
      // The i-th blank-separated piece for every i up to the largest number
      // of pieces in the column; empty pieces (double blanks) are dropped.
      const auto pieces = "( LENGTH( t1." + c + " ) - LENGTH( REPLACE( t1." +
                          c + ", ' ', '' ) ) + 1 )";
      sql +=
          "CREATE TABLE " + table(target) + " AS\nWITH RECURSIVE " +
          quote("numbers") +
          "( n ) AS (\n  SELECT 1\n  UNION ALL\n  SELECT n + 1 FROM " +
          quote("numbers") + "\n  WHERE n < ( SELECT COALESCE( MAX( " + pieces +
          " ), 1 ) FROM " + src + " t1 )\n)\nSELECT t1." + rowid() + " AS " +
          rn + ", " +
          word("CAST( SUBSTRING_INDEX( SUBSTRING_INDEX( t1." + c + ", ' ', " +
               quote("numbers") + ".n ), ' ', -1 ) AS " + text_type() + " )") +
          " AS " + c + "\nFROM " + src + " t1\nINNER JOIN " + quote("numbers") +
          "\nON " + quote("numbers") + ".n <= " + pieces +
          "\nWHERE LENGTH( SUBSTRING_INDEX( SUBSTRING_INDEX( t1." + c +
          ", ' ', " + quote("numbers") + ".n ), ' ', -1 ) ) > 0;\n";
      break;
    }
  }
  sql += "\n";
  if (!_for_mapping) {
    sql += "\n";
  }
  return sql;
}

std::shared_ptr<const MappingGenerator> ServerGenerator::mapping() const {
  if (is(Family::spark)) {
    return std::make_shared<const SparkSQLMapping>(this);
  }
  MappingParams params;
  params.add_column_ = is(Family::tsql) ? "ADD" : "ADD COLUMN";
  if (is(Family::mysql) || is(Family::postgres)) {
    params.create_index_ = [this](const std::string& _a,
                                  const std::string& _b) {
      return create_index(_a, _b);
    };
  }
  params.int_type_ = is(Family::spark) ? "BIGINT" : "INTEGER";
  params.double_type_ = traits_.float_type_;
  params.table_prefix_ = schema();
  params.generator_ = this;
  params.text_type_ = categorical_type();
  params.update_from_ = !is(Family::mysql);
  params.select_into_ = is(Family::tsql);
  return std::make_shared<const GenericMappingGenerator>(params);
}

std::shared_ptr<const TrimmingGenerator> ServerGenerator::trimming() const {
  if (is(Family::spark)) {
    return std::make_shared<const SparkSQLTrimming>(this);
  }
  if (is(Family::mysql)) {
    return std::make_shared<const ServerTrimming>(
        ServerTrimming::Style::mysql, schema(), this, categorical_type());
  }
  if (is(Family::tsql)) {
    return std::make_shared<const ServerTrimming>(
        ServerTrimming::Style::tsql, schema(), this, categorical_type());
  }
  return std::make_shared<const GenericTrimming>(schema(), this,
                                                 categorical_type());
}

}  // namespace transpilation
