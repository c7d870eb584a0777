// The CREATE TABLE statement for a new table shaped like an existing one.

#include "database/DatabaseSniffer.hpp"

#include "io/StatementMaker.hpp"

namespace database {

std::string DatabaseSniffer::sniff(const fct::Ref<const Connector>& conn,
                                   const std::string& dialect,
                                   const Poco::JSON::Object& description,
                                   const std::string& source_table,
                                   const std::string& target_table) {
  const auto colnames = conn->get_colnames(source_table);
  const auto coltypes = conn->get_coltypes(source_table, colnames);
  return io::StatementMaker::make_statement(target_table, dialect, description,
                                            colnames, coltypes);
}

}  // namespace database
