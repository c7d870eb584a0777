/*
 * Builds a temporary folder with a project "p" in it, and the shared records that the page
 * functions read, with empty maps for data frames, pipelines and tables. A test then adds files
 * and named records through the helper methods. The object owns the folder and deletes it with all
 * its content when it goes out of scope.
 */
#ifndef TESTS_MONITOR_DATA_PAGEPROJECT_HPP_
#define TESTS_MONITOR_DATA_PAGEPROJECT_HPP_

// A project folder and the monitor's records of it, made for a test of the
// page records and removed after it.

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/config/Config.hpp"
#include "monitor/data/ProjectLock.hpp"
#include "monitor/data/Projects.hpp"

namespace kelto::test {

struct Project {
  std::string dir_;
  monitor::data::StandardVariables vars_;

  Project() {
    Poco::TemporaryFile tmp;
    // Without this call tmp would delete its path when the constructor ends, and with it the
    // folder created below.
    tmp.keep();
    dir_ = tmp.path();
    Poco::File(dir_ + "/p").createDirectories();
    auto config = std::make_shared<monitor::config::Config>();
    config->project_directory_ = dir_;
    vars_.config_ = config;
    vars_.current_project_name_ = std::make_shared<std::string>("p");
    vars_.data_frames_map_ = std::make_shared<
        std::map<std::string, monitor::api::structs::DataFrame>>();
    vars_.pipelines_map_ = std::make_shared<
        std::map<std::string, monitor::api::structs::Pipeline>>();
    vars_.data_base_tables_ =
        std::make_shared<std::map<std::string, std::vector<std::string>>>();
    vars_.engine_port_ = std::make_shared<int>(1);
    vars_.lock_ = std::make_shared<monitor::data::ProjectLock>();
  }
  ~Project() {
    // An exception that left the destructor would end the whole test program, so a failed removal
    // is ignored.
    try {
      Poco::File(dir_).remove(true);
    } catch (...) {
    }
  }

  // The path is relative to the project folder: "a/b.json" lands in dir_/p/a, which is created if
  // needed. An existing file is replaced.
  void write(const std::string& _rel, const std::string& _text) const {
    const auto path = dir_ + "/p/" + _rel;
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream(path, std::ios::binary) << _text;
  }

  // A second call with the same name returns the existing record, and the reference stays valid
  // while others are added.
  monitor::api::structs::DataFrame& df(const std::string& _name) {
    auto& d = (*vars_.data_frames_map_)[_name];
    d.name_ = _name;
    return d;
  }

  monitor::api::structs::Pipeline& pipe(const std::string& _name) {
    auto& p = (*vars_.pipelines_map_)[_name];
    p.name_ = _name;
    return p;
  }
};

}  // namespace kelto::test

#endif  // TESTS_MONITOR_DATA_PAGEPROJECT_HPP_
