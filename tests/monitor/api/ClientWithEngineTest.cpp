// The engine client's handles against a real engine that a real monitor
// started (MonitorProcess), recomputed independently where they compute.

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "monitor/MonitorProcess.hpp"
#include "monitor/api/Columns.hpp"
#include "monitor/api/commands/Records.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/Database.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/engine/Plots.hpp"
#include "support/EngineClient.hpp"

namespace {

namespace api = monitor::api;
namespace json = monitor::api::commands::json;
using kelto::test::monitor::MonitorOptions;
using kelto::test::monitor::MonitorProcess;

// Turns the outcome of a call into a string, so that a test can compare a message or just ask for
// something other than "no error". It catches by reference to std::exception, so what() is the
// thrown object's own text; an exception of another type passes through and fails the test.
template <class F>
std::string error_of(const F& _f) {
  try {
    _f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "no error";
}

// Runs a script under the system Python with one argument and returns what it printed to stdout.
// Path and argument go into a shell command unquoted, so neither may hold spaces or shell
// characters. The exit status is not looked at: a script that dies early just prints less, and the
// caller notices when it reads the next number.
std::string run_python(const std::string& _script, const std::string& _arg) {
  const std::string path = ::testing::TempDir() + "client_reference.py";
  {
    // The inner scope closes the stream, which flushes the script to disk before the interpreter
    // opens it.
    std::ofstream out(path);
    out << _script;
  }
  const std::string cmd = "/usr/bin/python3 " + path + " " + _arg;
  std::string output;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return "";
  // fgets takes at most 4095 characters at a time; a longer output line arrives in pieces, which
  // the appending joins again.
  char buf[4096];
  while (fgets(buf, sizeof(buf), pipe) != nullptr) output += buf;
  pclose(pipe);
  std::remove(path.c_str());
  return output;
}

class ClientWithEngine : public ::testing::Test {
 protected:
  // Starts one monitor and engine per test, since gtest builds a new fixture object for each. If
  // the engine binary is absent, the skip returns from here with monitor_ still null and the test
  // body does not run.
  void SetUp() override {
    if (!Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists()) {
      GTEST_SKIP() << "kelto-engine not built";
    }
    MonitorOptions options;
    options.engine = "kelto-engine";
    monitor_ = std::make_unique<MonitorProcess>(options);
    // The client finds the monitor through this global, so it is set before set_project. The
    // engine port is read after that call and kept for requests that tests send past the client.
    api::communication::tcp_port = monitor_->tcp_port();
    api::engine::set_project("client");
    port_ = api::communication::engine_port.load();
    ASSERT_NE(port_, 1708 - 1);
  }

  // Runs after a skipped SetUp too, hence the null check. The engine is shut down through the
  // client first, while the monitor is still there; only then does the wait for the monitor begin,
  // with 20 seconds passed as its limit.
  void TearDown() override {
    if (monitor_) {
      api::engine::shutdown();
      monitor_->wait(std::chrono::seconds(20));
    }
  }

  // Binary mode keeps the bytes as given, including line breaks inside quoted cells. The stream is
  // closed when the function returns, so the caller can open the path at once.
  std::string write_file(const std::string& _name, const std::string& _text) {
    const auto path = monitor_->work_dir() + "/" + _name;
    std::ofstream out(path, std::ios::binary);
    out << _text;
    return path;
  }

  /// A frame uploaded from CSV text with the given roles.
  api::data::DataFrame upload(const std::string& _name, const std::string& _csv,
                              const api::data::Roles& _roles) {
    api::data::RawData raw;
    // The CSV stays in the monitor's working directory under the frame's name; the aggregation
    // test hands that same file to Python.
    raw.read(write_file(_name + ".csv", _csv));
    auto df = api::data::new_data_frame(_name, _roles);
    df.read_raw_data(raw, false);
    return df;
  }

  std::unique_ptr<MonitorProcess> monitor_;
  int port_ = 0;
};

// Builds 501 data rows. The first 500 have a number in x and one of 37 categories in c; the last
// has no number and repeats cat0. So x counts 500 values, c counts 501, and c has 37 distinct
// values, which shows whether missing numbers are left out.
std::string numbers_csv() {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> dist(-1e3, 1e3);
  std::ostringstream csv;
  // Seventeen significant digits are enough for a double to survive the trip through text, so the
  // engine and Python start from the same values.
  csv.precision(17);
  csv << "x,c\n";
  for (int i = 0; i < 500; ++i) {
    csv << dist(gen) << ",cat" << (i % 37) << "\n";
  }
  csv << ",cat0\n";
  return csv.str();
}

TEST_F(ClientWithEngine, AggregationsEqualAPythonRecomputation) {
  const auto csv = numbers_csv();
  api::data::Roles roles;
  roles.numerical = {"x"};
  roles.categorical = {"c"};
  const auto df = upload("NUMBERS", csv, roles);
  const auto& x = df.float_col("x");
  const auto& c = df.string_col("c");
  // The order must match the list in the Python script below, because the results are compared by
  // position.
  const std::vector<double> ours = {x.avg().get(),   x.count().get(),
                                    x.max().get(),   x.median().get(),
                                    x.min().get(),   x.stddev().get(),
                                    c.count().get(), c.count_distinct().get()};
  // The script drops empty x cells itself and keeps every c cell. NumPy's std() divides by n, not
  // n - 1, so the engine's stddev has to be the population one to agree.
  const auto reference = run_python(R"(
import csv, sys, numpy as np
rows = list(csv.DictReader(open(sys.argv[1])))
x = np.array([float(r["x"]) for r in rows if r["x"] != ""])
c = [r["c"] for r in rows]
for v in [x.mean(), len(x), x.max(), np.median(x), x.min(), x.std(),
          len(c), len(set(c))]:
    print(repr(float(v)))
)",
                                    monitor_->work_dir() + "/NUMBERS.csv");
  std::istringstream in(reference);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    double expected = 0.0;
    // A script that failed or printed too little ends the test here and shows its output, instead
    // of comparing against a leftover 0.
    ASSERT_TRUE(in >> expected) << reference;
    // The tolerance is relative: for the count of 500 it allows 5e-10. Sums may be added up in a
    // different order on the two sides, so exact equality is not asked for.
    EXPECT_LE(std::abs(ours[i] - expected), 1e-12 * std::abs(expected))
        << i << ": " << ours[i] << " vs " << expected;
  }

