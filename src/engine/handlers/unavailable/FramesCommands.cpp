// Commands of data frames and CSV that this build does not offer yet. Each
// answers "Command '<type_>' is not available in this build."; nothing pretends
// to succeed. A definition leaves this file when its command is built.

#include <stdexcept>
#include <string>

#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "engine/json/JSON.hpp"

namespace engine {
namespace handlers {

namespace {

// Stands in for data-frame and project commands by refusing them: each member function passes its
// command's type to one helper, which throws. The stubs read no argument, take no lock and write
// nothing to the socket, so a refused command changes no state. The error text leaves as an
// exception, for the caller to turn into an answer. A program may hold only one definition of a
// member function, so a stub and a working body for the same member cannot be linked together.
[[noreturn]] void unavailable(const std::string& _type) {
  // For "DataFrame.freeze" the text reads "Command 'DataFrame.freeze' is not available in this
  // build."
  throw std::runtime_error("Command '" + _type +
                           "' is not available in this build.");
}

}  // namespace

// The parameters stay unnamed because nothing uses them, but their types must match the
// declaration in the class.
void DataFrameManager::freeze(const std::string&, Poco::Net::StreamSocket*) {
  unavailable("DataFrame.freeze");
}

void DataFrameManager::get_data_frame_content(const std::string&,
                                              const Poco::JSON::Object&,
                                              Poco::Net::StreamSocket*) {
  unavailable("DataFrame.get_content");
}

void DataFrameManager::get_data_frame_html(const std::string&,
                                           const Poco::JSON::Object&,
                                           Poco::Net::StreamSocket*) {
  unavailable("DataFrame.get_html");
}

void DataFrameManager::get_data_frame_string(const std::string&,
                                             Poco::Net::StreamSocket*) {
  unavailable("DataFrame.get_string");
}

// The type is written by hand and not derived from the method's name: get_nbytes reports
// "DataFrame.nbytes", without the "get_". A wrong literal would still compile and would show only
// in the message.
void DataFrameManager::get_nbytes(const std::string&,
                                  Poco::Net::StreamSocket*) {
  unavailable("DataFrame.nbytes");
}

void DataFrameManager::get_nrows(const std::string&, Poco::Net::StreamSocket*) {
  unavailable("DataFrame.nrows");
}

void DataFrameManager::last_change(const std::string&,
                                   Poco::Net::StreamSocket*) {
  unavailable("DataFrame.last_change");
}

void DataFrameManager::refresh(const std::string&, Poco::Net::StreamSocket*) {
  unavailable("DataFrame.refresh");
}

void DataFrameManager::remove_column(const std::string&,
                                     const Poco::JSON::Object&,
                                     Poco::Net::StreamSocket*) {
  unavailable("DataFrame.remove_column");
}

void DataFrameManager::summarize(const std::string&, Poco::Net::StreamSocket*) {
  unavailable("DataFrame.summarize");
}

void DataFrameManager::to_csv(const std::string&, const Poco::JSON::Object&,
                              Poco::Net::StreamSocket*) {
  unavailable("DataFrame.to_csv");
}

// The CSV reader is reported as "read_csv", while the JSON one below is "from_json", although both
// methods are called add_data_frame_from_.
void ProjectManager::add_data_frame_from_csv(const std::string&,
                                             const Poco::JSON::Object&,
                                             Poco::Net::StreamSocket*) {
  unavailable("DataFrame.read_csv");
}

void ProjectManager::add_data_frame_from_json(const std::string&,
                                              const Poco::JSON::Object&,
                                              Poco::Net::StreamSocket*) {
  unavailable("DataFrame.from_json");
}

// Throws without looking at the name, so an unknown frame gets the same answer as an existing one.
void ProjectManager::delete_data_frame(const std::string&,
                                       const Poco::JSON::Object&,
                                       Poco::Net::StreamSocket*) {
  unavailable("DataFrame.delete");
}

// Commands on the project as a whole carry no "DataFrame." prefix in their type, here and in the
// listings below.
void ProjectManager::delete_project(const std::string&,
                                    Poco::Net::StreamSocket*) {
  unavailable("delete_project");
}

void ProjectManager::list_data_frames(Poco::Net::StreamSocket*) {
  unavailable("list_data_frames");
}

void ProjectManager::list_hyperopts(Poco::Net::StreamSocket*) {
  unavailable("list_hyperopts");
}

void ProjectManager::list_pipelines(Poco::Net::StreamSocket*) {
  unavailable("list_pipelines");
}

void ProjectManager::list_projects(Poco::Net::StreamSocket*) {
  unavailable("list_projects");
}

void ProjectManager::load_data_frame(const std::string&,
                                     Poco::Net::StreamSocket*) {
  unavailable("DataFrame.load");
}

void ProjectManager::project_name(Poco::Net::StreamSocket*) {
  unavailable("project_name");
}

// The exception matters here: a plain return would let a caller believe that the frame had been
// stored.
void ProjectManager::save_data_frame(const std::string&,
                                     Poco::Net::StreamSocket*) {
  unavailable("DataFrame.save");
}

void ProjectManager::temp_dir(Poco::Net::StreamSocket*) {
  unavailable("temp_dir");
}

}  // namespace handlers
}  // namespace engine
