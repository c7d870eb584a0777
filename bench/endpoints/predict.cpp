// "/predict/" of a deployed pipeline beside the engine's own transform of
// the same rows. A real monitor and engine in a temporary run folder; a
// KiteSpan pipeline with a linear regression is fitted and deployed, then
// the same request (population rows and their peripheral rows as JSON) is
// answered by Pipeline.transform through the engine client (the tables
// uploaded on the transform's connection, as the endpoint does it) and by
// the monitor's "/predict/" over HTTP.
// Usage: bench_endpoints_predict <folder of monitor and kelto-engine>
//        [population rows] [repetitions]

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
#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/config/Version.hpp"

namespace {

namespace api = monitor::api;
namespace json = monitor::api::commands::json;
using Clock = std::chrono::steady_clock;

// Port 0 lets the system choose an unused port. The socket closes on return, so that the monitor
// can bind the number itself.
int free_port() {
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  return s.address().port();
}

// Sends one framed message and collects framed replies until receiving throws, which is how the
// end of the connection shows. The caller therefore gets however many replies came, possibly none.
// A failed connect is outside the try block and reaches the caller as an exception.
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

/// The tables as JSON columns: population (id, ts, x[, y]) and peripheral
/// (id, ts, v), ten peripheral rows per population row.
struct Tables {
  std::string population;
  std::string peripheral;
};

// The target y of a row is the sum of v over the ten peripheral rows generated with it whose time
// stamp is not later than its own. With t = 40, a peripheral row at 30 counts and one at 70 does
// not. The generator is passed by pointer, so a second call continues the sequence and yields
// different rows.
Tables make_tables(int _rows, bool _targets, std::mt19937_64* _rng) {
  std::uniform_real_distribution<double> u(0.0, 100.0);
  std::ostringstream id, ts, x, y, pid, pts, v;
  for (int i = 0; i < _rows; ++i) {
    const auto sep = i ? "," : "";
    const double t = u(*_rng);
    // Ids repeat after 200 rows: the default of 1000 rows gives each id 5 population rows and 50
    // peripheral rows, hence the "many-to-many" join in main.
    id << sep << "\"" << i % 200 << "\"";
    ts << sep << t;
    x << sep << u(*_rng);
    double sum = 0.0;
    for (int j = 0; j < 10; ++j) {
      const double pt = u(*_rng);
      const double pv = u(*_rng);
      if (pt <= t) sum += pv;
      // j restarts for every population row, so i has to be tested as well: the comma is left out
      // just before the very first peripheral value.
      pid << (i || j ? "," : "") << "\"" << i % 200 << "\"";
      pts << (i || j ? "," : "") << pt;
      v << (i || j ? "," : "") << pv;
    }
    y << sep << sum;
  }
  Tables t;
  // y is computed in either case and merely left out here, so `_targets` does not change which
  // random numbers are drawn.
  t.population = "{\"id\":[" + id.str() + "],\"ts\":[" + ts.str() +
                 "],\"x\":[" + x.str() + "]" +
                 (_targets ? ",\"y\":[" + y.str() + "]" : "") + "}";
  t.peripheral = "{\"id\":[" + pid.str() + "],\"ts\":[" + pts.str() +
                 "],\"v\":[" + v.str() + "]}";
  return t;
}

// Sorts its own copy. For an even count it takes the upper of the two middle values: with 30
// repetitions, index 15, the sixteenth smallest. An empty list gives 0.
double median(std::vector<double> _v) {
  std::sort(_v.begin(), _v.end());
  return _v.empty() ? 0.0 : _v[_v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << "usage: bench_endpoints_predict <folder of monitor and "
                 "kelto-engine> [population rows] [repetitions]\n";
    return 2;
  }
  // Must be absolute, because a relative symlink target would be resolved from the folder of the
  // link, not from the folder this program was started in.
  const std::string bin = Poco::Path(argv[1]).makeAbsolute().toString();
  const int rows = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int reps = argc > 3 ? std::atoi(argv[3]) : 30;

  // mkdtemp replaces the X characters in place, so the template has to be a writable array.
  char tmpl[] = "/tmp/kelto-bench-predict-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  for (const char* dir : {"/projects", "/work", "/dist", "/bin"}) {
    Poco::File(root + dir).createDirectories();
  }
  // The link to the engine takes its name from the monitor's configuration rather than from the
  // file in the build folder.
  if (::symlink((bin + "/monitor").c_str(), (root + "/bin/monitor").c_str()) !=
          0 ||
      ::symlink(
          (bin + "/kelto-engine").c_str(),
          (root + "/bin/" + monitor::config::engine_file_name()).c_str()) !=
          0) {
    std::cerr << "could not link the programs\n";
    return 1;
  }
  const int http_port = free_port();
  // The first socket is closed again by now, so the system may hand out the same number twice. The
  // loop draws until the two ports differ.
  int tcp_port = free_port();
  while (tcp_port == http_port) tcp_port = free_port();
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // monitor is launched.
  std::ofstream(root + "/config.json")
      << "{\"projectDirectory\": \"" << root
      << "/projects/\", \"inMemory\": true, \"monitor\": {\"httpPort\": "
      << http_port << ", \"tcpPort\": " << tcp_port
      << ", \"launchBrowser\": false}}";
  std::ofstream(root + "/environment.json")
      << "{\"monitor\": {\"eventURL\": \"\", \"baseURL\": \"\"}}";
  Poco::Pipe sink;
  auto monitor = Poco::Process::launch(root + "/bin/monitor", {},
                                       root + "/work", nullptr, &sink, &sink);
  // Reads and drops what the monitor prints. Without a reader the pipe would fill up and the
  // monitor would block on its next write.
  std::thread([sink]() mutable {
    Poco::PipeInputStream in(sink);
    std::string drop;
    Poco::StreamCopier::copyToString(in, drop);
  }).detach();

