// The engine client's handles against a real engine (started with a
// stand-in monitor): a CSV of rows x 8 columns uploaded with ReadRawData
// beside the engine's own DataFrame.read_csv of the same file, and
// FloatColumn.aggregate round trips through the handles from many threads.
// Usage: bench_monitor_client [rows] [threads] [seconds] [big]
// ("big" aggregates a column of the large frame instead of a 3-row one)

#include <Poco/File.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "monitor/api/Data.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

namespace api = monitor::api;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void write_csv(const std::string& _path, const long _rows) {
  std::ofstream out(_path);
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> dist(-1e4, 1e4);
  out.precision(17);
  out << "k,c1,c2,n1,n2,n3,n4,n5\n";
  for (long i = 0; i < _rows; ++i) {
    out << "key" << (i % 100000) << ",cat" << (i % 17) << ",\"a, " << (i % 5)
        << "\"";
    for (int j = 0; j < 5; ++j) out << "," << dist(gen);
    out << "\n";
  }
}

api::data::Roles roles() {
  api::data::Roles r;
  r.join_key = {"k"};
  r.categorical = {"c1", "c2"};
  r.numerical = {"n1", "n2", "n3", "n4", "n5"};
  return r;
}

}  // namespace

int main(int argc, char* argv[]) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 64;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 5.0;

  kelto::test::EngineProcess engine;
  api::communication::engine_port = engine.port();
  const std::string csv = engine.root() + "/bench.csv";
  write_csv(csv, rows);

  // The engine's own reader.
  auto cmd = kelto::test::make_cmd("DataFrame.read_csv", "VIA_READ_CSV");
  cmd->set("append_", false);
  cmd->set("fnames_", kelto::test::array({csv}));
  cmd->set("num_lines_read_", 0);
  cmd->set("quotechar_", "\"");
  cmd->set("sep_", ",");
  cmd->set("skip_", 0);
  cmd->set("time_formats_", kelto::test::array({}));
  cmd->set("join_keys_", kelto::test::array({"k"}));
  cmd->set("categorical_", kelto::test::array({"c1", "c2"}));
  cmd->set("numerical_", kelto::test::array({"n1", "n2", "n3", "n4", "n5"}));
  for (const char* key : {"targets_", "text_", "time_stamps_", "unused_floats_",
                          "unused_strings_"}) {
    cmd->set(key, kelto::test::array({}));
  }
  auto start = Clock::now();
  const auto reply = kelto::test::request(engine.port(), *cmd);
  const double read_csv = seconds_since(start);
  if (reply != "Success!") {
    std::cerr << "read_csv failed: " << reply << "\n";
    return 1;
  }

  // The client's upload: read the file, then DataFrame.from_json.
  start = Clock::now();
  api::data::RawData raw;
  raw.read(csv);
  const double parse = seconds_since(start);
  const auto df = api::data::new_data_frame("VIA_CLIENT", roles());
  const auto json_start = Clock::now();
  const auto text = df.raw_data_to_json(raw);
  const double to_json = seconds_since(json_start);
  df.read_raw_data(raw, false);
  const double upload = seconds_since(start) - to_json;

  std::printf("rows %ld x 8 columns\n", rows);
  std::printf("DataFrame.read_csv (engine)      %8.3f s\n", read_csv);
  std::printf("ReadRawData (client, total)      %8.3f s  (%.2fx read_csv)\n",
              upload, upload / read_csv);
  std::printf("  of which reading the CSV       %8.3f s\n", parse);
  std::printf("  of which writing the JSON      %8.3f s (%zu bytes)\n", to_json,
              text.size());

  // Round trips on a small column (the engine's work per call is small).
  api::data::RawData small;
  small.read_text("n1\n1\n2\n3\n");
  api::data::Roles small_roles;
  small_roles.numerical = {"n1"};
  const auto tiny = api::data::new_data_frame("SMALL", small_roles);
  tiny.read_raw_data(small, false);

  // Aggregations from many threads, each a connection of its own.
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  const bool big = argc > 4 && std::string(argv[4]) == "big";
  const auto& col = (big ? df : tiny).float_col("n1");
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> pool;
  start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      const auto agg = col.avg();
      while (Clock::now() < until) {
        try {
          agg.get();
          ++done;
        } catch (const std::exception& ex) {
          if (++failed == 1) std::cerr << ex.what() << "\n";
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  const double elapsed = seconds_since(start);
  std::printf(
      "FloatColumn.aggregate (avg of %ld rows), %d threads: "
      "%.0f round trips/s (%ld in %.1f s, %ld failed)\n",
      big ? rows : 3L, threads, done / elapsed, done.load(), elapsed,
      failed.load());
  return failed.load() == 0 ? 0 : 1;
}