  // The derived column changes the frame; its embedding is the handle's.
  const auto before = df.last_change();
  // Lets the clock move on between the upload and the add, so that two time stamps of limited
  // resolution can differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  df.add(x.abs(), "absx", "numerical", "");
  EXPECT_NE(df.last_change(), before);
  // Looks the frame up again by name, so absx must be known to the engine and not just to the
  // handle that added it.
  auto fresh = api::data::refresh("NUMBERS");
  // The inputs lie between -1000 and 1000, so the smallest absolute value is at most 1000; the
  // next check adds that it is not negative.
  EXPECT_NEAR(fresh.float_col("absx").min().get(), 0.0, 1e3);
  EXPECT_GE(fresh.float_col("absx").min().get(), 0.0);

  // A view of the frame carries the frame's last change, also in the map
  // of its added column.
  auto view = api::data::new_view_from_json(
      R"({"added_":{"col_":{"df_name_":"NUMBERS","name_":"x","role_":"numerical","type_":"FloatColumn","unit_":""},"name_":"y","role_":"numerical","subroles_":[],"unit_":""},"base_":{"name_":"NUMBERS","type_":"DataFrame"},"dropped_":[],"name_":"v","type_":"View"})");
  // The stamp is not part of the JSON the view was made from; it appears when the command is
  // built, both at the top and inside the nested column.
  const auto view_cmd = json::as_object(view.cmd(), "view");
  const auto stamp = df.last_change();
  EXPECT_EQ(view_cmd->getValue<std::string>("last_change_"), stamp);
  EXPECT_EQ(json::as_object(view_cmd->get("added_"), "added")
                ->getObject("col_")
                ->getValue<std::string>("last_change_"),
            stamp);

