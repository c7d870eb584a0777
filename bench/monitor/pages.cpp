// The pipeline pages of a large project: 2,000 posted pipelines (3 targets,
// 200 features each). Times "/getfittedpipelinesdata/" with two filters,
// "/getauc/", "/getfeaturetable/" and "/getlistpipelinesdata/" for one
// client, then for 50 concurrent clients while pipeline notices keep
// arriving at the monitor's TCP port.
// Usage: bench_monitor_pages <folder of monitor and stand_in_engine>
//        [pipelines] [requests per client]

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "framing/Framing.hpp"
#include "monitor/config/Version.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int free_port() {
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  return s.address().port();
}

std::vector<std::string> tcp_command(int _port, const std::string& _text) {
  Poco::Net::StreamSocket s;
  s.connect(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_port)));
  framing::send_string(s, _text);
  std::vector<std::string> replies;
  try {
    while (true) replies.push_back(framing::recv_string(s));
  } catch (const std::exception&) {
  }
  return replies;
}

std::string number(std::mt19937_64& _rng) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.6f",
                std::uniform_real_distribution<double>(0.0, 1.0)(_rng));
  return buf;
}

std::string list3(std::mt19937_64& _rng) {
  return "[" + number(_rng) + "," + number(_rng) + "," + number(_rng) + "]";
}

/// A pipeline record as the engine posts it: 3 targets, 200 features.
std::string pipeline_record(int _i, std::mt19937_64& _rng) {
  std::ostringstream out;
  char created[32];
  std::snprintf(created, sizeof(created), "2021-%02d-%02d %02d:%02d:%02d",
                1 + _i % 12, 1 + _i % 28, _i % 24, _i % 60, (_i * 7) % 60);
  out << "{\"name_\":\"pipe" << _i << "\",\"creation_time_\":\"" << created
      << "\",\"tags_\":[\"tag" << _i % 7 << "\"],\"targets_\":[\"y0\",\"y1\","
      << "\"y2\"],\"allow_http_\":" << (_i % 3 == 0 ? "true" : "false")
      << ",\"scores_\":{\"auc_\":" << list3(_rng)
      << ",\"accuracy_\":" << list3(_rng)
      << ",\"cross_entropy_\":" << list3(_rng) << ",\"set_used_\":\"valid\","
      << "\"feature_names_\":[";
  for (int f = 0; f < 200; ++f) {
    out << (f ? "," : "") << "\"feature_1_" << f + 1 << "\"";
  }
  out << "],\"feature_importances_\":[";
  for (int f = 0; f < 200; ++f) out << (f ? "," : "") << list3(_rng);
  out << "],\"feature_correlations_\":[";
  for (int f = 0; f < 200; ++f) out << (f ? "," : "") << list3(_rng);
  out << "]}}";
  return out.str();
}

struct Client {
  explicit Client(int _port)
      : session_("127.0.0.1", static_cast<Poco::UInt16>(_port)), port_(_port) {
    session_.setKeepAlive(true);
  }

  /// The time of one request in milliseconds; negative on a failure.
  double get(const std::string& _target, const std::string& _cookie) {
    const auto start = Clock::now();
    try {
      Poco::Net::HTTPRequest req("GET", _target, "HTTP/1.1");
      req.setHost("localhost", static_cast<Poco::UInt16>(port_));
      req.setKeepAlive(true);
      req.set("Cookie", _cookie);
      session_.sendRequest(req);
      Poco::Net::HTTPResponse res;
      auto& in = session_.receiveResponse(res);
      std::string body;
      Poco::StreamCopier::copyToString(in, body);
      if (res.getStatus() != 200 || body.empty()) return -1.0;
    } catch (const Poco::Exception&) {
      session_.reset();
      return -1.0;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start)
        .count();
  }

  Poco::Net::HTTPClientSession session_;
  int port_;
};

