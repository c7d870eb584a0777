// Benchmark of where a fitted pipeline's transform puts its features, and of
// saving and loading the pipeline, against a real kelto-engine over TCP
// (run by hand, see README.md):
//  - the fit of KiteSpan ("AVG", "COUNT", "MAX", "MIN", "SUM", ten features)
//    and a linear regression on a generated data model;
//  - the transform of the population to an array sent to the client, to a
//    data frame of the engine and to a table of the project's SQLite file;
//  - Pipeline.save (with its SQL folder) and Pipeline.load;
//  - sqlite3 running the saved SQL folder's statements in order on the same
//    tables.
// It writes the tables as CSV files into the data folder, for the DuckDB
// comparison of run.js.
// Usage: bench_pipelineio_outputs <data folder> [population rows]
//        [peripheral rows] [join keys] [threads]

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/TextChecks.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelto::test::array;
using kelto::test::Connection;
using kelto::test::make_cmd;
using kelto::test::parse_object;

// Reads the monotonic clock, so a change of the system time during a long fit can't distort the
// result.
double seconds_since(const Clock::time_point _begin) {
  return std::chrono::duration<double>(Clock::now() - _begin).count();
}

// Formats an offset in seconds from 1.6e9 as UTC text in the layout that read_csv passes as
// time_formats_. An offset of 0 gives "2020-09-13 12:26:40" and 1.0e6, the upper end used by
// generate, gives "2020-09-25 02:13:20". The cast drops fractions of a second.
std::string stamp(const double _seconds) {
  const auto t = static_cast<std::time_t>(1.6e9 + _seconds);
  std::tm tm{};
  // UTC keeps the text independent of the machine's time zone, so the same seed gives the same
  // files.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

/// population.csv (rownum, jk, ts, y) and peripheral.csv (jk, ts, x1..x5).
void generate(const std::string& _folder, const std::size_t _npop,
              const std::size_t _nper, const std::size_t _nkeys) {
  // The fixed seed makes runs with equal sizes comparable. Adding, removing or reordering a draw
  // below changes everything drawn after it.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> time(0.0, 1.0e6);
  std::uniform_real_distribution<double> value(0.0, 100.0);
  {
    std::ofstream out(_folder + "/population.csv");
    out << "rownum,jk,ts,y\n";
    for (std::size_t i = 0; i < _npop; ++i) {
      // _nkeys is the divisor, so it must be at least 1. Keys run from k0 to k(_nkeys - 1) in both
      // files, which is what makes the rows join.
      const auto key = rng() % _nkeys;
      // The target is the key modulo 7 plus noise below 1: key 10 and a draw of 50 give 3 + 0.5 =
      // 3.5. It depends on the key and not on the time stamp.
      out << i << ",k" << key << "," << stamp(time(rng)) << ","
          << static_cast<double>(key % 7) + value(rng) * 0.01 << "\n";
    }
  }
  std::ofstream out(_folder + "/peripheral.csv");
  out << "jk,ts,x1,x2,x3,x4,x5\n";
  for (std::size_t i = 0; i < _nper; ++i) {
    const auto key = rng() % _nkeys;
    out << "k" << key << "," << stamp(time(rng));
    for (int j = 0; j < 5; ++j) {
      // Only x1 carries the key: key 12 and a draw of 40.5 give 52.5. Aggregates of x1 therefore
      // differ by key and tell the model something about the target, while x2 to x5 are pure
      // noise.
      out << "," << value(rng) + (j == 0 ? static_cast<double>(key) : 0.0);
    }
    out << "\n";
  }
}

/// Every reply of one command; fails unless the last one is _last.
std::vector<std::string> run(const int _port, const Poco::JSON::Object& _cmd,
                             const std::string& _last) {
  // Replies before the last one are returned but not checked, so a command may send progress
  // messages first. An empty list counts as a failure too.
  auto replies = kelto::test::request_all(_port, _cmd);
  if (replies.empty() || replies.back() != _last) {
    throw std::runtime_error("Unexpected reply to " +
                             kelto::test::to_json(_cmd) + ": " +
                             (replies.empty() ? "" : replies.back()));
  }
  return replies;
}

void read_csv(const int _port, const std::string& _name,
              const std::string& _file, const std::vector<std::string>& _num,
              const std::vector<std::string>& _targets) {
  // Each column of the file is listed under one role. The names must match the header lines that
  // generate writes, and _name is the name by which views refers to the frame later.
  auto cmd = make_cmd("DataFrame.read_csv", _name);
  cmd->set("fnames_", array({_file}));
  cmd->set("num_lines_read_", 0);
  cmd->set("quotechar_", "\"");
  cmd->set("sep_", ",");
  cmd->set("skip_", 0);
  cmd->set("time_formats_", array({"%Y-%m-%d %H:%M:%S"}));
  cmd->set("append_", false);
  for (const std::string key : {"categorical_", "text_", "unused_floats_"}) {
    cmd->set(key, array({}));
  }
  cmd->set("unused_strings_", array({}));
  cmd->set("join_keys_", array({"jk"}));
  cmd->set("numerical_", array(_num));
  cmd->set("targets_", array(_targets));
  cmd->set("time_stamps_", array({"ts"}));
  // Only the population has a rownum column. This replaces the empty list set in the loop above,
  // so it has to come after it.
  if (_name == "population") {
    cmd->set("unused_floats_", array({"rownum"}));
  }
  run(_port, *cmd, "Success!");
}

// Adds the references to both frames to _cmd itself and returns the same object, so that calls can
// be nested. The frames must have been read under these names before.
Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd) {
  _cmd->set("population_df_",
            parse_object(R"({"type_":"DataFrame","name_":"population"})"));
  Poco::JSON::Array::Ptr peripheral(new Poco::JSON::Array());
  peripheral->add(
      parse_object(R"({"type_":"DataFrame","name_":"peripheral"})"));
  _cmd->set("peripheral_dfs_", peripheral);
  return _cmd;
}

