// What the page-route tests against the real monitor and engine share: the
// HTTP and engine calls they make and the fixture of a monitor with the real
// engine.
#ifndef KELTO_TESTS_MONITOR_PAGES_PAGESWITHENGINE_HPP_
#define KELTO_TESTS_MONITOR_PAGES_PAGESWITHENGINE_HPP_

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "monitor/HttpClient.hpp"
#include "monitor/MonitorProcess.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/engine/Plots.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/data/helpers/Tables.hpp"

namespace kelto::test::monitor {

namespace comm = ::monitor::api::communication;
namespace apidata = ::monitor::api::data;

inline bool engine_built() {
  return Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists();
}

inline std::string get(int _port, const std::string& _target,
                       int* _status = nullptr) {
  std::string target;
  Poco::URI::encode(_target, " ", target);
  const auto r = http(_port, "GET", target);
  if (_status != nullptr) *_status = r.status;
  return r.body;
}

/// One engine command with an optional second string; the engine's reply.
inline std::string engine_command(int _port, const std::string& _cmd,
                                  const std::string& _second = "") {
  auto s = comm::create_connection_to_engine(_port);
  comm::send_string(s, _cmd);
  if (!_second.empty()) comm::send_string(s, _second);
  const auto reply = comm::recv_string(s);
  comm::close_socket(s);
  return reply;
}

inline void upload(int _port, const std::string& _name,
                   const apidata::Roles& _roles, const std::string& _columns) {
  auto df = apidata::new_data_frame(_name, _roles);
  df.port(_port);
  df.from_json(_columns, std::vector<std::string>{});
}

inline int start_project(MonitorProcess& _monitor, const std::string& _name) {
  const auto replies = _monitor.command("setproject", "\"" + _name + "\"");
  if (replies.size() != 2) return 0;
  return std::stoi(replies[1]);
}

/// Waits (bounded) until the route answers the expected text.
inline bool eventually(int _http, const std::string& _target,
                       const std::string& _expected) {
  for (int i = 0; i < 100; ++i) {
    if (get(_http, _target) == _expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

/// The 4-digit texts of python3 for the statistics of the values.
inline std::vector<std::string> python_summary(
    const std::vector<double>& _values) {
  std::string list;
  for (const double v : _values) list += std::to_string(v) + ",";
  const std::string cmd =
      "python3 -c \"import statistics as s; v=[" + list +
      "]; print('\\n'.join('%.4g' % x for x in [s.mean(v), min(v), max(v), "
      "s.median(v), s.pstdev(v), len(v)]))\"";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  if (pipe == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof(buf), pipe) != nullptr) {
    std::string line(buf);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    out.push_back(line);
  }
  pclose(pipe);
  return out;
}

/// A fitted pipeline over "pop" and "per" of the running project.
inline std::string fit_small_pipeline(int _port) {
  namespace api = ::monitor::api;
  apidata::Roles pop_roles;
  pop_roles.join_key = {"id"};
  pop_roles.target = {"y"};
  apidata::Roles per_roles;
  per_roles.join_key = {"id"};
  per_roles.numerical = {"v"};
  std::string ids, ys, per_ids, vs;
  for (int i = 0; i < 40; ++i) {
    ids += (i ? "," : "") + std::string("\"") + std::to_string(i) + "\"";
    ys += (i ? "," : "") + std::to_string((i * 3) % 7);
    for (int j = 0; j < 3; ++j) {
      per_ids += (per_ids.empty() ? "" : ",") + std::string("\"") +
                 std::to_string(i) + "\"";
      vs += (vs.empty() ? "" : ",") + std::to_string(i * j + (i % 2) * 5);
    }
  }
  upload(_port, "pop", pop_roles, "{\"id\":[" + ids + "],\"y\":[" + ys + "]}");
  upload(_port, "per", per_roles,
         "{\"id\":[" + per_ids + "],\"v\":[" + vs + "]}");
  api::pipeline::Placeholder pop("pop");
  const api::pipeline::Placeholder per("per");
  pop.join(per, "id", "id", "", "", "", 0.0, 0.0, false, "many-to-many");
  auto pipe = api::pipeline::new_pipeline(pop, {per});
  pipe.port(_port);
  auto learner = api::featurelearning::new_kite_span();
  learner.num_features_ = 3;
  pipe.add_feature_learner(learner);
  pipe.add_predictor(api::predictors::new_linear_regression());
  const auto frame = [_port](const std::string& _name) {
    auto df = apidata::new_data_frame(_name, apidata::Roles());
    df.port(_port);
    return std::make_shared<apidata::DataFrame>(df);
  };
  pipe.fit(nullptr, frame("pop"), {frame("per")});
  return pipe.name();
}

class PagesWithEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
    MonitorOptions options;
    options.engine = "kelto-engine";
    monitor_ = std::make_unique<MonitorProcess>(options);
    http_ = monitor_->http_port();
  }

  std::unique_ptr<MonitorProcess> monitor_;
  int http_ = 0;
};

}  // namespace kelto::test::monitor

#endif  // KELTO_TESTS_MONITOR_PAGES_PAGESWITHENGINE_HPP_
