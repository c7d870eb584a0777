// Black-box test: a frame or view without rows goes out as an Arrow stream
// of the schema and the end-of-stream marker only (no empty record batch),
// and as a Parquet file that reads back without rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ArrowSupport.hpp"
#include "columnar/parquet/Reader.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/TextChecks.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::arrow;

// These names must stay in step with the JSON keys and the roles in the fixture. Their order does
// not matter, as the check sorts both sides.
const std::vector<std::string> kColumns = {"c", "j",  "x",  "y",
                                           "t", "ts", "uf", "us"};

// GoogleTest makes a new fixture for each test, so each one runs against its own engine with both
// frames freshly loaded.
class ArrowEmptyFrameTest : public testing::Test {
 protected:
  ArrowEmptyFrameTest() {
    // One column of every role.
    load("empty", R"({"c": [], "j": [], "x": [], "y": [], "t": [], "ts": [],
                      "uf": [], "us": []})");
    // The single row has x = 1, which the filter of view_without_rows() must reject.
    load("full", R"({"c": ["a"], "j": ["k"], "x": [1], "y": [0], "t": ["w"],
                     "ts": [0], "uf": [2], "us": ["u"]})");
  }

  // The command goes first, then the data on the same connection, and just then is the reply read.
  // ASSERT_EQ returns from the enclosing function, which C++ does not allow in a constructor, so
  // the loading needs a void method of its own.
  void load(const std::string& _name, const std::string& _data) {
    Connection c(engine_.port());
    auto cmd = make_cmd("DataFrame.from_json", _name);
    cmd->set("append_", false);
    cmd->set("time_formats_", names({}));
    set_roles(cmd.get(), {.categorical = {"c"},
                          .join_keys = {"j"},
                          .numerical = {"x"},
                          .targets = {"y"},
                          .text = {"t"},
                          .time_stamps = {"ts"},
                          .unused_floats = {"uf"},
                          .unused_strings = {"us"}});
    c.send_command(*cmd);
    c.send_string(_data);
    ASSERT_EQ(c.recv_reply(), "Success!");
  }

  /// The command's reply and every byte that follows it.
  std::string stream_of(const std::string& _cmd) {
    Connection c(engine_.port());
    c.send_string(_cmd);
    // EXPECT_EQ is used because a function that returns a string can't contain a fatal assertion.
    EXPECT_EQ(c.recv_reply(), "Success!");
    std::string bytes;
    char buf[65536];
    int k = 0;
    // The stream's length is not known beforehand, so reading goes on until the engine closes its
    // side and receiveBytes gives 0.
    while ((k = c.socket().receiveBytes(buf, sizeof(buf))) > 0) {
      bytes.append(buf, static_cast<std::size_t>(k));
    }
    return bytes;
  }

  /// A view of "full" whose subselection keeps no row.
  static std::string view_without_rows() {
    // Keeps the rows of "full" with x > 100. Its one row has x = 1, so the view has columns but no
    // rows, although its base frame is not empty.
    return R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "full"},
               "dropped_": [],
               "subselection_": {"type_": "BooleanColumnView",
                 "operator_": "greater",
                 "operand1_": {"type_": "FloatColumn", "name_": "x",
                               "df_name_": "full"},
                 "operand2_": {"type_": "FloatColumnView",
                               "operator_": "const", "value_": 100}}})";
  }

  // Members are built before the constructor body runs, so the engine is there when load() first
  // asks for its port.
  EngineProcess engine_;
};

/// Checks that the stream is one message without body (the schema)
/// followed by the end-of-stream marker, and that it names the columns.
void expect_schema_and_end_only(const std::string& _bytes) {
  // Sixteen bytes are the least possible: 8 for the prefix of the schema message and 8 for the end
  // marker.
  ASSERT_GE(_bytes.size(), 16u);
  const std::string continuation("\xff\xff\xff\xff", 4);
  // A message of the Arrow stream format starts with four 0xff bytes and a four-byte metadata
  // length, followed by the metadata itself.
  ASSERT_EQ(_bytes.substr(0, 4), continuation);
  std::int32_t meta = 0;
  std::memcpy(&meta, _bytes.data() + 4, 4);  // little-endian
  ASSERT_GT(meta, 0);
  const auto end = 8 + static_cast<std::size_t>(meta);
  // The exact size rules out a record batch, even an empty one. With 200 bytes of metadata, for
  // example, the schema message ends at 208 and the stream must be 216 bytes long.
  ASSERT_EQ(_bytes.size(), end + 8)
      << "more than the schema and the end-of-stream marker";
  // The end marker has the form of a message prefix with length zero.
  EXPECT_EQ(_bytes.substr(end), continuation + std::string(4, '\0'));

  // Decoding the same bytes shows that the schema is readable and complete, which the length
  // checks alone can't tell.
  const auto table = columnar::ipc::read_table_from_buffer(
      _bytes.data(), static_cast<std::int64_t>(_bytes.size()));
  EXPECT_EQ(table->num_rows(), 0);
  std::vector<std::string> fields;
  for (const auto& f : table->schema()->fields()) {
    fields.push_back(f->name());
  }
  std::sort(fields.begin(), fields.end());
  auto expected = kColumns;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fields, expected);
}

// The frame is empty in itself, while the view becomes empty through its filter. Both have to give
// the same kind of stream.
TEST_F(ArrowEmptyFrameTest, StreamsHoldTheSchemaAndTheEndOnly) {
  {
    SCOPED_TRACE("DataFrame.to_arrow");
    expect_schema_and_end_only(
        stream_of(R"({"type_": "DataFrame.to_arrow", "name_": "empty"})"));
  }
  {
    SCOPED_TRACE("View.to_arrow");
    expect_schema_and_end_only(
        stream_of(R"({"type_": "View.to_arrow", "name_": "", "view_": )" +
                  view_without_rows() + "}"));
  }
}

TEST_F(ArrowEmptyFrameTest, ParquetFilesReadBackWithoutRows) {
  const auto dir = engine_.root() + "/files";
  std::filesystem::create_directories(dir);

  auto frame = make_cmd("DataFrame.to_parquet", "empty");
  frame->set("fname_", dir + "/frame.parquet");
  frame->set("compression_", "snappy");
  ASSERT_EQ(request(engine_.port(), *frame), "Success!");

  // The view is available as JSON text, so the whole command is spliced together as text and
  // parsed, unlike the frame command above.
  ASSERT_EQ(request(engine_.port(),
                    *parse_object(R"({"type_": "View.to_parquet", "name_": "",
                                      "fname_": ")" +
                                  dir + R"(/view.parquet",
                                      "compression_": "snappy", "view_": )" +
                                  view_without_rows() + "}")),
            "Success!");

  for (const auto* file : {"/frame.parquet", "/view.parquet"}) {
    SCOPED_TRACE(file);
    const auto table = columnar::parquet::read_table(dir + file);
    EXPECT_EQ(table->num_rows(), 0);
    // Without rows the columns are the one thing the file can still lose, so their number is
    // checked too.
    EXPECT_EQ(table->num_columns(), static_cast<int>(kColumns.size()));
  }
}

}  // namespace
