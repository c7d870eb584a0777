// Writes the CREATE TABLE statement of a table for each SQL dialect that the
// connectors speak, and the "python" answer of the sniff commands.

#include "io/StatementMaker.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "util/Roles.hpp"
#include "transpilation/BigQueryGenerator.hpp"
#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/PostgreSQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace io {
namespace {

namespace roles = util::roles;

// Turns a table name, column names and inferred types into the text that creates the table.
// Control enters at make_statement, which checks the lengths, picks a builder by the dialect's
// name and reads from the connection's description the settings that builder needs. The SQL
// builders put a quoted table name in front of a column list, which make_colnames writes for each
// of them but SQLite. Nothing is run against a database here, and the only state kept between
// calls is constant type tables and dialect objects.
std::string get_text(const Poco::JSON::Object& obj, const std::string& key) {
  // Asked first because get() gives an empty value for a missing key, and converting that would
  // fail without naming the key.
  if (!obj.has(key)) {
    throw std::runtime_error("Value named '" + key + "' not found!");
  }
  return obj.get(key).convert<std::string>();
}

// Doubles each occurrence of quote, so that the text can stand between such quotes without ending
// them early: a"b becomes a""b. An empty quote returns the text unchanged; the loop could not
// advance on it, since find would match at the same position forever.
std::string double_char(const std::string& text, const std::string& quote) {
  if (quote.empty()) {
    return text;
  }
  std::string out;
  out.reserve(text.size());
  size_t p = 0;
  while (true) {
    const auto e = text.find(quote, p);
    if (e == std::string::npos) {
      out.append(text, p, std::string::npos);
      return out;
    }
    out.append(text, p, e - p);
    out += quote;
    out += quote;
    // Continues behind the occurrence just copied, so the doubled pair in the output is never
    // searched again.
    p = e + quote.size();
  }
}

// Takes a name that is already quoted, and qualified where the dialect needs it; nothing is
// escaped here.
std::string drop_line(const std::string& qualified) {
  return "DROP TABLE IF EXISTS " + qualified + ";\n\n";
}

/// A dialect's names of the column types; undetermined columns get none.
struct TypeNames {
  // The members are filled by position, so their order must match the braces of kSapHana and of
  // the ODBC calls. They are views: the texts behind them must outlive the object, which holds for
  // literals and for the locals of make_statement_odbc.
  std::string_view double_precision;
  std::string_view integer;
  std::string_view string;
  std::string_view time_stamp;

  std::string operator()(transpilation::Datatype type) const {
    switch (type) {
      case transpilation::Datatype::double_precision:
        return std::string(double_precision);
      case transpilation::Datatype::integer:
        return std::string(integer);
      case transpilation::Datatype::string:
        return std::string(string);
      case transpilation::Datatype::time_stamp:
        return std::string(time_stamp);
      default:
        // Reached for unknown_type, the type of a column in which no field was seen. The column is
        // then written with its name alone.
        return "";
    }
  }
};

using TypeNameFn = std::function<std::string(transpilation::Datatype)>;

/// The server databases' type names, as their dialect objects give them.
template <class DialectType>
std::string dialect_type_name(const transpilation::Datatype type) {
  // Built on the first call for each dialect type, with default parameters, and shared by all
  // later calls.
  static const DialectType dialect{transpilation::TranspilationParams{}};
  return dialect.type_name(type);
}

const TypeNameFn kBigquery =
    &dialect_type_name<transpilation::BigQueryGenerator>;
const TypeNameFn kMysql = &dialect_type_name<transpilation::MySQLGenerator>;
const TypeNameFn kPostgres =
    &dialect_type_name<transpilation::PostgreSQLGenerator>;
// Time stamps share the text type here, so the last two entries are equal.
constexpr TypeNames kSapHana{"REAL", "INTEGER", "NVARCHAR(5000)",
                             "NVARCHAR(5000)"};

/// The column list of a CREATE TABLE statement: one quoted name a line,
/// the types aligned, closed by ");".
std::string make_colnames(const std::vector<std::string>& colnames,
                          const std::vector<transpilation::Datatype>& coltypes,
                          const std::string& opening,
                          const std::string& closing,
                          const TypeNameFn& type_names) {
  // Padding is measured on the raw names: with "id" and "price" the maximum is 5, so "id" gets 3
  // extra blanks before its type. The maximum comes from this same list, so the subtraction below
  // cannot wrap around. Characters doubled by quoting are not counted, which shifts only the
  // alignment.
  const auto max_size = StatementMaker::find_max_size(colnames);
  std::string s;
  for (size_t i = 0; i < colnames.size(); ++i) {
    s += "    " + StatementMaker::quote(colnames[i], opening, closing) + " " +
         std::string(max_size - colnames[i].size(), ' ') +
         type_names(coltypes[i]);
    // The last column closes the whole statement; callers append nothing after this list.
    s += (i + 1 < colnames.size()) ? ",\n" : ");\n";
  }
  return s;
}

}  // namespace