void report(const std::string& _what, std::vector<double> _ms, int _failed) {
  std::sort(_ms.begin(), _ms.end());
  const auto at = [&_ms](double _q) {
    return _ms.empty()
               ? 0.0
               : _ms[std::min(_ms.size() - 1,
                              static_cast<std::size_t>(_q * _ms.size()))];
  };
  std::printf(
      "%-52s n=%5zu  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  "
      "failed %d\n",
      _what.c_str(), _ms.size(), at(0.5), at(0.99),
      _ms.empty() ? 0.0 : _ms.back(), _failed);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << "usage: bench_monitor_pages <folder of monitor and "
                 "stand_in_engine> [pipelines] [requests per client]\n";
    return 2;
  }
  const std::string bin = Poco::Path(argv[1]).makeAbsolute().toString();
  const int num_pipelines = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int per_client = argc > 3 ? std::atoi(argv[3]) : 20;
  char tmpl[] = "/tmp/kelto-bench-pages-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  for (const char* dir : {"/projects", "/work", "/dist", "/bin"}) {
    Poco::File(root + dir).createDirectories();
  }
  if (::symlink((bin + "/monitor").c_str(), (root + "/bin/monitor").c_str()) !=
          0 ||
      ::symlink(
          (bin + "/stand_in_engine").c_str(),
          (root + "/bin/" + monitor::config::engine_file_name()).c_str()) !=
          0) {
    std::cerr << "could not link the programs\n";
    return 1;
  }
  const int http_port = free_port();
  int tcp_port = free_port();
  while (tcp_port == http_port) tcp_port = free_port();
  std::ofstream(root + "/config.json")
      << "{\"projectDirectory\": \"" << root
      << "/projects/\", \"monitor\": {\"httpPort\": " << http_port
      << ", \"tcpPort\": " << tcp_port << ", \"launchBrowser\": false}}";
  std::ofstream(root + "/environment.json")
      << "{\"monitor\": {\"eventURL\": \"\", \"baseURL\": \"\"}}";
  Poco::Pipe sink;
  auto monitor = Poco::Process::launch(root + "/bin/monitor", {"-token=bench"},
                                       root + "/work", nullptr, &sink, &sink);
  std::thread([sink]() mutable {
    Poco::PipeInputStream in(sink);
    std::string drop;
    Poco::StreamCopier::copyToString(in, drop);
  }).detach();

  std::string cookie;
  for (int i = 0; i < 100 && cookie.empty(); ++i) {
    try {
      Poco::Net::HTTPClientSession s("127.0.0.1",
                                     static_cast<Poco::UInt16>(http_port));
      Poco::Net::HTTPRequest req("GET", "/verifytoken/bench", "HTTP/1.1");
      req.setHost("localhost", static_cast<Poco::UInt16>(http_port));
      s.sendRequest(req);
      Poco::Net::HTTPResponse res;
      s.receiveResponse(res);
      const auto set = res.get("Set-Cookie", "");
      cookie = set.substr(0, set.find(';'));
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (cookie.empty()) {
    std::cerr << "the monitor did not start\n";
    return 1;
  }
  const auto started =
      tcp_command(tcp_port,
                  "{\"type_\":\"setproject\",\"project_\":\"\","
                  "\"body_\":\"bench\"}");
  if (started.empty() || started[0] != "Success!") {
    std::cerr << "the project did not start\n";
    return 1;
  }

  std::mt19937_64 rng(42);
  std::vector<std::string> records;
  for (int i = 0; i < num_pipelines; ++i) {
    records.push_back(pipeline_record(i, rng));
  }
  const auto post_start = Clock::now();
  for (const auto& r : records) {
    tcp_command(tcp_port,
                "{\"type_\":\"postpipeline\",\"project_\":\"bench\","
                "\"body_\":" +
                    r + "}");
  }
  std::printf("posted %d pipelines in %.1f s\n", num_pipelines,
              std::chrono::duration<double>(Clock::now() - post_start).count());

  const std::vector<std::pair<std::string, std::string>> routes = {
      {"/getfittedpipelinesdata/ (2 filters)",
       "/getfittedpipelinesdata/bench/auc%3E=0.3/tag!=tag3"},
      {"/getauc/", "/getauc/bench"},
      {"/getfeaturetable/", "/getfeaturetable/bench/pipe7/1/importance"},
      {"/getlistpipelinesdata/", "/getlistpipelinesdata/bench"}};

  std::cout << "== one client ==\n";
  for (const auto& [what, target] : routes) {
    Client client(http_port);
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < per_client; ++i) {
      const double t = client.get(target, cookie);
      if (t < 0)
        ++failed;
      else
        ms.push_back(t);
    }
    report(what, ms, failed);
  }

  std::cout << "== 50 clients, notices arriving ==\n";
  std::atomic<bool> stop{false};
  std::atomic<int> notices{0};
  std::thread notifier([&] {
    std::size_t i = 0;
    while (!stop.load()) {
      tcp_command(tcp_port,
                  "{\"type_\":\"postpipeline\",\"project_\":"
                  "\"bench\",\"body_\":" +
                      records[i++ % records.size()] + "}");
      ++notices;
    }
  });
  for (const auto& [what, target] : routes) {
    std::vector<std::vector<double>> times(50);
    std::vector<int> failures(50, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < 50; ++c) {
      clients.emplace_back([&, c, target = target] {
        Client client(http_port);
        for (int i = 0; i < per_client; ++i) {
          const double t = client.get(target, cookie);
          if (t < 0)
            ++failures[c];
          else
            times[c].push_back(t);
        }
      });
    }
    for (auto& t : clients) t.join();
    std::vector<double> all;
    int failed = 0;
    for (int c = 0; c < 50; ++c) {
      all.insert(all.end(), times[c].begin(), times[c].end());
      failed += failures[c];
    }
    report(what, all, failed);
  }
  stop = true;
  notifier.join();
  std::printf("notices during the load: %d\n", notices.load());
  ::kill(monitor.id(), SIGTERM);
  monitor.wait();
  Poco::File(root).remove(true);
  return 0;
}
