// The SQL of the database servers (PostgreSQL, MySQL/MariaDB, T-SQL,
// BigQuery, Spark SQL): quoting, literals, types and names. The staging
// tables, the aggregations and the feature tables are in ServerStaging.cpp,
// ServerAggregations.cpp and ServerFeatureTables.cpp.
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

#include "transpilation/ServerGeneratorSupport.hpp"

namespace transpilation {

using namespace server;  // NOLINT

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

std::string ServerGenerator::type_name(
    const transpilation::Datatype _type) const {
  switch (_type) {
    case transpilation::Datatype::double_precision:
      return traits_.ddl_types_[0];
    case transpilation::Datatype::integer:
      return traits_.ddl_types_[1];
    case transpilation::Datatype::string:
      return traits_.ddl_types_[2];
    case transpilation::Datatype::time_stamp:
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

std::optional<std::uint64_t> ServerGenerator::categorical_length() const {
  // A dialect with a plain string type (STRING) writes no length at all.
  if (traits_.string_type_[0] != '\0') {
    return std::nullopt;
  }
  return params_.nchar_categorical_;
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

  const std::string mapping = schema::Macros::mapping();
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
  // The imputation and its dummy read the source's value, which holds NaN
  // in PostgreSQL, Spark and BigQuery: it is missing there, as in the
  // engine. The source's column may be of any type of numbers (or a text):
  // it is cast to the floating point type first, since an INTEGER, BIGINT
  // or NUMERIC column cannot be compared with NaN (PostgreSQL refuses to
  // read 'NaN' as an integer). BigQuery's NaN equals nothing, so that
  // NULLIF does not find it: its value is read as the staging reads it (see
  // make_staging_table_column).
  const bool nan = is(Family::postgres) || is(Family::spark);
  const bool bigquery = is(Family::bigquery);
  const std::string f = traits_.float_type_;
  const std::string nan_open = nan        ? "NULLIF( CAST( "
                               : bigquery ? kReadNanBegin
                                          : "";
  const std::string nan_close =
      nan        ? " AS " + f + " ), CAST( 'NaN' AS " + f + " ) )"
      : bigquery ? kReadNanEnd
                 : "";
  // The text functions read a category that the source holds as a number
  // (an INTEGER column of product codes) as its text: PostgreSQL, BigQuery,
  // T-SQL (and DuckDB, which runs the Spark scripts here) have no
  // SUBSTRING or regular expression of an integer. MySQL converts by itself,
  // and its cast to CHAR would give the text the connection's collation.
  std::string as_text_open;
  std::string as_text_close;
  switch (traits_.family_) {
    case Family::postgres:
      as_text_open = "CAST( ";
      as_text_close = " AS TEXT )";
      break;
    case Family::bigquery:
    case Family::spark:
      as_text_open = "CAST( ";
      as_text_close = " AS STRING )";
      break;
    case Family::tsql:
      as_text_open = "CAST( ";
      as_text_close = " AS NVARCHAR(MAX) )";
      break;
    case Family::mysql:
      break;
  }
  // The domain of an e-mail address is the text from its first "@" on,
  // when a "." follows; else none. Each dialect writes it with its own
  // functions: regular expressions where it has them (a "." of the pattern
  // matches line breaks too), a subquery that names the text once in
  // T-SQL.
  std::string email_open;
  std::string email_close;
  switch (traits_.family_) {
    case Family::postgres:
      email_open = "SUBSTRING( ";
      email_close = " FROM '@.*[.].*$' )";
      break;
    case Family::mysql:
      email_open = "NULLIF( REGEXP_SUBSTR( ";
      email_close = ", '(?s)@.*[.].*' ), '' )";
      break;
    case Family::bigquery:
      email_open = "REGEXP_EXTRACT( ";
      email_close = ", '(?s)@.*[.].*' )";
      break;
    case Family::spark:
      email_open = "NULLIF( REGEXP_EXTRACT( ";
      email_close = ", '(?s)(@.*[.].*)', 1 ), '' )";
      break;
    case Family::tsql:
      email_open =
          "( SELECT CASE WHEN CHARINDEX( '@', v ) > 0 AND CHARINDEX( '.', v, "
          "CHARINDEX( '@', v ) ) > 0 THEN SUBSTRING( v, CHARINDEX( '@', v ), "
          "2147483647 ) END FROM ( SELECT ";
      email_close = " AS v ) AS e )";
      break;
  }
  email_open += as_text_open;
  email_close = as_text_close + email_close;
  const std::vector<Rendering> renderings = {
      {"$KELTO_GENERATED_TS", 0, ""},
      {"$KELTO_OPEN_BRACKET", 1, "( "},
      {"$KELTO_CLOSE_BRACKET", -1, " )"},
      {"$KELTO_EMAIL_DOMAIN", 1, email_open},
      {"$KELTO_EMAIL_END", -1, email_close},
      {"$KELTO_IMPUTATION_BEGIN", 1, "COALESCE( " + nan_open},
      {"$KELTO_IMPUTATION_REPLACEMENT", -1, nan_close + ", "},
      {"$KELTO_IMPUTATION_END", -1, " )"},
      {"$KELTO_DUMMY_BEGIN", 1, "( CASE WHEN " + nan_open},
      {"$KELTO_DUMMY_END", -1, nan_close + " IS NULL THEN 1 ELSE 0 END )"},
      {"$KELTO_DIFFSTR", -1, ""},
      {"$KELTO_SUBSTRING", 1, traits_.substring_open_ + as_text_open},
      {"$KELTO_BEGIN", -1, as_text_close + ", "},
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
    name = schema::StringReplacer::replace_all(name, r.marker_, replacement);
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
      schema::StringReplacer::replace_all(name.substr(0, start), kPrefix, "");
  const auto postfix =
      schema::StringReplacer::replace_all(name.substr(end), kPostfix, "");
  auto inner = name.substr(start, end - start);

  if (contains(inner, schema::Macros::column())) {
    inner = schema::Macros::get_param(inner, schema::Macros::column());
  }

  const auto [p, q] = edit_prefix_postfix(_raw_name, prefix, postfix);
  return std::make_tuple(p, inner, q);
}

std::pair<std::string, std::string> ServerGenerator::edit_prefix_postfix(
    const std::string& _raw_name, const std::string& _prefix,
    const std::string& _postfix) const {
  if (!contains(_raw_name, schema::Macros::diffstr()) ||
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
  if (contains(_raw_name, schema::Macros::alias())) {
    const auto value =
        schema::Macros::get_param(_raw_name, schema::Macros::alias());
    if (value != kT1OrT2 && !contains(_raw_name, schema::Macros::mapping())) {
      alias = value;
    }
  }
  const auto unmarked = [](std::string _text) {
    for (const auto& marker : {kReadNanBegin, kReadNanEnd}) {
      _text = schema::StringReplacer::replace_all(_text, marker, "");
    }
    return _text;
  };
  const auto name =
      SQLGenerator::to_lower(SQLGenerator::replace_non_alphanumeric(unmarked(
          alias + (alias.empty() ? "" : "__") + prefix + inner + postfix)));
  // A database cuts a longer name or refuses it (an e-mail domain's
  // expression in T-SQL alone is 144 bytes): two long names that agree in
  // their first bytes would be one column.
  return fit_name(name);
}

std::string ServerGenerator::fit_name(const std::string& _name) const {
  return traits_.longest_name_ > 0
             ? fit_identifier(_name, traits_.longest_name_)
             : _name;
}

std::string ServerGenerator::staging_table_name(
    const std::string& _name) const {
  const std::string marker = schema::Macros::text_field();
  const auto pos = _name.find(marker);
  if (pos == std::string::npos) {
    return SQLGenerator::make_staging_table_name(_name);
  }
  return word_table_name(_name.substr(0, pos),
                         _name.substr(pos + marker.size()));
}

std::string ServerGenerator::word_table_name(const std::string& _table,
                                             const std::string& _column) const {
  // Named by the staged column, not by the source's: a long column's name is
  // fitted (and so the word table's name, which the table's name lengthens,
  // is fitted from the same text wherever it is written).
  return SQLGenerator::to_upper(SQLGenerator::make_staging_table_name(_table)) +
         "__" +
         SQLGenerator::to_upper(
             SQLGenerator::to_lower(make_staging_table_colname(_column)));
}

std::string ServerGenerator::make_staging_table_column(
    const std::string& _raw_name, const std::string& _alias) const {
  if (contains(_raw_name, kNoJoinKey) || contains(_raw_name, kSelfJoinKey)) {
    return "1";
  }
  const auto [prefix, inner, postfix] = demangle_colname(_raw_name);
  auto alias = _alias;
  if (contains(_raw_name, schema::Macros::alias()) && !_alias.empty()) {
    const auto value =
        schema::Macros::get_param(_raw_name, schema::Macros::alias());
    if (value != kT1OrT2) {
      alias = value;
    }
  }
  return read_marked_nan(alias.empty()
                             ? prefix + inner + postfix
                             : prefix + alias + "." + quote(inner) + postfix);
}

std::string ServerGenerator::read_marked_nan(const std::string& _sql) const {
  const std::string begin = kReadNanBegin;
  const std::string end = kReadNanEnd;
  auto sql = _sql;
  for (auto close = sql.find(end); close != std::string::npos;
       close = sql.find(end)) {
    const auto open = sql.rfind(begin, close);
    if (open == std::string::npos) {
      debug::Assert::throw_exception(
          "Error: Macros in colname do not make sense!");
    }
    const auto value =
        sql.substr(open + begin.size(), close - open - begin.size());
    sql.replace(open, close + end.size() - open, read_nan(value));
  }
  return sql;
}

// ---------------------------------------------------------------------------
// Words, mapping and trimming

std::string ServerGenerator::split_text_fields(
    const std::shared_ptr<schema::ColumnDescription>& _desc,
    const bool _for_mapping) const {
  const auto staging = SQLGenerator::to_upper(
      SQLGenerator::make_staging_table_name(_desc->table_));
  const auto col =
      SQLGenerator::to_lower(make_staging_table_colname(_desc->name_));
  const auto target = word_table_name(_desc->table_, _desc->name_);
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
