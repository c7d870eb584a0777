// Commands of Arrow and Parquet exchange that this build does not offer yet.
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

void DataFrameManager::add_float_column(const Poco::JSON::Object&,
                                        Poco::Net::StreamSocket*) {
  unavailable("FloatColumn");
}

void DataFrameManager::add_string_column(const Poco::JSON::Object&,
                                         Poco::Net::StreamSocket*) {
  unavailable("StringColumn");
}

void DataFrameManager::append_to_data_frame(const std::string&,
                                            Poco::Net::StreamSocket*) {
  unavailable("DataFrame.append");
}

void DataFrameManager::get_data_frame(Poco::Net::StreamSocket*) {
  unavailable("DataFrame.get");
}

void DataFrameManager::to_arrow(const std::string&, Poco::Net::StreamSocket*) {
  unavailable("DataFrame.to_arrow");
}

void DataFrameManager::to_parquet(const std::string&, const Poco::JSON::Object&,
                                  Poco::Net::StreamSocket*) {
  unavailable("DataFrame.to_parquet");
}

void ProjectManager::add_data_frame_from_arrow(const std::string&,
                                               const Poco::JSON::Object&,
                                               Poco::Net::StreamSocket*) {
  unavailable("DataFrame.from_arrow");
}

void ProjectManager::add_data_frame_from_parquet(const std::string&,
                                                 const Poco::JSON::Object&,
                                                 Poco::Net::StreamSocket*) {
  unavailable("DataFrame.read_parquet");
}

}  // namespace handlers
}  // namespace engine