  int engine_port = 0;
  // Up to 200 attempts with pauses of 100 ms, so at least 20 s. Until the monitor listens,
  // connecting throws, which counts as a failed attempt.
  for (int i = 0; i < 200 && engine_port == 0; ++i) {
    try {
      const auto r = tcp_command(
          tcp_port,
          "{\"type_\":\"setproject\",\"project_\":\"\",\"body_\":\"bench\"}");
      // Success is exactly two replies, the second being the engine's port as text. A port of 0
      // goes on meaning "not started" and is reported below.
      if (r.size() == 2 && r[0] == "Success!") engine_port = std::stoi(r[1]);
    } catch (const std::exception&) {
    }
    if (engine_port == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Errors from here on set the status instead of returning, so that the monitor is stopped and
  // the folder removed on either path.
  int status = 0;
  try {
    if (engine_port == 0) throw std::runtime_error("the project did not start");
    std::mt19937_64 rng(42);
    const auto train = make_tables(rows, true, &rng);
    // The names in the roles must match the keys that make_tables writes.
    api::data::Roles pop_roles;
    pop_roles.join_key = {"id"};
    pop_roles.time_stamp = {"ts"};
    pop_roles.numerical = {"x"};
    pop_roles.target = {"y"};
    api::data::Roles per_roles;
    per_roles.join_key = {"id"};
    per_roles.time_stamp = {"ts"};
    per_roles.numerical = {"v"};
    auto pop = api::data::new_data_frame("pop", pop_roles);
    pop.port(engine_port);
    pop.from_json(train.population, std::vector<std::string>{});
    auto per = api::data::new_data_frame("per", per_roles);
    per.port(engine_port);
    per.from_json(train.peripheral, std::vector<std::string>{});

    api::pipeline::Placeholder population("pop");
    const api::pipeline::Placeholder peripheral("per");
    population.join(peripheral, "id", "id", "ts", "ts", "", 0.0, 0.0, false,
                    "many-to-many");
    auto pipe = api::pipeline::new_pipeline(population, {peripheral});
    pipe.port(engine_port);
    auto learner = api::featurelearning::new_kite_span();
    learner.num_features_ = 20;
    pipe.add_feature_learner(learner);
    pipe.add_predictor(api::predictors::new_linear_regression());
    pipe.fit(nullptr, std::make_shared<api::data::DataFrame>(pop),
             {std::make_shared<api::data::DataFrame>(per)});
    // Comes after the fit and before the first request, since "/predict/" answers for deployed
    // pipelines.
    pipe.deploy(true);

    // New rows without the target, so the schemas below name no target either.
    const auto request = make_tables(rows, false, &rng);
    const std::string body = "{\"peripheral\":[" + request.peripheral +
                             "],\"population\":" + request.population + "}";
    api::commands::Schema pop_schema;
    pop_schema.join_key_ = {"id"};
    pop_schema.time_stamp_ = {"ts"};
    pop_schema.numerical_ = {"x"};
    api::commands::Schema per_schema;
    per_schema.join_key_ = {"id"};
    per_schema.time_stamp_ = {"ts"};
    per_schema.numerical_ = {"v"};
    // Parsed once, outside the timed loop: the engine client's times do not include parsing the
    // request text, whereas "/predict/" receives it as text.
    const auto population_var = json::parse(request.population);
    const std::vector<json::Var> peripheral_vars = {
        json::parse(request.peripheral)};

    // One session with keep-alive serves all requests, so a measurement does not normally include
    // a new connection.
    Poco::Net::HTTPClientSession session("127.0.0.1",
                                         static_cast<Poco::UInt16>(http_port));
    session.setKeepAlive(true);
    const auto post = [&]() {
      Poco::Net::HTTPRequest req("POST", "/predict/bench/" + pipe.name() + "/",
                                 "HTTP/1.1");
      req.setHost("localhost", static_cast<Poco::UInt16>(http_port));
      req.setKeepAlive(true);
      req.setContentType("application/json");
      req.setContentLength(static_cast<std::streamsize>(body.size()));
      session.sendRequest(req) << body;
      Poco::Net::HTTPResponse res;
      auto& in = session.receiveResponse(res);
      std::string answer;
      // The answer is read to its end, which the session needs before it can carry the next
      // request. It also puts the whole response inside the measured time.
      Poco::StreamCopier::copyToString(in, answer);
      if (res.getStatus() != 200) {
        throw std::runtime_error("/predict/ answered " +
                                 std::to_string(res.getStatus()) + ": " +
                                 answer);
      }
      return answer;
    };
    // The pipeline's notice reaches the monitor on its own.
    for (int i = 0;; ++i) {
      try {
        post();
        break;
      } catch (const std::exception& ex) {
        // Gives up at the 101st failure, after 100 pauses or at least 10 s, and passes the last
        // error on. The reset drops the old connection, so that a retry starts on a new one.
        if (i == 100) throw;
        session.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }

    std::vector<double> engine_ms, predict_ms;
    // The two ways alternate within a repetition, so a slow phase of the machine affects both.
    for (int r = 0; r < reps; ++r) {
      auto start = Clock::now();
      const auto result =
          pipe.transform_http(nullptr, population_var, peripheral_vars,
                              pop_schema, {per_schema}, {}, true);
      engine_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start)
              .count());
      // Checked after the time is taken, so the check costs nothing in the result.
      if (result.nrows_ != rows) throw std::runtime_error("short result");
      start = Clock::now();
      post();
      predict_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start)
              .count());
    }
    const double e = median(engine_ms);
    const double p = median(predict_ms);
    std::printf(
        "%d population rows, %d peripheral rows, %zu bytes of JSON, %d "
        "repetitions (medians)\n",
        rows, rows * 10, body.size(), reps);
    std::printf("Pipeline.transform through the engine client: %8.2f ms\n", e);
    std::printf("/predict/ over HTTP:                          %8.2f ms\n", p);
    // Relative to the engine client's median: 25 ms against 20 ms prints 25.0 %.
    std::printf("overhead of /predict/:                        %8.1f %%\n",
                100.0 * (p / e - 1.0));
  } catch (const std::exception& ex) {
    std::cerr << ex.what() << "\n";
    status = 1;
  }
  ::kill(monitor.id(), SIGTERM);
  // Waits for the monitor to end before its folder is deleted.
  monitor.wait();
  Poco::File(root).remove(true);
  return status;
}
