#ifndef IO_STATEMENTMAKER_HPP_
#define IO_STATEMENTMAKER_HPP_

// Writes the CREATE TABLE statement of a table for each SQL dialect that the
// connectors speak, and the "python" answer of the sniff commands.

#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

#include "transpilation/Datatype.hpp"

namespace io {

/// Writes the CREATE TABLE statement of a table for each SQL dialect that
/// the connectors speak, and the "python" answer of the sniff commands.
/// Identifiers are quoted with the dialect's quote characters, the closing
/// quote character doubled inside a name; string literals double the '.
/// SQLite3 statements are written by the SQLite3 dialect object
/// (transpilation::SQLite3Generator); the server dialects keep their tables
/// here until they have dialect objects of their own.
class StatementMaker {
 public:
  static std::string make_statement(
      const std::string& table, const std::string& dialect,
      const Poco::JSON::Object& description,
      const std::vector<std::string>& colnames,
      const std::vector<transpilation::Datatype>& coltypes);

  static std::string make_statement_bigquery(
      const std::string& project_id, const std::string& database_id,
      const std::string& table, const std::vector<std::string>& colnames,
      const std::vector<transpilation::Datatype>& coltypes);

  static std::string make_statement_mysql(
      const std::string& table, const std::vector<std::string>& colnames,
      const std::vector<transpilation::Datatype>& coltypes);

  static std::string make_statement_odbc(
      const std::string& table, const std::vector<std::string>& colnames,
      const std::vector<transpilation::Datatype>& coltypes,
      const Poco::JSON::Object& description);

  static std::string make_statement_postgres(
      const std::string& table, const std::vector<std::string>& colnames,
      const std::vector<transpilation::Datatype>& coltypes);

  static std::string make_statement_python(
      const std::vector<std::string>& colnames,
      const std::vector<transpilation::Datatype>& coltypes);

  static std::string make_statement_sap_hana(
      const std::string& table, const std::string& default_schema,
      const std::vector<std::string>& colnames,
      const std::vector<transpilation::Datatype>& coltypes);

  static std::string make_statement_sqlite(
      const std::string& table, const std::vector<std::string>& colnames,
      const std::vector<transpilation::Datatype>& coltypes);

  static std::string to_string_bigquery(transpilation::Datatype type);
  static std::string to_string_mysql(transpilation::Datatype type);
  static std::string to_string_odbc(transpilation::Datatype type,
                                    const std::string& double_precision,
                                    const std::string& integer,
                                    const std::string& text);
  static std::string to_string_postgres(transpilation::Datatype type);
  static std::string to_string_sap_hana(transpilation::Datatype type);
  static std::string to_string_sqlite(transpilation::Datatype type);

  /// The largest length in bytes among the texts; 0 for none.
  static size_t find_max_size(const std::vector<std::string>& texts);

  /// The name split at every "." and joined with closing + "." + opening;
  /// the closing character is doubled inside every part. The caller adds
  /// the outer quote characters.
  static std::string handle_schema(const std::string& name,
                                   const std::string& opening,
                                   const std::string& closing);

  /// opening + name (closing character doubled inside) + closing.
  static std::string quote(const std::string& name, const std::string& opening,
                           const std::string& closing);

  /// The text between single quotes, every ' doubled.
  static std::string quote_literal(const std::string& text);

 private:
  static void check_lengths(
      const std::vector<std::string>& colnames,
      const std::vector<transpilation::Datatype>& coltypes);
};

}  // namespace io

#endif  // IO_STATEMENTMAKER_HPP_