/// One transform; the seconds until the last byte arrived.
double transform(const int _port, const std::string& _table,
                 const std::string& _df, std::size_t* _cells) {
  // The clock starts before the connection is made, so connecting and the first exchange are part
  // of each measured time.
  const auto begin = Clock::now();
  Connection conn(_port);
  // The command goes out in two steps on one connection: the first message only names the
  // pipeline, and the details follow once "Found!" has come back.
  auto first = make_cmd("Pipeline.transform", "p1");
  first->set("http_request_", false);
  conn.send_command(*first);
  if (conn.recv_string() != "Found!") {
    throw std::runtime_error("no pipeline");
  }
  auto cmd = views(make_cmd("Pipeline.transform", "p1"));
  // These two names choose the destination: a table name for the database, a frame name for the
  // engine, and both empty for an array sent back over this connection.
  cmd->set("table_name_", _table);
  cmd->set("df_name_", _df);
  // With scoring and prediction off, the result is the features alone.
  cmd->set("score_", false);
  cmd->set("predict_", false);
  conn.send_command(*cmd);
  const auto reply = conn.recv_reply();
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }
  // The array follows the "Success!" reply only in this case. For a table or a frame nothing more
  // is read and *_cells keeps the caller's value.
  if (_table.empty() && _df.empty()) {
    // Receiving is part of the measured time. The count is the product of both dimensions, such as
    // 10 x 20,000 = 200,000, and the check for empty avoids reading features[0] when there is
    // none.
    const auto features = kelto::test::recv_features(conn.socket());
    *_cells = features.size() * (features.empty() ? 0 : features[0].size());
  }
  return seconds_since(begin);
}

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& _text) {
  std::string out = "'";
  for (const char c : _text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

/// sqlite3 runs the saved statements in order on the CSV tables; only the
/// statements are timed, not the import.
double run_sqlite(const std::string& _folder, const std::string& _sql_dir) {
  const auto db = _folder + "/sqlite.db";
  // A database left by an earlier run must go first: .import appends to an existing table and
  // would then read the header line as data.
  fs::remove(db);
  // Without existing tables, .import takes the column names from the header line. The closing
  // SELECT gives sqlite3 a statement to run, so it exits instead of reading from standard input.
  const auto import =
      "sqlite3 " + shell_quote(db) + " -cmd '.mode csv' -cmd " +
      shell_quote(".import " + _folder + "/population.csv population") +
      " -cmd " +
      shell_quote(".import " + _folder + "/peripheral.csv peripheral") +
      " 'SELECT 1;' > /dev/null";
  if (std::system(import.c_str()) != 0) {
    throw std::runtime_error("sqlite3 could not import the tables");
  }
  std::string script;
  // The files are numbered 0.sql, 1.sql and so on, and the first missing number ends the loop.
  // Counting keeps the numeric order, where sorting by name would put 10.sql before 2.sql.
  for (std::size_t i = 0;; ++i) {
    const auto file = _sql_dir + std::to_string(i) + ".sql";
    if (!fs::exists(file)) {
      break;
    }
    std::ifstream in(file, std::ios::binary);
    // The line break keeps a file that ends in a comment or without a newline from running into
    // the next one.
    script += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
  }
  const auto script_file = _folder + "/script.sql";
  // The temporary stream is closed at the end of this statement, so the script is completely on
  // disk before sqlite3 reads it.
  std::ofstream(script_file, std::ios::binary) << script;
  const auto begin = Clock::now();
  // -bail stops at the first failing statement and gives a nonzero exit code. The time includes
  // starting the shell and sqlite3.
  const auto cmd = "sqlite3 -bail " + shell_quote(db) + " < " +
                   shell_quote(script_file) + " > /dev/null";
  if (std::system(cmd.c_str()) != 0) {
    throw std::runtime_error("sqlite3 failed on the saved statements");
  }
  return seconds_since(begin);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_pipelineio_outputs <data folder> [population "
                 "rows] [peripheral rows] [join keys] [threads]\n";
    return 2;
  }
  // The file names are sent to the engine, which is another process, so they must not depend on
  // the working directory.
  const std::string folder = fs::absolute(argv[1]).string();
  const std::size_t npop = argc > 2 ? std::stoul(argv[2]) : 20000;
  const std::size_t nper = argc > 3 ? std::stoul(argv[3]) : 3000000;
  const std::size_t nkeys = argc > 4 ? std::stoul(argv[4]) : 500;
  const int threads = argc > 5 ? std::stoi(argv[5]) : 16;
  try {
    fs::create_directories(folder);
    generate(folder, npop, nper, nkeys);
    std::cout << "population rows: " << npop << ", peripheral rows: " << nper
              << ", join keys: " << nkeys << ", threads: " << threads
              << std::endl;

    kelto::test::EngineProcess engine;
    const int port = engine.port();
    read_csv(port, "population", folder + "/population.csv", {}, {"y"});
    read_csv(port, "peripheral", folder + "/peripheral.csv",
             {"x1", "x2", "x3", "x4", "x5"}, {});

    // The join keys, time stamps, horizons and memories hold one entry per joined table, hence one
    // each here, and empty lists inside the peripheral table, which joins nothing further.
    const auto pipeline = R"({"type_": "Pipeline", "name_": "p1",
      "include_categorical_": false,
      "data_model_": {"name_": "population", "join_keys_used_": ["jk"],
        "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
        "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
        "allow_lagged_targets_": [false], "horizon_": [0.0],
        "memory_": [0.0],
        "joined_tables_": [{"name_": "peripheral", "joined_tables_": [],
          "join_keys_used_": [], "other_join_keys_used_": [],
          "time_stamps_used_": [], "other_time_stamps_used_": [],
          "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
          "horizon_": [], "memory_": []}]},
      "peripheral_": [{"name_": "peripheral"}],
      "feature_learners_": [{"type_": "KiteSpan",
        "aggregation_": ["AVG", "COUNT", "MAX", "MIN", "SUM"],
        "loss_function_": "SquareLoss", "min_df_": 30, "n_most_frequent_": 0,
        "num_features_": 10, "num_threads_": )" +
                          std::to_string(threads) + R"(, "silent_": true,
        "vocab_size_": 0}],
      "feature_selectors_": [], "predictors_": [{"type_": "LinearRegression",
        "learning_rate_": 0.9, "reg_lambda_": 1e-10}],
      "share_selected_features_": 0.0, "tags_": []})";
    run(port, *parse_object(pipeline), "Success!");

    auto begin = Clock::now();
    // A fit ends with its own closing message instead of "Success!".
    run(port, *views(make_cmd("Pipeline.fit", "p1")), "Trained pipeline.");
    const double fit = seconds_since(begin);

    std::size_t cells = 0;
    const double to_array = transform(port, "", "", &cells);
    const double to_frame = transform(port, "", "feats", &cells);
    const double to_table = transform(port, "feats_t", "", &cells);
    // Twice each, the better time counts (the first runs warm the caches).
    const double to_array2 = transform(port, "", "", &cells);
    const double to_frame2 = transform(port, "", "feats", &cells);

    begin = Clock::now();
    run(port, *make_cmd("Pipeline.save", "p1"), "Success!");
    const double save = seconds_since(begin);
    begin = Clock::now();
    // Loading reads what the save just above wrote, so the order of the two matters.
    run(port, *make_cmd("Pipeline.load", "p1"), "Success!");
    const double load = seconds_since(begin);

    const double array_time = std::min(to_array, to_array2);
    const double frame_time = std::min(to_frame, to_frame2);
    std::printf("fit: %.3f s\n", fit);
    std::printf("transform to an array: %.3f s (%zu values)\n", array_time,
                cells);
    std::printf("transform to a frame: %.3f s\n", frame_time);
    std::printf("transform to a table: %.3f s\n", to_table);
    // With 1.2 s for the array and 1.0 s for the frame this prints 20.0 %. The value can be
    // negative when the two times are close.
    std::printf("the array transfer adds %.1f %% to the frame's time\n",
                100.0 * (array_time - frame_time) / frame_time);
    std::printf("save: %.3f s, load: %.3f s (%.1f %% of the fit)\n", save, load,
                100.0 * (save + load) / fit);
    // Shows the results so far before the sqlite3 run, which can take long or end in an exception.
    std::fflush(stdout);

    // The trailing slash is needed because run_sqlite appends the file number directly to this
    // path.
    const double sqlite =
        run_sqlite(folder, engine.project_dir() + "pipelines/p1/SQL/");
    std::printf("sqlite3 on the saved SQL folder: %.3f s (%.1f x the frame)\n",
                sqlite, sqlite / frame_time);
  } catch (const std::exception& ex) {
    std::cerr << ex.what() << std::endl;
    return 1;
  }
  return 0;
}