// The builders index coltypes by the position of the name, so fewer types than names would read
// past the end. Surplus types are accepted and ignored.
void StatementMaker::check_lengths(
    const std::vector<std::string>& colnames,
    const std::vector<transpilation::Datatype>& coltypes) {
  if (coltypes.size() < colnames.size()) {
    throw std::runtime_error(
        "Got " + std::to_string(colnames.size()) + " column names, but only " +
        std::to_string(coltypes.size()) + " column types.");
  }
}

std::string StatementMaker::make_statement(
    const std::string& table, const std::string& dialect,
    const Poco::JSON::Object& description,
    const std::vector<std::string>& colnames,
    const std::vector<transpilation::Datatype>& coltypes) {
  check_lengths(colnames, coltypes);
  if (dialect == "bigquery") {
    // Both keys must be present, or get_text throws, although the project does not appear in the
    // statement.
    const auto project_id = get_text(description, "project_id");
    const auto database_id = get_text(description, "database_id");
    return make_statement_bigquery(project_id, database_id, table, colnames,
                                   coltypes);
  }
  if (dialect == "mysql") {
    return make_statement_mysql(table, colnames, coltypes);
  }
  if (dialect == "odbc") {
    return make_statement_odbc(table, colnames, coltypes, description);
  }
  if (dialect == "postgres") {
    return make_statement_postgres(table, colnames, coltypes);
  }
  if (dialect == "python") {
    return make_statement_python(colnames, coltypes);
  }
  if (dialect == "sap_hana") {
    const auto schema = get_text(description, "default_schema");
    return make_statement_sap_hana(table, schema, colnames, coltypes);
  }
  if (dialect == "sqlite3") {
    return make_statement_sqlite(table, colnames, coltypes);
  }
  // Dialect names are compared exactly, so a different case such as "MySQL" ends here too.
  throw std::runtime_error("SQL dialect '" + dialect + "' not known!");
}

// BigQuery qualifies a table by its data set; the project comes from the
// connection.
std::string StatementMaker::make_statement_bigquery(
    [[maybe_unused]] const std::string& project_id,
    const std::string& database_id, const std::string& table,
    const std::vector<std::string>& colnames,
    const std::vector<transpilation::Datatype>& coltypes) {
  check_lengths(colnames, coltypes);
  const auto qualified =
      quote(database_id, "`", "`") + "." + quote(table, "`", "`");
  return drop_line(qualified) + "CREATE TABLE " + qualified + "(\n" +
         make_colnames(colnames, coltypes, "`", "`", kBigquery);
}

std::string StatementMaker::make_statement_mysql(
    const std::string& table, const std::vector<std::string>& colnames,
    const std::vector<transpilation::Datatype>& coltypes) {
  check_lengths(colnames, coltypes);
  const auto q = quote(table, "`", "`");
  return drop_line(q) + "CREATE TABLE " + q + "(\n" +
         make_colnames(colnames, coltypes, "`", "`", kMysql);
}