  // The plots equal the engine's own answer to the same request.
  const auto plots =
      api::engine::calc_column_plots("x", "numerical", "NUMBERS", 10, "", "");
  // The same request is built by hand and sent straight to the engine's port, so the client's own
  // request and parsing code is checked against the raw answer.
  auto cmd = kelto::test::make_cmd("DataFrame.calc_column_plots", "x");
  cmd->set("df_name_", "NUMBERS");
  cmd->set("num_bins_", 10);
  cmd->set("role_", "numerical");
  cmd->set("target_name_", "");
  cmd->set("target_role_", "");
  const auto raw = kelto::test::request_all(port_, *cmd);
  // The answer is two messages, and the second holds the JSON. Stop here if it is missing, as
  // raw[1] is read next.
  ASSERT_EQ(raw.size(), 2U);
  // Both sides pass through to_json, so key order and number formatting in the engine's text
  // cannot cause a difference.
  EXPECT_EQ(json::stringify(json::Var(plots.to_json())),
            json::stringify(json::Var(
                api::engine::ColumnPlots::from_json(*json::parse_object(raw[1]))
                    .to_json())));
  EXPECT_FALSE(plots.labels_.empty());
  EXPECT_EQ(error_of([] {
              api::engine::calc_column_plots("x", "numerical", "NUMBERS", 10,
                                             "", "", {1, 2});
            }),
            "You cannot pass more than one port.");
}

TEST_F(ClientWithEngine, UploadedTextReadsBackCellForCell) {
  // The cells cover a comma inside quotes, doubled quotes, a line break inside quotes, text
  // outside ASCII, and missing values in both a numerical and a categorical column.
  const std::string csv =
      "id,name,note,value\n"
      "1,\"Smith, John\",\"He said \"\"hi\"\"\",1.5\n"
      "2,Zoë Ñandú,\"line\nbreak\",\n"
      "3,,日本語,-2e-3\n";
  api::data::Roles roles;
  roles.join_key = {"id"};
  roles.categorical = {"name"};
  roles.text = {"note"};
  roles.numerical = {"value"};
  const auto df = upload("TEXTS", csv, roles);
  // The first argument, 3, is the draw number that the page repeats, as checked further down.
  const auto page = json::parse_object(df.get_content(3, 10, 0));
  const auto data = json::as_array(page->get("data"), "data");
  ASSERT_EQ(data->size(), 3U);
  // The engine lists join keys, categorical, numerical, then text columns.
  const std::vector<std::vector<std::string>> expected = {
      {"1", "Smith, John", "1.5", "He said \"hi\""},
      {"2", "Zoë Ñandú", "nan", "line\nbreak"},
      {"3", "", "-0.002", "日本語"}};
  for (std::size_t r = 0; r < 3; ++r) {
    const auto row = json::as_array(data->get(static_cast<unsigned>(r)), "row");
    ASSERT_EQ(row->size(), 4U);
    for (std::size_t c = 0; c < 4; ++c) {
      const auto cell = row->get(static_cast<unsigned>(c)).toString();
      // A missing number may be shown in any of three ways. Every other cell is compared exactly;
      // the input -2e-3, for instance, must come back as -0.002.
      if (expected[r][c] == "nan") {
        EXPECT_TRUE(cell.empty() || cell == "nan" || cell == "NULL") << cell;
      } else {
        EXPECT_EQ(cell, expected[r][c]) << r << "," << c;
      }
    }
  }
  EXPECT_EQ(page->getValue<int>("draw"), 3);

  // A malformed line is an error naming it; the client goes on working.
  api::data::RawData bad;
  // The short row "5" is the fourth line of the file but the third after the header, and the
  // message says 3. The prefix compared is exactly 16 characters; the rest of the message is left
  // open.
  EXPECT_EQ(error_of([&] {
              bad.read(write_file("BAD.csv", "a,b\n1,2\n3,4\n5\n"));
            }).substr(0, 16),
            "Error in line 3:");
  EXPECT_TRUE(api::data::exists("TEXTS", true));
}

