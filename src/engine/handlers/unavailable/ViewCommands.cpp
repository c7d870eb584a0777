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

void DataFrameManager::add_float_column(const std::string&,
                                        const Poco::JSON::Object&,
                                        Poco::Net::StreamSocket*) {
  unavailable("DataFrame.add_column");
}

void DataFrameManager::add_string_column(const std::string&,
                                         const Poco::JSON::Object&,
                                         Poco::Net::StreamSocket*) {
  unavailable("DataFrame.add_categorical_column");
}

void DataFrameManager::aggregate(const std::string&, const Poco::JSON::Object&,
                                 Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.aggregate");
}

void DataFrameManager::calc_categorical_column_plots(const std::string&,
                                                     const Poco::JSON::Object&,
                                                     Poco::Net::StreamSocket*) {
  unavailable("DataFrame.calc_categorical_column_plots");
}

void DataFrameManager::calc_column_plots(const std::string&,
                                         const Poco::JSON::Object&,
                                         Poco::Net::StreamSocket*) {
  unavailable("DataFrame.calc_column_plots");
}

void DataFrameManager::concat(const std::string&, const Poco::JSON::Object&,
                              Poco::Net::StreamSocket*) {
  unavailable("DataFrame.concat");
}

void DataFrameManager::get_boolean_column(const std::string&,
                                          const Poco::JSON::Object&,
                                          Poco::Net::StreamSocket*) {
  unavailable("BooleanColumn.get");
}

void DataFrameManager::get_boolean_column_content(const std::string&,
                                                  const Poco::JSON::Object&,
                                                  Poco::Net::StreamSocket*) {
  unavailable("BooleanColumn.get_content");
}

void DataFrameManager::get_boolean_column_nrows(const std::string&,
                                                const Poco::JSON::Object&,
                                                Poco::Net::StreamSocket*) {
  unavailable("BooleanColumn.get_nrows");
}

void DataFrameManager::get_categorical_column(const std::string&,
                                              const Poco::JSON::Object&,
                                              Poco::Net::StreamSocket*) {
  unavailable("StringColumn.get");
}

void DataFrameManager::get_categorical_column_content(
    const std::string&, const Poco::JSON::Object&, Poco::Net::StreamSocket*) {
  unavailable("StringColumn.get_content");
}

void DataFrameManager::get_categorical_column_nrows(const std::string&,
                                                    const Poco::JSON::Object&,
                                                    Poco::Net::StreamSocket*) {
  unavailable("StringColumn.get_nrows");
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

void DataFrameManager::get_column_nrows(const std::string&,
                                        const Poco::JSON::Object&,
                                        Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.get_nrows");
}

void DataFrameManager::get_column_unique(const std::string&,
                                         const Poco::JSON::Object&,
                                         Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.unique");
}

void DataFrameManager::get_float_column_content(const std::string&,
                                                const Poco::JSON::Object&,
                                                Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.get_content");
}

void DataFrameManager::get_subroles(const std::string&,
                                    const Poco::JSON::Object&,
                                    Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.get_subroles");
}

void DataFrameManager::get_subroles_categorical(const std::string&,
                                                const Poco::JSON::Object&,
                                                Poco::Net::StreamSocket*) {
  unavailable("StringColumn.get_subroles");
}

void DataFrameManager::get_unit(const std::string&, const Poco::JSON::Object&,
                                Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.get_unit");
}

void DataFrameManager::get_unit_categorical(const std::string&,
                                            const Poco::JSON::Object&,
                                            Poco::Net::StreamSocket*) {
  unavailable("StringColumn.get_unit");
}

void DataFrameManager::get_view_content(const std::string&,
                                        const Poco::JSON::Object&,
                                        Poco::Net::StreamSocket*) {
  unavailable("View.get_content");
}

void DataFrameManager::get_view_nrows(const std::string&,
                                      const Poco::JSON::Object&,
                                      Poco::Net::StreamSocket*) {
  unavailable("View.get_nrows");
}

void DataFrameManager::set_subroles(const std::string&,
                                    const Poco::JSON::Object&,
                                    Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.set_subroles");
}

void DataFrameManager::set_subroles_categorical(const std::string&,
                                                const Poco::JSON::Object&,
                                                Poco::Net::StreamSocket*) {
  unavailable("StringColumn.set_subroles");
}

void DataFrameManager::set_unit(const std::string&, const Poco::JSON::Object&,
                                Poco::Net::StreamSocket*) {
  unavailable("FloatColumn.set_unit");
}

void DataFrameManager::set_unit_categorical(const std::string&,
                                            const Poco::JSON::Object&,
                                            Poco::Net::StreamSocket*) {
  unavailable("StringColumn.set_unit");
}

void DataFrameManager::view_to_arrow(const std::string&,
                                     const Poco::JSON::Object&,
                                     Poco::Net::StreamSocket*) {
  unavailable("View.to_arrow");
}

void DataFrameManager::view_to_csv(const std::string&,
                                   const Poco::JSON::Object&,
                                   Poco::Net::StreamSocket*) {
  unavailable("View.to_csv");
}

void DataFrameManager::view_to_parquet(const std::string&,
                                       const Poco::JSON::Object&,
                                       Poco::Net::StreamSocket*) {
  unavailable("View.to_parquet");
}

void ProjectManager::add_data_frame_from_view(const std::string&,
                                              const Poco::JSON::Object&,
                                              Poco::Net::StreamSocket*) {
  unavailable("DataFrame.from_view");
}

}  // namespace handlers
}  // namespace engine