std::string StatementMaker::make_statement_odbc(
    const std::string& table, const std::vector<std::string>& colnames,
    const std::vector<transpilation::Datatype>& coltypes,
    const Poco::JSON::Object& description) {
  check_lengths(colnames, coltypes);
  const auto double_precision = get_text(description, "double_precision");
  const auto escape_chars = get_text(description, "escape_chars");
  const auto integer = get_text(description, "integer");
  const auto text = get_text(description, "text");

  // Character 0 of escape_chars opens a quoted name and character 1 closes it. A blank or a
  // missing character means no quote on that side: "[]" gives [ and ], while a text of two blanks
  // leaves names bare.
  const auto pick = [&](size_t i) -> std::string {
    if (escape_chars.size() <= i || escape_chars[i] == ' ') {
      return "";
    }
    return std::string(1, escape_chars[i]);
  };
  const auto opening = pick(0);
  const auto closing = pick(1);

  // Splitting at dots needs both quotes, since each part is closed and reopened around the dot.
  // Otherwise the name stays whole, and only a closing quote inside it, if there is one, is
  // doubled.
  const auto name = (!opening.empty() && !closing.empty())
                        ? handle_schema(table, opening, closing)
                        : double_char(table, closing);

  // No drop statement comes first, unlike in the other SQL builders.
  return "CREATE TABLE " + opening + name + closing + "(\n" +
         make_colnames(colnames, coltypes, opening, closing,
                       TypeNames{double_precision, integer, text, text});
}

std::string StatementMaker::make_statement_postgres(
    const std::string& table, const std::vector<std::string>& colnames,
    const std::vector<transpilation::Datatype>& coltypes) {
  check_lengths(colnames, coltypes);
  // handle_schema supplies only the inner quotes, so the outer pair is added here: s.t becomes
  // "s"."t".
  const auto q = "\"" + handle_schema(table, "\"", "\"") + "\"";
  return drop_line(q) + "CREATE TABLE " + q + "(\n" +
         make_colnames(colnames, coltypes, "\"", "\"", kPostgres);
}

std::string StatementMaker::make_statement_python(
    const std::vector<std::string>& colnames,
    const std::vector<transpilation::Datatype>& coltypes) {
  check_lengths(colnames, coltypes);
  Poco::JSON::Array::Ptr floats = new Poco::JSON::Array();
  Poco::JSON::Array::Ptr strings = new Poco::JSON::Array();
  for (size_t i = 0; i < colnames.size(); ++i) {
    // Integers count as numbers along with doubles; everything else, including time stamps and
    // undetermined columns, goes to the texts.
    if (coltypes[i] == transpilation::Datatype::double_precision ||
        coltypes[i] == transpilation::Datatype::integer) {
      floats->add(colnames[i]);
    } else {
      strings->add(colnames[i]);
    }
  }
  Poco::JSON::Object obj;
  obj.set(roles::unused_float, floats);
  obj.set(roles::unused_string, strings);
  std::ostringstream out;
  obj.stringify(out);
  return out.str();
}

std::string StatementMaker::make_statement_sap_hana(
    const std::string& table, const std::string& default_schema,
    const std::vector<std::string>& colnames,
    const std::vector<transpilation::Datatype>& coltypes) {
  check_lengths(colnames, coltypes);
  // This statement is later embedded in a string literal, so it passes through two layers of
  // escaping: double quotes in the names are doubled here, single quotes when quote_literal wraps
  // the whole text.
  const auto drop_stmt = "DROP TABLE " + quote(default_schema, "\"", "\"") +
                         "." + quote(table, "\"", "\"");
  std::string s;
  s += "CREATE OR REPLACE PROCEDURE adhocdroptableifexists "
       "LANGUAGE SQLSCRIPT AS myrowid INTEGER;\n";
  s += "BEGIN\n";
  s += "myrowid := 0;\n";
  // The count of matching tables decides whether the drop runs, so a table that does not exist
  // causes no error. The names are compared as string values here, hence quote_literal instead of
  // quote.
  s += "SELECT COUNT(*) INTO myrowid FROM PUBLIC.M_TABLES "
       "WHERE SCHEMA_NAME = " +
       quote_literal(default_schema) +
       " AND TABLE_NAME = " + quote_literal(table) + ";\n";
  s += "IF ( :myrowid > 0 ) THEN\n";
  s += "EXEC " + quote_literal(drop_stmt) + ";\n";
  s += "END IF;\n";
  s += "END;\n\n";
  // SAP HANA folds unquoted names to upper case, so the procedure created above in lower case is
  // found under this quoted upper-case name. It is a helper for this script only and is dropped
  // right after the call.
  s += "CALL \"ADHOCDROPTABLEIFEXISTS\"();\n";
  s += "DROP PROCEDURE ADHOCDROPTABLEIFEXISTS;\n\n";
  s += "CREATE TABLE " + quote(table, "\"", "\"") + "(\n";
  s += make_colnames(colnames, coltypes, "\"", "\"", kSapHana);
  return s;
}