TEST_F(ClientWithEngine, ListSaveLoadRefreshDelete) {
  api::data::Roles roles;
  roles.numerical = {"x"};
  const auto df = upload("KEPT", "x\n1\n2\n", roles);
  EXPECT_TRUE(api::data::exists("KEPT", true));
  // A double negative: the frame must be found, here with the engine's port given explicitly.
  EXPECT_FALSE(api::data::exists("KEPT", false, {port_}) == false);
  // Saving has to come before remove(true), which drops the frame from memory and leaves the disk
  // copy. The two exists calls below show it: true as second argument looks in memory only, false
  // finds the saved frame as well.
  df.save();
  df.remove(true);
  EXPECT_FALSE(api::data::exists("KEPT", true));
  EXPECT_TRUE(api::data::exists("KEPT", false));
  const auto loaded = api::data::load("KEPT", {port_});
  EXPECT_EQ(loaded.record().numerical_, std::vector<std::string>{"x"});
  EXPECT_EQ(loaded.float_col("x").port(), port_);
  // The saved values 1 and 2 average to 1.5, so the data came back with the frame, not just its
  // column names.
  EXPECT_DOUBLE_EQ(loaded.float_col("x").avg().get(), 1.5);
  // With false the disk copy goes too, so the name must be absent from both lists and a refresh
  // must fail.
  loaded.remove(false);
  const auto l = api::data::list();
  EXPECT_EQ(std::count(l.in_memory.begin(), l.in_memory.end(), "KEPT"), 0);
  EXPECT_EQ(std::count(l.on_disk.begin(), l.on_disk.end(), "KEPT"), 0);
  EXPECT_NE(error_of([] { api::data::refresh("KEPT"); }), "no error");

  // A view of a frame that is gone carries the current time.
  auto view = api::data::new_view_from_json(
      R"({"base_":{"name_":"GONE","type_":"DataFrame"},"name_":"v","type_":"View","dropped_":[]})");
  const auto cmd = json::as_object(view.cmd(), "view");
  const auto stamp = cmd->getValue<std::string>("last_change_");
  // The shape YYYY-MM-DDTHH:MM:SSZ has 20 characters with the T at index 10; fractional seconds
  // would make it longer, hence the lower bound.
  EXPECT_EQ(stamp.size() >= 20, true) << stamp;
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_EQ(stamp[10], 'T');
}

TEST_F(ClientWithEngine, DatabaseTables) {
  auto cmd = kelto::test::make_cmd("Database.execute", "default");
  // The tables are created over a direct connection: first the command, then the SQL as a second
  // string on the same connection, then one reply.
  kelto::test::Connection conn(port_);
  conn.send_command(*cmd);
  conn.send_string(
      "CREATE TABLE \"PEOPLE\" (\"id\" INTEGER, \"name\" TEXT);"
      "INSERT INTO \"PEOPLE\" VALUES (1, 'Ann'), (2, 'Bob');");
  ASSERT_EQ(conn.recv_reply(), "Success!");
  const auto db = api::database::new_connection("default");
  EXPECT_EQ(api::database::get_colnames("PEOPLE", db),
            (std::vector<std::string>{"id", "name"}));
  const auto page =
      json::parse_object(api::database::get_content("PEOPLE", 1, 10, 0, db));
  // Cells of a page are strings whatever the column type, so the INTEGER 1 comes back as "1".
  EXPECT_EQ(json::stringify(page->get("data")), R"([["1","Ann"],["2","Bob"]])");
  const auto err = error_of([&] { api::database::get_colnames("NOPE", db); });
  EXPECT_NE(err, "no error");
  EXPECT_NE(err, "");
  // The port is right but the connection id is unknown to the engine, so the failure has to come
  // from its answer.
  EXPECT_NE(error_of([&] {
              api::database::get_colnames(
                  "PEOPLE", api::database::Connection("unknown-conn", port_));
            }),
            "no error");
}

}  // namespace
