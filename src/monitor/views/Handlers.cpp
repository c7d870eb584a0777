#include "monitor/views/Handlers.hpp"

#include <map>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/structs/Structs.hpp"

namespace monitor::views {

namespace comm = api::communication;
namespace json = api::commands::json;

namespace {

void reply(Poco::Net::StreamSocket& conn, const std::string& text) {
  comm::SendString(conn, text);
}

/// A JSON object whose values must all be strings.
std::map<std::string, std::string> decode_string_map(const std::string& body) {
  const auto obj = json::parse_object(body);
  std::map<std::string, std::string> out;
  for (auto it = obj->begin(); it != obj->end(); ++it) {
    std::string value;
    json::read(it->second, it->first, &value);
    out[it->first] = value;
  }
  return out;
}

/// The "name" of a removal body; a body without one names "".
std::string removal_name(const std::string& body) {
  return decode_string_map(body)["name"];
}

/// The "name" of a removal body, which must be there.
std::string required_removal_name(const std::string& body) {
  const auto fields = decode_string_map(body);
  const auto it = fields.find("name");
  if (it == fields.end()) {
    throw std::runtime_error("'name' not found!");
  }
  return it->second;
}

/// Decodes the body, looks up the project and hands both to `change` under
/// the project's write lock. The reply is the first error (decoding first,
/// then the project), else "Success!".
template <class Decode, class Change>
void update_project(const data::Projects& projects, const std::string& body,
                    const std::string& project, Poco::Net::StreamSocket& conn,
                    const Decode& decode, const Change& change) {
  std::invoke_result_t<const Decode&, const std::string&> value;
  try {
    value = decode(body);
  } catch (const std::exception& ex) {
    reply(conn, ex.what());
    return;
  }
  data::StandardVariables vars;
  try {
    vars = projects.GetStandardVars(project);
  } catch (const std::exception& ex) {
    reply(conn, ex.what());
    return;
  }
  {
    const std::unique_lock<std::shared_mutex> lock(*vars.Lock);
    change(vars, std::move(value));
  }
  reply(conn, "Success!");
}

/// One of the project's maps of posted records, by name.
template <class Record>
using RecordMap =
    std::shared_ptr<std::map<std::string, Record>> data::StandardVariables::*;

/// Keeps the posted record in the project's map under the name that
/// `name_of` reads from it.
template <class Record, class NameOf>
void post_record(const data::Projects& projects, const std::string& body,
                 const std::string& project, Poco::Net::StreamSocket& conn,
                 RecordMap<Record> map, const NameOf& name_of) {
  update_project(
      projects, body, project, conn,
      [](const std::string& text) {
        return Record::from_json(*json::parse_object(text));
      },
      [map, &name_of](const data::StandardVariables& vars, Record record) {
        const auto name = name_of(record);
        (*(vars.*map))[name] = std::move(record);
      });
}

/// Drops the record that the body names from the project's map.
template <class Record, class NameOfBody>
void remove_record(const data::Projects& projects, const std::string& body,
                   const std::string& project, Poco::Net::StreamSocket& conn,
                   RecordMap<Record> map, const NameOfBody& name_of_body) {
  update_project(projects, body, project, conn, name_of_body,
                 [map](const data::StandardVariables& vars,
                       const std::string& name) { (vars.*map)->erase(name); });
}

}  // namespace

std::string NotAvailable(const std::string& command) {
  return "Command '" + command + "' is not available in this build.";
}

void DataFrameLister::PostDataFrame(const std::string& body,
                                    const std::string& project,
                                    Poco::Net::StreamSocket& conn) const {
  post_record(projects, body, project, conn,
              &data::StandardVariables::DataFramesMap,
              [](const structs::DataFrame& df) { return df.Name; });
}

void DataFrameLister::RemoveDataFrame(const std::string& body,
                                      const std::string& project,
                                      Poco::Net::StreamSocket& conn) const {
  remove_record(projects, body, project, conn,
                &data::StandardVariables::DataFramesMap, removal_name);
}

void DataBaseTableViewer::PostDataBaseTables(
    const std::string& body, const std::string& project,
    Poco::Net::StreamSocket& conn) const {
  update_project(
      projects, body, project, conn,
      [](const std::string& text) {
        std::map<std::string, std::vector<std::string>> tables;
        const auto obj = json::parse_object(text);
        for (auto it = obj->begin(); it != obj->end(); ++it) {
          std::vector<std::string> names;
          if (!it->second.isEmpty()) {
            json::read(it->second, it->first, &names);
          }
          tables[it->first] = std::move(names);
        }
        return tables;
      },
      [](const data::StandardVariables& vars,
         std::map<std::string, std::vector<std::string>> tables) {
        *vars.DataBaseTables = std::move(tables);
      });
}

void HyperOptRunListener::LaunchHyperOpt(const std::string&, const std::string&,
                                         Poco::Net::StreamSocket& conn,
                                         const comm::Logger*) const {
  reply(conn, NotAvailable("launchhyperopt"));
}

void HyperOptRunListener::LaunchTuningRoutine(const std::string&,
                                              const std::string&,
                                              Poco::Net::StreamSocket& conn,
                                              const comm::Logger*) const {
  reply(conn, NotAvailable("tune"));
}

void HyperoptLister::PostHyperopt(const std::string& body,
                                  const std::string& project,
                                  Poco::Net::StreamSocket& conn) const {
  post_record(projects, body, project, conn,
              &data::StandardVariables::HyperoptsMap,
              [](const structs::Hyperopt& h) { return h.Cmd.Name; });
}

void HyperoptLister::RemoveHyperopt(const std::string& body,
                                    const std::string& project,
                                    Poco::Net::StreamSocket& conn) const {
  remove_record(projects, body, project, conn,
                &data::StandardVariables::HyperoptsMap, removal_name);
}

void PipelineLister::PostPipeline(const std::string& body,
                                  const std::string& project,
                                  Poco::Net::StreamSocket& conn) const {
  post_record(projects, body, project, conn,
              &data::StandardVariables::PipelinesMap,
              [](const structs::Pipeline& p) { return p.Name; });
}

void PipelineLister::RemovePipeline(const std::string& body,
                                    const std::string& project,
                                    Poco::Net::StreamSocket& conn) const {
  remove_record(projects, body, project, conn,
                &data::StandardVariables::PipelinesMap, required_removal_name);
}

void UserManager::DeleteAllUsers(Poco::Net::StreamSocket& conn) const {
  reply(conn, NotAvailable("deleteallusers"));
}

}  // namespace monitor::views
