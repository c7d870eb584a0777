#ifndef DATABASE_DATABASESNIFFER_HPP_
#define DATABASE_DATABASESNIFFER_HPP_

// The CREATE TABLE statement for a new table shaped like an existing one.

#include <Poco/JSON/Object.h>

#include <string>

#include "database/Connector.hpp"
#include "fct/Ref.hpp"

namespace database {

/// The CREATE TABLE statement for a new table shaped like an existing one.
class DatabaseSniffer {
 public:
  static std::string sniff(const fct::Ref<const Connector>& conn,
                           const std::string& dialect,
                           const Poco::JSON::Object& description,
                           const std::string& source_table,
                           const std::string& target_table);
};

}  // namespace database

#endif  // DATABASE_DATABASESNIFFER_HPP_
