// Commands of databases that this build does not offer yet. Each answers
// "Command '<type_>' is not available in this build."; nothing pretends to
// succeed. A definition leaves this file when its command is built.

#include <stdexcept>
#include <string>

#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DatabaseManager.hpp"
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

void DataFrameManager::to_db(const std::string&, const Poco::JSON::Object&,
                             Poco::Net::StreamSocket*) {
  unavailable("DataFrame.to_db");
}

void DataFrameManager::view_to_db(const std::string&, const Poco::JSON::Object&,
                                  Poco::Net::StreamSocket*) {
  unavailable("View.to_db");
}

void ProjectManager::add_data_frame_from_db(const std::string&,
                                            const Poco::JSON::Object&,
                                            Poco::Net::StreamSocket*) {
  unavailable("DataFrame.from_db");
}

void ProjectManager::add_data_frame_from_query(const std::string&,
                                               const Poco::JSON::Object&,
                                               Poco::Net::StreamSocket*) {
  unavailable("DataFrame.from_query");
}

}  // namespace handlers
}  // namespace engine
