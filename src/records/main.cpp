// kelto-records: writes the files made from the engine's record tables, or
// checks that the committed ones are current.
//
//   kelto-records write ROOT   rewrite them in the source tree ROOT
//   kelto-records check ROOT   exit 1 naming each one that is not current
//
// `cmake --build build --target records_write` builds it first, then writes:
// a kelto-records older than the tables writes what they said then.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "records/Records.hpp"

namespace {

// The README holds the list of client defaults between these lines.
constexpr const char* BEGIN = "<!-- client defaults: begin -->\n";
constexpr const char* END = "<!-- client defaults: end -->\n";

std::string read_file(const std::string& _path) {
  std::ifstream in(_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The README with the list between the markers replaced, or "" when the
/// markers are missing.
std::string with_client_defaults(const std::string& _readme) {
  const auto begin = _readme.find(BEGIN);
  const auto end = _readme.find(END);
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    return "";
  }
  const auto from = begin + std::string(BEGIN).size();
  return _readme.substr(0, from) + records::client_defaults_markdown() +
         _readme.substr(end);
}

/// The sources this program is built from that hold the tables: a program
/// older than one of them writes what the tables said before.
constexpr const char* TABLE_SOURCES[] = {
    "src/records/Records.cpp",
    "src/records/Records.hpp",
    "src/records/Writers.cpp",
    "src/records/EngineWriter.cpp",
    "src/records/main.cpp",
    "src/records/MonitorWriter.cpp",
    "src/records/PipelineWriter.cpp",
    "src/records/SearchWriter.cpp",
    "src/records/PageRows.cpp",
    "src/records/PageRows.hpp",
    "src/schema/enums/Aggregation.hpp",
    "src/schema/enums/AggregationTable.hpp",
    "src/quillan/aggregations/KindTable.hpp"};

/// The first table source under ROOT that is newer than this program, or ""
/// (also when the program's own file cannot be read).
std::string newer_source(const std::string& _root) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "";
  const auto built = fs::last_write_time(self, error);
  if (error) return "";
  for (const char* source : TABLE_SOURCES) {
    const auto changed = fs::last_write_time(fs::path(_root) / source, error);
    if (!error && changed > built) return source;
  }
  return "";
}

struct Output {
  std::string path_;
  std::function<std::string(const std::string&)> make_;
};

}  // namespace

int main(int _argc, char** _argv) {
  if (_argc != 3 ||
      (std::string(_argv[1]) != "write" && std::string(_argv[1]) != "check")) {
    std::cerr << "Usage: kelto-records write|check ROOT\n";
    return 2;
  }
  const std::string mode = _argv[1];
  const std::string root = _argv[2];
  if (const auto source = newer_source(root); !source.empty()) {
    std::cerr << "kelto-records is older than " << source
              << ", and would write what the tables said before: build it "
                 "first (cmake --build build --target records_write builds it "
                 "and writes; or build-test).\n";
    return 2;
  }
  std::vector<Output> outputs = {
      {"python/kelto/records.json",
       [](const std::string&) { return records::records_json(); }},
      {"src/monitor/api/RecordDefaults.hpp",
       [](const std::string&) { return records::monitor_defaults_header(); }},
      {"src/monitor/api/Records.generated.hpp",
       [](const std::string&) { return records::monitor_records_header(); }},
      {"src/monitor/api/Records.generated.cpp",
       [](const std::string&) { return records::monitor_records_source(); }},
      {"src/monitor/api/commands/Pipeline.generated.hpp",
       [](const std::string&) { return records::monitor_pipeline_header(); }},
      {"src/monitor/api/commands/Pipeline.generated.cpp",
       [](const std::string&) { return records::monitor_pipeline_source(); }},
      {"src/monitor/api/hyperopt/Subspaces.generated.hpp",
       [](const std::string&) { return records::monitor_subspaces_header(); }},
      {"README.md", &with_client_defaults},
  };
  for (const auto& header : records::engine_headers()) {
    outputs.push_back({header.path_, [text = header.text_](const std::string&) {
                         return text;
                       }});
  }
  int status = 0;
  for (const auto& output : outputs) {
    const auto path = root + "/" + output.path_;
    const auto current = read_file(path);
    const auto wanted = output.make_(current);
    if (wanted.empty()) {
      std::cerr << output.path_ << ": the markers " << BEGIN << " and " << END
                << " are missing.\n";
      status = 1;
      continue;
    }
    if (current == wanted) {
      continue;
    }
    if (mode == "write") {
      std::ofstream(path, std::ios::binary) << wanted;
      std::cout << "wrote " << output.path_ << "\n";
    } else {
      std::cerr << output.path_
                << " is not what the record tables give: run cmake --build "
                   "build --target records_write (or build-test), which "
                   "builds kelto-records and writes it, and commit the "
                   "result.\n";
      status = 1;
    }
  }
  return status;
}
