// The engine's Arrow and Parquet commands against independent
// implementations: streams written by the JavaScript Arrow library and
// Parquet files written by DuckDB are loaded by the engine; what the engine
// sends and writes is read by them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ArrowSupport.hpp"
#include "columnar/NodeRunner.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelto::test;
using namespace kelto::test::arrow;
using kelto::test::columnar::parse_json;
using kelto::test::columnar::run_node;

// Binary mode keeps the bytes unchanged on any platform. A file that can't be opened gives an
// empty string, not an error.
std::string slurp(const std::string& _path) {
  std::ifstream f(_path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each test has its own engine and exchanges files with the Node scripts through a directory below
// that engine's root.
class ArrowInteropTest : public testing::Test {
 protected:
  ArrowInteropTest() : dir_(engine_.root() + "/files") {
    fs::create_directories(dir_);
  }

  /// DataFrame.to_arrow, the raw stream bytes written to a file.
  void to_arrow_file(const std::string& _name, const std::string& _path) {
    // The reply comes first and the stream follows on the same connection. If the reply is not
    // "Success!", the method returns before any file is written.
    Connection c(engine_.port());
    c.send_command(*make_cmd("DataFrame.to_arrow", _name));
    ASSERT_EQ(c.recv_string(), "Success!");
    std::string bytes;
    char buf[65536];
    int k = 0;
    // The engine closing the connection is what ends this loop; the bytes are not decoded here.
    while ((k = c.socket().receiveBytes(buf, sizeof(buf))) > 0)
      bytes.append(buf, static_cast<size_t>(k));
    // The temporary stream is destroyed at the end of this statement, so the file is closed and
    // complete before a script opens it.
    std::ofstream(_path, std::ios::binary) << bytes;
  }

  // Must be declared before dir_, which is initialized from engine_.root().
  EngineProcess engine_;
  std::string dir_;
};

// The path is a full circle: a script writes the stream, the engine loads it under the roles below
// and sends it back, and another script turns the result into JSON for the checks.
TEST_F(ArrowInteropTest, JavaScriptStreamIntoTheEngineAndBack) {
  KELTO_REQUIRE_NODE();
  run_node("arrow_write.mjs", {"types", dir_ + "/types.arrow"});
  {
    Connection c(engine_.port());
    auto cmd = make_cmd("DataFrame.from_arrow", "js");
    cmd->set("append_", false);
    // The role decides the conversion: integers listed as categorical turn into text, while the
    // half, uint64, duration and date columns listed as numerical turn into doubles.
    set_roles(cmd.get(), {.categorical = {"dict", "i32"},
                          .numerical = {"f64", "f16", "u64", "dur", "d32"},
                          .text = {"text"},
                          .time_stamps = {"ts_ms", "ts_ns"},
                          .unused_strings = {"flag"}});
    c.send_command(*cmd);
    // The engine answers after it has read the stream, so the bytes must be sent before the reply
    // is awaited.
    send_bytes(&c, slurp(dir_ + "/types.arrow"));
    ASSERT_EQ(c.recv_string(), "Success!");
  }
  to_arrow_file("js", dir_ + "/back.arrow");
  auto json = parse_json(run_node("arrow_read.mjs", {dir_ + "/back.arrow"}));
  auto fields = json->getArray("fields");
  std::vector<std::string> names;
  for (size_t i = 0; i < fields->size(); ++i)
    names.push_back(fields->getObject(i)->getValue<std::string>("name"));
  // Columns come back grouped by role (categorical, numerical, text, time stamps, unused strings).
  // The numeric indices below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"dict", "i32", "f64", "f16", "u64",
                                             "dur", "d32", "text", "ts_ms",
                                             "ts_ns", "flag"}));
  auto cols = json->getArray("columns");
  auto col = [&](size_t _i) { return cols->getArray(_i); };
  // Dictionary strings, with the null index.
  EXPECT_EQ(col(0)->getElement<std::string>(0), "red");
  EXPECT_TRUE(col(0)->isNull(2));
  EXPECT_EQ(col(0)->getElement<std::string>(4), "blue");
  // Integers encoded as categories by their decimal text.
  EXPECT_EQ(col(1)->getElement<std::string>(4), "-2147483648");
  // Doubles: null and NaN both arrive as null (the engine's missing value).
  EXPECT_EQ(col(2)->getElement<double>(0), 1.5);
  EXPECT_TRUE(col(2)->isNull(1));
  EXPECT_TRUE(col(2)->isNull(2));
  // JSON has no number for infinity, so it is compared as text.
  EXPECT_EQ(col(2)->getElement<std::string>(4), "Infinity");
  EXPECT_EQ(col(3)->getElement<double>(3), 0.5);
  // JavaScript prints the shortest digits that identify a double and fills up with zeros, hence
  // not 18446744073709551616.
  EXPECT_EQ(col(4)->getElement<std::string>(0),
            "18446744073709552000");  // 2^64 as a double
  EXPECT_EQ(col(5)->getElement<double>(0), 1500.0);
  EXPECT_EQ(col(6)->getElement<double>(0), 86400.0);
  EXPECT_EQ(col(7)->getElement<std::string>(1), "Zürich");
  EXPECT_EQ(col(7)->getElement<std::string>(4), "日本 語");
  // A null is missing; the empty text an Arrow stream sent comes back as it.
  EXPECT_TRUE(col(7)->isNull(2));
  EXPECT_FALSE(col(7)->isNull(3));
  EXPECT_EQ(col(7)->getElement<std::string>(3), "");
  // Time stamps travel as nanoseconds.
  EXPECT_EQ(col(8)->getElement<std::string>(0), "1500000000");
  EXPECT_TRUE(col(8)->isNull(1));
  // Compared as text because the count is beyond 2^53, where a JSON number read as a double loses
  // exactness.
  EXPECT_EQ(col(8)->getElement<std::string>(4), "1600000000123000000");
  // A time before 1970, 1.5 seconds below zero, keeps its sign and its fraction.
  EXPECT_EQ(col(9)->getElement<std::string>(3), "-1500000000");
  EXPECT_EQ(col(10)->getElement<std::string>(0), "true");
  EXPECT_TRUE(col(10)->isNull(2));
}

