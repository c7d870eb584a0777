// The monitor under large uploads and stalled requests: a real monitor and
// a real engine in a temporary layout.
//   1. The monitor's peak resident size (VmHWM) while one CSV upload of
//      about <MiB> mebibytes goes through "/uploaddataframe/", then while
//      four go at once (each in a fresh monitor).
//   2. A normal "/predict/" request to a small deployed pipeline while four
//      other "/predict/" requests have sent half their bodies and stall.
// Usage: bench_monitor_uploads <folder with monitor and kelto-engine> [MiB]

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchMonitor.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"

namespace {

namespace api = monitor::api;
using bench_monitor::Monitor;
using bench_monitor::post;
using bench_monitor::status_kib;

const char* const kSettings = ",\"noLogin\":true,\"maxRequestBody\":268435456";

/// The upload form's body: a CSV of about `_bytes` bytes (a join key, a
/// category, two numbers per row) as its "csv" text.
std::string upload_body(const std::string& _name, std::size_t _bytes) {
  std::string csv = "id,kind,x,y\n";
  csv.reserve(_bytes + 64);
  for (std::size_t r = 0; csv.size() < _bytes; ++r) {
    csv += "c" + std::to_string(r % 10000) + "," +
           (r % 3 == 0 ? "\"a,b\"" : "b") + "," + std::to_string(r % 997) +
           ".25," + std::to_string((r * 7) % 1000) + "\n";
  }
  std::string escaped;
  escaped.reserve(csv.size() + csv.size() / 8);
  for (const char c : csv) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped.push_back(c);
    }
  }
  return "{\"project\":\"bench\",\"name\":\"" + _name +
         "\",\"roles\":{\"join_key\":[\"id\"],\"categorical\":[\"kind\"],"
         "\"numerical\":[\"x\",\"y\"]},\"csv\":\"" +
         escaped + "\"}";
}

/// Uploads `_n` bodies at once into a fresh monitor and prints the peak.
bool measure_uploads(const std::string& _bin, int _n, double _mib) {
  Monitor m(_bin, kSettings, {"-no-login"});
  std::vector<std::string> bodies;
  for (int i = 0; i < _n; ++i) {
    bodies.push_back(upload_body("upload" + std::to_string(i),
                                 static_cast<std::size_t>(_mib * 1048576.0)));
  }
  // A small upload first, so that the baseline holds what every request
  // needs (threads, buffers).
  post(m.http(), "/uploaddataframe/", upload_body("warm", 1000));
  const long base = status_kib(m.pid(), "VmRSS");
  double total_mib = 0.0;
  for (const auto& b : bodies) total_mib += static_cast<double>(b.size());
  total_mib /= 1048576.0;
  std::vector<std::thread> threads;
  std::vector<int> statuses(bodies.size());
  std::vector<std::string> answers(bodies.size());
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        std::tie(statuses[i], answers[i]) =
            post(m.http(), "/uploaddataframe/", bodies[i]);
      } catch (const std::exception& ex) {
        answers[i] = ex.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  const long hwm = status_kib(m.pid(), "VmHWM");
  const double growth = static_cast<double>(hwm - base) / 1024.0;
  bool ok = true;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (statuses[i] != 200) {
      ok = false;
      std::printf("upload %zu: status %d: %.300s\n", i, statuses[i],
                  answers[i].c_str());
    }
  }
  std::printf(
      "%d upload%s at once, %.1f MiB of bodies: %.1f s, monitor resident "
      "before %.1f MiB, peak after %.1f MiB, growth %.1f MiB = %.2fx the "
      "bodies (goal: below 3x)\n",
      _n, _n == 1 ? "" : "s", total_mib, secs,
      static_cast<double>(base) / 1024.0, static_cast<double>(hwm) / 1024.0,
      growth, growth / total_mib);
  return ok;
}

/// Times a normal "/predict/" while four others stall half-way.
bool measure_stalls(const std::string& _bin) {
  Monitor m(_bin, kSettings, {"-no-login"});
  const int port = m.engine_port();
  api::data::Roles pop_roles;
  pop_roles.join_key = {"id"};
  pop_roles.numerical = {"x"};
  pop_roles.target = {"a"};
  api::data::Roles per_roles;
  per_roles.join_key = {"id"};
  per_roles.numerical = {"v"};
  std::string ids, xs, as, per_ids, vs;
  for (int i = 0; i < 40; ++i) {
    const std::string sep = i ? "," : "";
    ids += sep + "\"" + std::to_string(i % 10) + "\"";
    xs += sep + std::to_string((i * 7) % 5);
    as += sep + std::to_string(i % 3);
    for (int j = 0; j < 4; ++j) {
      const std::string s = per_ids.empty() ? "" : ",";
      per_ids += s + "\"" + std::to_string(i % 10) + "\"";
      vs += s + std::to_string((i * j) % 7);
    }
  }
  auto pop = api::data::new_data_frame("pop", pop_roles);
  pop.port(port);
  pop.from_json("{\"id\":[" + ids + "],\"x\":[" + xs + "],\"a\":[" + as + "]}",
                std::vector<std::string>{});
  auto per = api::data::new_data_frame("per", per_roles);
  per.port(port);
  per.from_json("{\"id\":[" + per_ids + "],\"v\":[" + vs + "]}",
                std::vector<std::string>{});
  api::pipeline::Placeholder pop_ph("pop");
  api::pipeline::Placeholder per_ph("per");
  pop_ph.join(per_ph, "id", "id", "", "", "", 0.0, 0.0, false, "many-to-many");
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
  const std::string body = "{\"peripheral\":[{\"id\":[" + per_ids +
                           "],\"v\":[" + vs + "]}],\"population\":{\"id\":[" +
                           ids + "],\"x\":[" + xs + "]}}";
  for (int i = 0; i < 100; ++i) {
    if (post(m.http(), target, body).first == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> stalled;
  for (int i = 0; i < 4; ++i) {
    auto s = std::make_unique<Poco::Net::StreamSocket>();
    s->connect(Poco::Net::SocketAddress("127.0.0.1",
                                        static_cast<Poco::UInt16>(m.http())));
    const std::string head = "POST " + target +
                             " HTTP/1.1\r\nHost: localhost\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" +
                             body.substr(0, body.size() / 2);
    s->sendBytes(head.data(), static_cast<int>(head.size()));
    stalled.push_back(std::move(s));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double worst = 0.0;
  bool ok = true;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto [status, answer] = post(m.http(), target, body);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
            .count();
    worst = std::max(worst, secs);
    if (status != 200) {
      ok = false;
      std::printf("predict: status %d: %.300s\n", status, answer.c_str());
    }
  }
  std::printf(
      "10 normal /predict/ requests while 4 bodies stall: slowest %.3f s "
      "(goal: within 1 s)\n",
      worst);
  return ok && worst < 1.0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << "usage: bench_monitor_uploads <bin folder> [MiB]\n";
    return 2;
  }
  // Absolute: the links in the layout point at it.
  const std::string bin = Poco::Path(argv[1]).absolute().toString();
  const double mib = argc > 2 ? std::atof(argv[2]) : 60.0;
  bool ok = true;
  try {
    ok = measure_uploads(bin, 1, mib) && ok;
    ok = measure_uploads(bin, 4, mib) && ok;
    ok = measure_stalls(bin) && ok;
  } catch (const std::exception& ex) {
    std::cerr << ex.what() << "\n";
    return 1;
  }
  return ok ? 0 : 1;
}
