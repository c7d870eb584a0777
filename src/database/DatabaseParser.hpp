#ifndef DATABASE_DATABASEPARSER_HPP_
#define DATABASE_DATABASEPARSER_HPP_

// Makes a connector from a connection description ("db_", "time_formats_" and
// the dialect's own keys) and a password.

#include <Poco/JSON/Object.h>

#include <string>

#include "database/Connector.hpp"
#include "fct/Ref.hpp"

namespace database {

/// Makes a connector from a connection description ("db_", "time_formats_"
/// and the dialect's own keys) and a password. The password is handed to
/// the connector only, never kept or logged here. A SQLite description
/// names an existing file, or sets "create_" to true to make a new one.
class DatabaseParser {
 public:
  static fct::Ref<Connector> parse(const Poco::JSON::Object& description,
                                   const std::string& password);
};

}  // namespace database

#endif  // DATABASE_DATABASEPARSER_HPP_