TEST_F(ArrowInteropTest, JavaScriptReadsLargeAndEmptyFramesFromTheEngine) {
  KELTO_REQUIRE_NODE();
  run_node("arrow_write.mjs", {"batches", dir_ + "/b.arrow"});
  {
    Connection c(engine_.port());
    auto cmd = make_cmd("DataFrame.from_arrow", "big");
    cmd->set("append_", false);
    set_roles(cmd.get(), {.categorical = {"s"}, .numerical = {"x"}});
    c.send_command(*cmd);
    send_bytes(&c, slurp(dir_ + "/b.arrow"));
    ASSERT_EQ(c.recv_string(), "Success!");
  }
  to_arrow_file("big", dir_ + "/big.arrow");
  auto json = parse_json(run_node("arrow_read.mjs", {dir_ + "/big.arrow"}));
  auto batches = json->getArray("batches");
  // The 250000 rows leave the engine in batches of 100000, so the third holds the remaining 50000.
  ASSERT_EQ(batches->size(), 3u);
  EXPECT_EQ(batches->getElement<int>(0), 100000);
  EXPECT_EQ(batches->getElement<int>(1), 100000);
  EXPECT_EQ(batches->getElement<int>(2), 50000);
  auto s = json->getArray("columns")->getArray(0);
  auto x = json->getArray("columns")->getArray(1);
  // Rows 0 and 7 are nulls by the rule of seven, 100000 is the first row of the second batch and
  // 249999 the last row of all. For 249999 the remainder by 3 is 0, so s is "k0" and x is
  // 124999.5.
  for (int i : {0, 1, 2, 7, 100000, 249999}) {
    if (i % 7 == 0) {
      EXPECT_TRUE(s->isNull(static_cast<size_t>(i))) << i;
    } else {
      EXPECT_EQ(s->getElement<std::string>(static_cast<size_t>(i)),
                "k" + std::to_string(i % 3))
          << i;
    }
    EXPECT_EQ(x->getElement<double>(static_cast<size_t>(i)), i * 0.5) << i;
  }

  run_node("arrow_write.mjs", {"empty", dir_ + "/e.arrow"});
  {
    Connection c(engine_.port());
    auto cmd = make_cmd("DataFrame.from_arrow", "empty");
    cmd->set("append_", false);
    set_roles(cmd.get(), {.numerical = {"x"}, .text = {"s"}});
    c.send_command(*cmd);
    send_bytes(&c, slurp(dir_ + "/e.arrow"));
    ASSERT_EQ(c.recv_string(), "Success!");
  }
  to_arrow_file("empty", dir_ + "/empty.arrow");
  auto ej = parse_json(run_node("arrow_read.mjs", {dir_ + "/empty.arrow"}));
  // A frame without rows must still announce both columns, or a reader could not rebuild its
  // schema.
  EXPECT_EQ(ej->getArray("fields")->size(), 2u);
  EXPECT_EQ(ej->getArray("columns")->getArray(0)->size(), 0u);
}

