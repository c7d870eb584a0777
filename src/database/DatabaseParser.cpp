// Makes a connector from a connection description ("db_", "time_formats_" and
// the dialect's own keys) and a password.

#include "database/DatabaseParser.hpp"

#include <Poco/JSON/Array.h>

#include <stdexcept>
#include <vector>

#include "database/BigQuery.hpp"
#include "database/MySQL.hpp"
#include "database/ODBC.hpp"
#include "database/Postgres.hpp"
#include "database/SapHana.hpp"
#include "database/Sqlite3.hpp"

namespace database {
namespace {

std::string get_text(const Poco::JSON::Object& obj, const std::string& key) {
  if (!obj.has(key)) {
    throw std::runtime_error("Value named '" + key + "' not found!");
  }
  return obj.get(key).convert<std::string>();
}

std::vector<std::string> get_texts(const Poco::JSON::Object& obj,
                                   const std::string& key) {
  const auto arr = obj.getArray(key);
  if (!arr) {
    throw std::runtime_error("Array named '" + key + "' not found!");
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < arr->size(); ++i) {
    out.push_back(
        arr->get(static_cast<unsigned int>(i)).convert<std::string>());
  }
  return out;
}

/// The flag of that key; false when the description has none.
bool get_flag(const Poco::JSON::Object& obj, const std::string& key) {
  if (!obj.has(key)) {
    return false;
  }
  const auto value = obj.get(key);
  if (!value.isBoolean()) {
    throw std::runtime_error("Value named '" + key +
                             "' must be true or false!");
  }
  return value.convert<bool>();
}

}  // namespace

// The password goes to the server connectors; SQLite has none.
fct::Ref<Connector> DatabaseParser::parse(const Poco::JSON::Object& description,
                                          const std::string& password) {
  const auto db = get_text(description, "db_");
  const auto time_formats = get_texts(description, "time_formats_");

  if (db == "bigquery") {
    return fct::Ref<BigQuery>::make(description, time_formats);
  }
  if (db == "mysql" || db == "mariadb") {
    return fct::Ref<MySQL>::make(description, password, time_formats);
  }
  if (db == "odbc") {
    return fct::Ref<ODBC>::make(description, password, time_formats);
  }
  if (db == "postgres" || db == "greenplum") {
    return fct::Ref<Postgres>::make(description, password, time_formats);
  }
  if (db == "sap_hana") {
    return fct::Ref<SapHana>::make(description, password, time_formats);
  }
  if (db == "sqlite3") {
    // A SQLite file is made only when asked for ("create_"): a mistyped
    // path is refused, not answered by a new, empty database.
    return fct::Ref<Sqlite3>::make(get_text(description, "name_"), time_formats,
                                   get_flag(description, "create_"));
  }
  throw std::runtime_error("Database of type '" + db + "' not recognized.");
}

}  // namespace database