// The SQLite3 dialect object writes the names, the drop statement and the
// types, as in the scripts it exports.
std::string StatementMaker::make_statement_sqlite(
    const std::string& table, const std::vector<std::string>& colnames,
    const std::vector<transpilation::Datatype>& coltypes) {
  check_lengths(colnames, coltypes);
  const transpilation::SQLite3Generator dialect;
  const auto max_size = find_max_size(colnames);
  std::string s = dialect.drop_table_if_exists(table) + "CREATE TABLE " +
                  dialect.quote_identifier(table) + "(\n";
  // Same layout as make_colnames, but quoting and type names come from the dialect object; a
  // change to the layout has to be made in both places.
  for (size_t i = 0; i < colnames.size(); ++i) {
    s += "    " + dialect.quote_identifier(colnames[i]) + " " +
         std::string(max_size - colnames[i].size(), ' ') +
         dialect.type_name(coltypes[i]);
    s += (i + 1 < colnames.size()) ? ",\n" : ");\n";
  }
  return s;
}

std::string StatementMaker::to_string_bigquery(transpilation::Datatype type) {
  return kBigquery(type);
}

std::string StatementMaker::to_string_mysql(transpilation::Datatype type) {
  return kMysql(type);
}

std::string StatementMaker::to_string_odbc(transpilation::Datatype type,
                                           const std::string& double_precision,
                                           const std::string& integer,
                                           const std::string& text) {
  // The text type is passed twice because it also serves time stamps, as in make_statement_odbc.
  return TypeNames{double_precision, integer, text, text}(type);
}

std::string StatementMaker::to_string_postgres(transpilation::Datatype type) {
  return kPostgres(type);
}

std::string StatementMaker::to_string_sap_hana(transpilation::Datatype type) {
  return kSapHana(type);
}

std::string StatementMaker::to_string_sqlite(transpilation::Datatype type) {
  return transpilation::SQLite3Generator().type_name(type);
}

// Sizes are in bytes, and an empty list gives 0.
size_t StatementMaker::find_max_size(const std::vector<std::string>& texts) {
  size_t m = 0;
  for (const auto& t : texts) {
    m = std::max(m, t.size());
  }
  return m;
}

// Quotes each dot-separated part on its own, leaving the outermost quotes to the caller: with
// double quotes, s.t becomes s"."t. A name without a dot only has its closing quotes doubled.
// Every dot separates, so a table name that itself contains one cannot be expressed.
std::string StatementMaker::handle_schema(const std::string& name,
                                          const std::string& opening,
                                          const std::string& closing) {
  std::string out;
  size_t p = 0;
  while (true) {
    const auto e = name.find('.', p);
    const auto part =
        name.substr(p, e == std::string::npos ? std::string::npos : e - p);
    out += double_char(part, closing);
    if (e == std::string::npos) {
      return out;
    }
    out += closing + "." + opening;
    p = e + 1;
  }
}

// Only the closing character is doubled, as it alone could end the name: with [ and ], a]b becomes
// [a]]b]. Dots are kept as part of the name, unlike in handle_schema.
std::string StatementMaker::quote(const std::string& name,
                                  const std::string& opening,
                                  const std::string& closing) {
  return opening + double_char(name, closing) + closing;
}

std::string StatementMaker::quote_literal(const std::string& text) {
  return "'" + double_char(text, "'") + "'";
}

}  // namespace io