TEST_F(ArrowInteropTest, DuckDbParquetIntoTheEngineAndEngineParquetIntoDuckDb) {
  KELTO_REQUIRE_NODE();
  run_node("duck.mjs", {"write", "big", dir_ + "/duck.parquet", "zstd", "v2"});
  auto read = make_cmd("DataFrame.read_parquet", "duck");
  read->set("fname_", dir_ + "/duck.parquet");
  read->set("append_", false);
  set_roles(read.get(), {.categorical = {"s"},
                         .numerical = {"x"},
                         .text = {"h"},
                         .time_stamps = {"t"}});
  ASSERT_EQ(request(engine_.port(), *read), "Success!");

  auto cmd = make_cmd("DataFrame.to_parquet", "duck");
  // The name has no extension, yet the file is read below as engine.parquet: the command adds it.
  cmd->set("fname_", dir_ + "/engine");
  cmd->set("compression_", "snappy");
  ASSERT_EQ(request(engine_.port(), *cmd), "Success!");

  auto meta =
      parse_json(run_node("duck.mjs", {"meta", dir_ + "/engine.parquet"}))
          ->getArray("rows");
  // Four columns in three row groups give twelve entries. Entry 0 belongs to a group of 100000
  // rows and entry 11 to the last group of 50000.
  ASSERT_EQ(meta->size(), 12u);
  EXPECT_EQ(meta->getArray(0)->getElement<std::string>(1), "100000");
  EXPECT_EQ(meta->getArray(11)->getElement<std::string>(1), "50000");
  EXPECT_EQ(meta->getArray(0)->getElement<std::string>(3), "SNAPPY");

  auto json =
      parse_json(run_node("duck.mjs", {"read", dir_ + "/engine.parquet"}));
  auto names = json->getArray("names");
  // Roles in order: categorical, numerical, text, time stamp.
  EXPECT_EQ(names->getElement<std::string>(0), "s");
  EXPECT_EQ(names->getElement<std::string>(1), "x");
  EXPECT_EQ(names->getElement<std::string>(2), "h");
  EXPECT_EQ(names->getElement<std::string>(3), "t");
  EXPECT_EQ(json->getArray("types")->getElement<std::string>(3), "TIMESTAMP");
  auto rows = json->getArray("rows");
  ASSERT_EQ(rows->size(), 250000u);
  // A step of 997 checks 251 of the 250000 rows. It shares no factor with 7 or 11, so the samples
  // meet both null and filled cells. Row 997, for example, has "k1", 498.5 and "id-997".
  for (size_t i = 0; i < rows->size(); i += 997) {
    auto r = rows->getArray(i);
    if (i % 7 == 0) {
      ASSERT_TRUE(r->isNull(0)) << i;
    } else {
      ASSERT_EQ(r->getElement<std::string>(0), "k" + std::to_string(i % 3))
          << i;
    }
    if (i % 11 == 0) {
      ASSERT_TRUE(r->isNull(1)) << i;
    } else {
      ASSERT_EQ(r->getElement<double>(1), static_cast<double>(i) * 0.5) << i;
    }
    ASSERT_EQ(r->getElement<std::string>(2), "id-" + std::to_string(i)) << i;
  }
  // 2020-01-01 plus i * 1.000001 s, exactly, in microseconds.
  EXPECT_EQ(rows->getArray(0)->getElement<std::string>(3),
            "2020-01-01 00:00:00");
  EXPECT_EQ(rows->getArray(1)->getElement<std::string>(3),
            "2020-01-01 00:00:01.000001");
  // 249999 * 1.000001 s is 249999.249999 s, which is two days and 77199.249999 s, or
  // 21:26:39.249999 on the third day.
  EXPECT_EQ(rows->getArray(249999)->getElement<std::string>(3),
            "2020-01-03 21:26:39.249999");
}

}  // namespace
