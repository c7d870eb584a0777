// Black-box tests of the Arrow and Parquet commands: DataFrame.from_arrow,
// DataFrame.to_arrow, DataFrame.read_parquet, DataFrame.to_parquet, the
// uploads FloatColumn and StringColumn, DataFrame.append and DataFrame.get.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "ArrowSupport.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelto::test;
using namespace kelto::test::arrow;
using columnar::TimeUnit;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class ArrowCommandsTest : public testing::Test {
 protected:
  /// Sends DataFrame.from_arrow with the roles and the table; the reply.
  std::string from_arrow(const std::string& _name, const Roles& _roles,
                         const columnar::Table& _t, bool _append = false) {
    Connection c(engine_.port());
    auto cmd = make_cmd("DataFrame.from_arrow", _name);
    cmd->set("append_", _append);
    set_roles(cmd.get(), _roles);
    c.send_command(*cmd);
    send_table(&c, _t);
    return c.recv_string();
  }

  /// DataFrame.to_arrow: the table the engine sends.
  std::shared_ptr<const columnar::Table> to_arrow(
      const std::string& _name, std::vector<int64_t>* _batches = nullptr) {
    Connection c(engine_.port());
    c.send_command(*make_cmd("DataFrame.to_arrow", _name));
    const auto reply = c.recv_string();
    if (reply != "Success!") throw std::runtime_error(reply);
    return recv_table(&c, _batches);
  }

  /// An upload of one column.
  std::string upload(const std::string& _type, const std::string& _df,
                     const std::string& _name, const std::string& _role,
                     const columnar::Table& _t) {
    Connection c(engine_.port());
    auto cmd = make_cmd(_type, _name);
    cmd->set("df_name_", _df);
    cmd->set("role_", _role);
    c.send_command(*cmd);
    send_table(&c, _t);
    return c.recv_string();
  }

  std::string nrows(const std::string& _name) {
    const auto all =
        request_all(engine_.port(), *make_cmd("DataFrame.nrows", _name));
    return all.size() == 2 ? all[1] : (all.empty() ? "" : all[0]);
  }

  EngineProcess engine_;
};

