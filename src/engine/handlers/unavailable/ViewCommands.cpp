// Commands of column views and expressions that this build does not offer yet.
// Each answers "Command '<type_>' is not available in this build."; nothing
// pretends to succeed. A definition leaves this file when its command is built.

#include <stdexcept>
#include <string>

#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "engine/json/JSON.hpp"

namespace engine {
namespace handlers {

namespace {

[[noreturn]] void unavailable(const std::string& _type) {
  throw std::runtime_error("Command '" + _type +
                           "' is not available in this build.");
}

}  // namespace

void DataFrameManager::get_boolean_column(const std::string&,
                                          const Poco::JSON::Object&,
                                          Poco::Net::StreamSocket*) {
  unavailable("BooleanColumn.get");
}

void DataFrameManager::get_categorical_column(const std::string&,
                                              const Poco::JSON::Object&,
                                              Poco::Net::StreamSocket*) {
  unavailable("StringColumn.get");
}

void DataFrameManager::get_categorical_column_unique(const std::string&,
                                                     const Poco::JSON::Object&,
                                                     Poco::Net::StreamSocket*) {
  unavailable("StringColumn.unique");
}

void DataFrameManager::get_column(const std::string&, const Poco::JSON::Object&,
                                  Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.get");
}

void DataFrameManager::get_column_unique(const std::string&,
                                         const Poco::JSON::Object&,
                                         Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.unique");
}

void DataFrameManager::view_to_arrow(const std::string&,
                                     const Poco::JSON::Object&,
                                     Poco::Net::StreamSocket*) {
  unavailable("View.to_arrow");
}

void DataFrameManager::view_to_parquet(const std::string&,
                                       const Poco::JSON::Object&,
                                       Poco::Net::StreamSocket*) {
  unavailable("View.to_parquet");
}


}  // namespace handlers
}  // namespace engine
