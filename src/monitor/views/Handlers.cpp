#include "monitor/views/Handlers.hpp"

#include <map>
#include <mutex>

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

}  // namespace

std::string NotAvailable(const std::string& command) {
  return "Command '" + command + "' is not available in this build.";
}

void DataFrameLister::PostDataFrame(const std::string& body,
                                    const std::string& project,
                                    Poco::Net::StreamSocket& conn) const {
  structs::DataFrame df;
  try {
    df = structs::DataFrame::from_json(*json::parse_object(body));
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
    (*vars.DataFramesMap)[df.Name] = std::move(df);
  }
  reply(conn, "Success!");
}

void DataFrameLister::RemoveDataFrame(const std::string& body,
                                      const std::string& project,
                                      Poco::Net::StreamSocket& conn) const {
  std::map<std::string, std::string> fields;
  try {
    fields = decode_string_map(body);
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
  const std::unique_lock<std::shared_mutex> lock(*vars.Lock);
  vars.DataFramesMap->erase(fields["name"]);
  reply(conn, "Success!");
}

void DataBaseTableViewer::PostDataBaseTables(
    const std::string& body, const std::string& project,
    Poco::Net::StreamSocket& conn) const {
  std::map<std::string, std::vector<std::string>> tables;
  try {
    const auto obj = json::parse_object(body);
    for (auto it = obj->begin(); it != obj->end(); ++it) {
      std::vector<std::string> names;
      if (!it->second.isEmpty()) {
        json::read(it->second, it->first, &names);
      }
      tables[it->first] = std::move(names);
    }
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
    *vars.DataBaseTables = std::move(tables);
  }
  reply(conn, "Success!");
}

void HyperOptRunListener::LaunchHyperOpt(const std::string&,
                                         const std::string&,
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
  structs::Hyperopt record;
  try {
    record = structs::Hyperopt::from_json(*json::parse_object(body));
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
    const auto name = record.Cmd.Name;
    (*vars.HyperoptsMap)[name] = std::move(record);
  }
  reply(conn, "Success!");
}

void HyperoptLister::RemoveHyperopt(const std::string& body,
                                    const std::string& project,
                                    Poco::Net::StreamSocket& conn) const {
  std::map<std::string, std::string> fields;
  try {
    fields = decode_string_map(body);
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
  const std::unique_lock<std::shared_mutex> lock(*vars.Lock);
  vars.HyperoptsMap->erase(fields["name"]);
  reply(conn, "Success!");
}

void PipelineLister::PostPipeline(const std::string& body,
                                  const std::string& project,
                                  Poco::Net::StreamSocket& conn) const {
  structs::Pipeline pipeline;
  try {
    pipeline = structs::Pipeline::from_json(*json::parse_object(body));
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
    const auto name = pipeline.Name;
    (*vars.PipelinesMap)[name] = std::move(pipeline);
  }
  reply(conn, "Success!");
}

void PipelineLister::RemovePipeline(const std::string& body,
                                    const std::string& project,
                                    Poco::Net::StreamSocket& conn) const {
  std::map<std::string, std::string> fields;
  try {
    fields = decode_string_map(body);
  } catch (const std::exception& ex) {
    reply(conn, ex.what());
    return;
  }
  const auto it = fields.find("name");
  if (it == fields.end()) {
    reply(conn, "'name' not found!");
    return;
  }
  data::StandardVariables vars;
  try {
    vars = projects.GetStandardVars(project);
  } catch (const std::exception& ex) {
    reply(conn, ex.what());
    return;
  }
  const std::unique_lock<std::shared_mutex> lock(*vars.Lock);
  vars.PipelinesMap->erase(it->second);
  reply(conn, "Success!");
}

void UserManager::DeleteAllUsers(Poco::Net::StreamSocket& conn) const {
  reply(conn, NotAvailable("deleteallusers"));
}

}  // namespace monitor::views