TEST_F(ArrowCommandsTest, FromArrowAndBackKeepsValuesNullsTimeStampsAndText) {
  auto t =
      TableBuilder()
          .strings("cat", {"red", nullptr, "Zürich", "red", "NA"})
          .strings("jk", {"1", "2", "2", nullptr, "3"})
          .doubles("x", {1.5, NaN, -0.25,
                         std::numeric_limits<double>::infinity(), 0.0})
          .timestamps("ts", TimeUnit::MILLI, {1500, 0, -1500, 1600000000123, 1})
          .strings("txt", {"a\tb", "日本 語", "", nullptr, "caf\xc3\xa9"})
          .doubles("ignored", {1, 2, 3, 4, 5})
          .table();
  ASSERT_EQ(from_arrow("df",
                       {.categorical = {"cat"},
                        .join_keys = {"jk"},
                        .numerical = {"x"},
                        .text = {"txt"},
                        .time_stamps = {"ts"}},
                       *t),
            "Success!");
  EXPECT_EQ(nrows("df"), "5");

  std::vector<int64_t> batches;
  auto back = to_arrow("df", &batches);
  EXPECT_EQ(batches, std::vector<int64_t>{5});
  ASSERT_EQ(back->num_columns(), 5);
  // Roles in order: categorical, join key, numerical, target, text, time stamp.
  EXPECT_EQ(back->schema()->field(0)->name(), "cat");
  EXPECT_EQ(back->schema()->field(1)->name(), "jk");
  EXPECT_EQ(back->schema()->field(2)->name(), "x");
  EXPECT_EQ(back->schema()->field(3)->name(), "txt");
  EXPECT_EQ(back->schema()->field(4)->name(), "ts");
  EXPECT_EQ(back->schema()->field(4)->type()->to_string(), "timestamp[ns]");

  // Only a null comes back as a null: the texts "NA" and "" are texts.
  const std::vector<std::string> cat = {"red", "null", "Zürich", "red", "NA"};
  const std::vector<std::string> jk = {"1", "2", "2", "null", "3"};
  const std::vector<std::string> x = {"1.5", "null", "-0.25", "inf", "0"};
  const std::vector<std::string> txt = {"a\tb", "日本 語", "", "null", "café"};
  const std::vector<std::string> ts = {"1500000000", "0", "-1500000000",
                                       "1600000000123000000", "1000000"};
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(cell(*back, "cat", i), cat[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(cell(*back, "jk", i), jk[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(cell(*back, "x", i), x[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(cell(*back, "txt", i), txt[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(cell(*back, "ts", i), ts[static_cast<size_t>(i)]) << i;
  }
}

TEST_F(ArrowCommandsTest, UnsupportedAndMissingFieldsAreRefusedByName) {
  columnar::Int64Builder lb(columnar::int64());
  lb.append(1);
  auto list_array = std::make_shared<const columnar::Array>(
      columnar::list(columnar::field("item", columnar::int64())), 1, 0,
      std::vector<columnar::BufferPtr>{
          nullptr, columnar::Buffer::copy("\0\0\0\0\1\0\0\0", 8)},
      std::vector<columnar::ArrayPtr>{lb.finish()});
  auto t = TableBuilder()
               .add("l", list_array)
               .timestamps("tz", TimeUnit::SECOND, {1}, "UTC")
               .doubles("x", {1})
               .table();
  struct Case {
    Roles roles;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{.numerical = {"l"}}, "Unsupported field type for field 'l': list."},
      {{.categorical = {"l"}}, "Unsupported field type for field 'l': list."},
      {{.time_stamps = {"tz"}},
       "Unsupported field type for field 'tz': timestamp."},
      {{.numerical = {"nope"}}, "Column 'nope' not found!"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(from_arrow("bad", c.roles, *t), c.message);
  EXPECT_EQ(nrows("bad"), "'bad' not found. ");
  // Fields the schema does not name are ignored.
  EXPECT_EQ(from_arrow("good", {.numerical = {"x"}}, *t), "Success!");
}

TEST_F(ArrowCommandsTest,
       LargeFrameArrivesInBatchesOf100000AndEmptyFrameAsSchemaOnly) {
  std::vector<double> v(250000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  ASSERT_EQ(from_arrow("big", {.numerical = {"x"}},
                       *TableBuilder().doubles("x", v).table()),
            "Success!");
  std::vector<int64_t> batches;
  auto back = to_arrow("big", &batches);
  EXPECT_EQ(batches, (std::vector<int64_t>{100000, 100000, 50000}));
  EXPECT_EQ(cell(*back, "x", 249999), "249999");

  ASSERT_EQ(from_arrow("empty", {.numerical = {"x"}},
                       *TableBuilder().doubles("x", {}).table()),
            "Success!");
  batches.clear();
  auto empty = to_arrow("empty", &batches);
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(empty->num_rows(), 0);
  ASSERT_EQ(empty->num_columns(), 1);
  EXPECT_EQ(empty->schema()->field(0)->name(), "x");
}

TEST_F(ArrowCommandsTest, ParquetExportChecksCodecFirstAndRoundTrips) {
  ASSERT_EQ(
      from_arrow(
          "df",
          {.categorical = {"c"}, .numerical = {"x"}, .time_stamps = {"t"}},
          *TableBuilder()
               .strings("c", {"a", nullptr, "ü"})
               .doubles("x", {1.25, NaN, 3})
               .timestamps("t", TimeUnit::NANO, {1500000000, 1000000500, 0})
               .table()),
      "Success!");
  const std::string dir = engine_.root() + "/files";
  fs::create_directories(dir);
  const std::string target = dir + "/out.parquet";
  std::ofstream(target) << "precious";

  for (const std::string bad : {"GZIP", "none", ""}) {
    auto cmd = make_cmd("DataFrame.to_parquet", "df");
    cmd->set("fname_", target);
    cmd->set("compression_", bad);
    EXPECT_EQ(request(engine_.port(), *cmd),
              "Unknown compression format: '" + bad + "'.");
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  }

  for (const std::string codec : {"brotli", "gzip", "lz4", "snappy", "zstd"}) {
    SCOPED_TRACE(codec);
    auto cmd = make_cmd("DataFrame.to_parquet", "df");
    cmd->set("fname_", dir + "/out-" + codec);
    cmd->set("compression_", codec);
    ASSERT_EQ(request(engine_.port(), *cmd), "Success!");
    ASSERT_TRUE(fs::exists(dir + "/out-" + codec + ".parquet"));

    auto read = make_cmd("DataFrame.read_parquet", "back-" + codec);
    read->set("fname_", dir + "/out-" + codec + ".parquet");
    read->set("append_", false);
    set_roles(read.get(),
              {.categorical = {"c"}, .numerical = {"x"}, .time_stamps = {"t"}});
    ASSERT_EQ(request(engine_.port(), *read), "Success!");
    auto back = to_arrow("back-" + codec);
    EXPECT_EQ(cell(*back, "c", 1), "null");
    EXPECT_EQ(cell(*back, "c", 2), "ü");
    EXPECT_EQ(cell(*back, "x", 0), "1.25");
    EXPECT_EQ(cell(*back, "x", 1), "null");
    // Microseconds in the file, rounded to the nearest.
    EXPECT_EQ(cell(*back, "t", 0), "1500000000");
    EXPECT_EQ(cell(*back, "t", 1), "1000001000");
  }

  auto read = make_cmd("DataFrame.read_parquet", "missing");
  read->set("fname_", dir + "/missing.parquet");
  read->set("append_", false);
  set_roles(read.get(), {});
  EXPECT_EQ(
      request(engine_.port(), *read)
          .rfind("Could not find or open file '" + dir + "/missing.parquet': ",
                 0),
      0u);
  read->set("fname_", target);
  EXPECT_EQ(request(engine_.port(), *read)
                .rfind("Could not open parquet file '" + target + "': ", 0),
            0u);
}

TEST_F(ArrowCommandsTest, ColumnUploadsCreateAndExtendFrames) {
  auto x = TableBuilder().doubles("x", {1, 2, 3}).table();
  EXPECT_EQ(upload("FloatColumn", "up", "x", "numerical", *x), "Success!");
  EXPECT_EQ(nrows("up"), "3");
  EXPECT_TRUE(
      engine_.monitor()->wait_for("postdataframe", std::chrono::seconds(10)));

  // Wrong length, missing field, wrong roles, null or infinite targets.
  EXPECT_EQ(upload("FloatColumn", "up", "y", "numerical",
                   *TableBuilder().doubles("y", {1, 2}).table()),
            "Column 'y' is of length 2, expected 3.");
  EXPECT_EQ(upload("FloatColumn", "up", "z", "numerical", *x),
            "Column 'z' not found!");
  EXPECT_EQ(upload("FloatColumn", "up", "x", "categorical", *x),
            "Role 'categorical' for float column not known!");
  EXPECT_EQ(upload("StringColumn", "up", "s", "numerical",
                   *TableBuilder().strings("s", {"a", "b", "c"}).table()),
            "Role 'numerical' for int column not known!");
  const auto bad_target =
      upload("FloatColumn", "up", "t", "target",
             *TableBuilder().doubles("t", {1, NaN, 3}).table());
  EXPECT_EQ(bad_target,
            "Values in the target column cannot be NULL or infinite!");
  const auto inf_target =
      upload("FloatColumn", "up", "t", "target",
             *TableBuilder()
                  .doubles("t", {1, std::numeric_limits<double>::infinity(), 3})
                  .table());
  EXPECT_EQ(inf_target,
            "Values in the target column cannot be NULL or infinite!");

  EXPECT_EQ(upload("StringColumn", "up", "s", "categorical",
                   *TableBuilder().strings("s", {"a", nullptr, "a"}).table()),
            "Success!");
  EXPECT_EQ(upload("StringColumn", "up", "u", "unused",
                   *TableBuilder().strings("u", {"p", "q", "r"}).table()),
            "Success!");
  EXPECT_EQ(upload("FloatColumn", "up", "ts", "time_stamp",
                   *TableBuilder()
                        .timestamps("ts", TimeUnit::SECOND, {1, 2, 3})
                        .table()),
            "Success!");
  auto back = to_arrow("up");
  ASSERT_EQ(back->num_columns(), 4);
  EXPECT_EQ(cell(*back, "s", 0), "a");
  EXPECT_EQ(cell(*back, "s", 1), "null");
  EXPECT_EQ(cell(*back, "u", 2), "r");
  // The time-stamp column got the unit "time stamp", so it travels as one.
  EXPECT_EQ(back->schema()
                ->field(back->schema()->get_field_index("ts"))
                ->type()
                ->to_string(),
            "timestamp[ns]");
  EXPECT_EQ(cell(*back, "ts", 1), "2000000000");
}

TEST_F(ArrowCommandsTest,
       AppendLoopStoresOnCloseAndNothingOnUnexpectedCommand) {
  auto transfer = [&](const std::string& _name, bool _close) {
    Connection c(engine_.port());
    c.send_command(*make_cmd("DataFrame.append", _name));
    auto f = make_cmd("FloatColumn", "x");
    f->set("role_", "numerical");
    c.send_command(*f);
    send_table(&c, *TableBuilder().doubles("x", {1, 2}).table());
    EXPECT_EQ(c.recv_string(), "Success!");
    auto s = make_cmd("StringColumn", "k");
    s->set("role_", "join_key");
    c.send_command(*s);
    send_table(&c, *TableBuilder().strings("k", {"p", "q"}).table());
    EXPECT_EQ(c.recv_string(), "Success!");
    c.send_command(
        *make_cmd(_close ? "DataFrame.close" : "DataFrame.nrows", _name));
    return c.recv_all();
  };
  const auto stopped = transfer("app", false);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_NE(stopped[0].find("Unexpected command 'DataFrame.nrows'"),
            std::string::npos)
      << stopped[0];
  EXPECT_EQ(nrows("app"), "'app' not found. ");

  EXPECT_EQ(transfer("app", true), std::vector<std::string>{"Success!"});
  EXPECT_EQ(nrows("app"), "2");
  EXPECT_EQ(transfer("app", true), std::vector<std::string>{"Success!"});
  EXPECT_EQ(nrows("app"), "4");
  auto back = to_arrow("app");
  EXPECT_EQ(cell(*back, "k", 3), "q");

  // "DataFrame.close" needs "name_" as well.
  Connection c(engine_.port());
  c.send_command(*make_cmd("DataFrame.append", "noname"));
  Poco::JSON::Object close;
  close.set("type_", "DataFrame.close");
  c.send_command(close);
  EXPECT_EQ(c.recv_all(),
            std::vector<std::string>{"Value named 'name_' not found!"});
  EXPECT_EQ(nrows("noname"), "'noname' not found. ");
}

TEST_F(ArrowCommandsTest, GetExchangeEndsOnCloseOrOtherCommand) {
  {
    Connection c(engine_.port());
    c.send_command(*make_cmd("DataFrame.get", "ignored"));
    c.send_command(*make_cmd("DataFrame.close", "x"));
    EXPECT_EQ(c.recv_all(), std::vector<std::string>{"Success!"});
  }
  {
    Connection c(engine_.port());
    c.send_command(*make_cmd("DataFrame.get", "ignored"));
    c.send_command(*make_cmd("DataFrame.nrows", "x"));
    EXPECT_TRUE(c.recv_all().empty());
  }
  {
    Connection c(engine_.port());
    c.send_command(*make_cmd("DataFrame.get", "ignored"));
    Poco::JSON::Object close;
    close.set("type_", "DataFrame.close");
    c.send_command(close);
    EXPECT_EQ(c.recv_all(),
              std::vector<std::string>{"Value named 'name_' not found!"});
  }
}

TEST_F(ArrowCommandsTest, MalformedAndTruncatedStreamsAreErrors) {
  {
    Connection c(engine_.port());
    auto cmd = make_cmd("DataFrame.from_arrow", "bad");
    cmd->set("append_", false);
    set_roles(cmd.get(), {});
    c.send_command(*cmd);
    send_bytes(&c,
               std::string("\xff\xff\xff\xff\x08\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(c.recv_string(), "Invalid flatbuffer in message metadata.");
  }
  {
    Connection c(engine_.port());
    auto cmd = make_cmd("DataFrame.from_arrow", "bad");
    cmd->set("append_", false);
    set_roles(cmd.get(), {});
    c.send_command(*cmd);
    const auto full = columnar::ipc::write_table_to_string(
        *TableBuilder().doubles("x", {1, 2, 3}).table());
    send_bytes(&c, full.substr(0, full.size() / 2));
    c.socket().shutdownSend();
    EXPECT_EQ(c.recv_string(), "Broken pipe while attempting to receive data.");
  }
  EXPECT_EQ(nrows("bad"), "'bad' not found. ");
}

}  // namespace
