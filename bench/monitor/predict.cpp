// The monitor's peak memory for one large "/predict/" body: a real monitor
// and a real engine in a temporary layout, a small deployed pipeline (one
// peripheral table, KiteSpan and a linear regression), then one request
// whose population is about <MiB> mebibytes of JSON. The monitor's peak
// resident size (VmHWM) is read before and after.
// Usage: bench_monitor_predict <folder with monitor and kelto-engine> [MiB]

#include <Poco/Path.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "BenchMonitor.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"

namespace {

namespace api = monitor::api;

using bench_monitor::post;
using bench_monitor::status_kib;

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << "usage: bench_monitor_predict <bin folder> [MiB]\n";
    return 2;
  }
  // Absolute: the links in the layout point at it.
  const std::string bin = Poco::Path(argv[1]).absolute().toString();
  const double mib = argc > 2 ? std::atof(argv[2]) : 64.0;

  bench_monitor::Monitor m(bin, "", {});
  const int pid = m.pid();
  const int http = m.http();
  const int port = m.engine_port();

  // A small model: 40 population rows, 160 peripheral rows.
  api::data::Roles pop_roles;
  pop_roles.join_key = {"id"};
  pop_roles.time_stamp = {"ts"};
  pop_roles.numerical = {"x"};
  pop_roles.target = {"a"};
  api::data::Roles per_roles;
  per_roles.join_key = {"id"};
  per_roles.time_stamp = {"ts"};
  per_roles.numerical = {"v"};
  std::string ids, ts, xs, as, per_ids, per_ts, vs;
  for (int i = 0; i < 40; ++i) {
    const std::string sep = i ? "," : "";
    ids += sep + "\"" + std::to_string(i % 10) + "\"";
    ts += sep + std::to_string(10 + i);
    xs += sep + std::to_string((i * 7) % 5);
    as += sep + std::to_string(i % 3);
    for (int j = 0; j < 4; ++j) {
      const std::string s = per_ids.empty() ? "" : ",";
      per_ids += s + "\"" + std::to_string(i % 10) + "\"";
      per_ts += s + std::to_string(i + 3 * j);
      vs += s + std::to_string((i * j) % 7);
    }
  }
  auto pop = api::data::new_data_frame("pop", pop_roles);
  pop.port(port);
  pop.from_json("{\"id\":[" + ids + "],\"ts\":[" + ts + "],\"x\":[" + xs +
                    "],\"a\":[" + as + "]}",
                std::vector<std::string>{});
  auto per = api::data::new_data_frame("per", per_roles);
  per.port(port);
  per.from_json(
      "{\"id\":[" + per_ids + "],\"ts\":[" + per_ts + "],\"v\":[" + vs + "]}",
      std::vector<std::string>{});
  api::pipeline::Placeholder pop_ph("pop");
  api::pipeline::Placeholder per_ph("per");
  pop_ph.join(per_ph, "id", "id", "ts", "ts", "", 0.0, 0.0, false,
              "many-to-many");
  auto pipe = api::pipeline::new_pipeline(pop_ph, {per_ph});
  pipe.port(port);
  auto learner = api::featurelearning::new_kite_span();
  learner.num_features_ = 5;
  pipe.add_feature_learner(learner);
  pipe.add_predictor(api::predictors::new_linear_regression());
  pipe.fit(nullptr, std::make_shared<api::data::DataFrame>(pop),
           {std::make_shared<api::data::DataFrame>(per)});
  pipe.deploy(true);
  const auto target = "/predict/bench/" + pipe.name();

  const std::string peripheral =
      "[{\"id\":[" + per_ids + "],\"ts\":[" + per_ts + "],\"v\":[" + vs + "]}]";
  const auto body_of = [&](std::size_t _bytes) {
    // Rows of about 10 bytes: "id", ts and x.
    const std::size_t rows = std::max<std::size_t>(1, _bytes / 10);
    std::string id = "[", t = "[", x = "[";
    for (std::size_t r = 0; r < rows; ++r) {
      const std::string sep = r ? "," : "";
      id += sep + "\"" + std::to_string(r % 10) + "\"";
      t += sep + std::to_string(20 + r % 50);
      x += sep + std::to_string(r % 5);
    }
    return "{\"peripheral\":" + peripheral + ",\"population\":{\"id\":" + id +
           "],\"ts\":" + t + "],\"x\":" + x + "]},\"timeFormats\":[]}";
  };
  // A small request first, so that the baseline holds what every request
  // needs (threads, buffers).
  for (int i = 0; i < 100; ++i) {
    try {
      const auto [status, text] = post(http, target, body_of(1000));
      if (status == 200) break;
      if (i == 99) std::cerr << "warm-up: " << status << " " << text << "\n";
    } catch (const std::exception& ex) {
      if (i == 99) std::cerr << "warm-up: " << ex.what() << "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const long base_rss = status_kib(pid, "VmRSS");
  const long base_hwm = status_kib(pid, "VmHWM");
  const auto body = body_of(static_cast<std::size_t>(mib * 1048576.0));
  const auto t0 = std::chrono::steady_clock::now();
  const auto [status, answer] = post(http, target, body);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  const long hwm = status_kib(pid, "VmHWM");
  const double body_mib = static_cast<double>(body.size()) / 1048576.0;
  const double growth_mib = static_cast<double>(hwm - base_rss) / 1024.0;
  std::printf("body %.1f MiB: status %d, %.1f s, answer %.1f MiB\n", body_mib,
              status, secs, static_cast<double>(answer.size()) / 1048576.0);
  std::printf(
      "monitor resident before %.1f MiB (peak so far %.1f MiB), "
      "peak after %.1f MiB\n",
      static_cast<double>(base_rss) / 1024.0,
      static_cast<double>(base_hwm) / 1024.0,
      static_cast<double>(hwm) / 1024.0);
  std::printf("peak growth %.1f MiB = %.2fx the body (goal: below 3x)\n",
              growth_mib, growth_mib / body_mib);
  if (status != 200) std::printf("answer: %.300s\n", answer.c_str());
  return status == 200 ? 0 : 1;
}
