#ifndef KELTO_TESTS_MONITOR_ENGINEPROJECT_HPP_
#define KELTO_TESTS_MONITOR_ENGINEPROJECT_HPP_

// A test case over one project of a real monitor with the real engine: the
// monitor is started before each case and shut down after it, and frames
// are uploaded from CSV text through the monitor's own client.

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "monitor/MonitorProcess.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"

namespace kelto::test::monitor {

class EngineProject : public ::testing::Test {
 protected:
  explicit EngineProject(std::string _project)
      : project_(std::move(_project)) {}

  void SetUp() override {
    if (!Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists()) {
      GTEST_SKIP() << "kelto-engine not built";
    }
    MonitorOptions options;
    options.engine = "kelto-engine";
    monitor_ = std::make_unique<MonitorProcess>(options);
    ::monitor::api::communication::tcp_port = monitor_->tcp_port();
    ::monitor::api::engine::set_project(project_);
  }

  void TearDown() override {
    if (monitor_) {
      ::monitor::api::engine::shutdown();
      monitor_->wait(std::chrono::seconds(20));
    }
  }

  /// A frame uploaded from CSV text with the given roles.
  ::monitor::api::pipeline::Table upload(
      const std::string& _name, const std::string& _csv,
      const ::monitor::api::data::Roles& _roles) {
    const auto path = monitor_->work_dir() + "/" + _name + ".csv";
    std::ofstream(path, std::ios::binary) << _csv;
    ::monitor::api::data::RawData raw;
    raw.read(path);
    auto df = ::monitor::api::data::new_data_frame(_name, _roles);
    df.read_raw_data(raw, false);
    return std::make_shared<::monitor::api::data::DataFrame>(df);
  }

  std::unique_ptr<MonitorProcess> monitor_;

 private:
  std::string project_;
};

}  // namespace kelto::test::monitor

#endif  // KELTO_TESTS_MONITOR_ENGINEPROJECT_HPP_
