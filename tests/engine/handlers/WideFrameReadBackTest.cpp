// A wide frame read back through the "DataFrame.get" exchange, one request a
// column, as the client reads it: the engine answers on a socket that sends
// without delay, so that no reply of several writes (a frame's length and
// text, an Arrow stream) waits for the client's delayed acknowledgement of
// its first write, which cost about 40 ms a column.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ArrowSupport.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/SocketOptions.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::arrow;

constexpr int kRows = 100;
constexpr int kColumns = 500;

/// The cell of row _r, column _c as text (missing on a diagonal): the same
/// in JSON and as the Arrow column gives it back.
std::string value(const int _r, const int _c) {
  if ((_r + _c) % 37 == 5) return "null";
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.17g", _c + 0.25 * (_r % 4));
  return buf;
}

TEST(WideFrameReadBack, EveryColumnComesOverASocketThatSendsWithoutDelay) {
  EngineProcess engine;
  std::vector<std::string> columns;
  std::string json = "{\"k\": [";
  for (int r = 0; r < kRows; ++r) {
    json += std::string(r ? "," : "") + "\"k" + std::to_string(r % 30) + "\"";
  }
  json += "]";
  for (int c = 0; c < kColumns; ++c) {
    columns.push_back("feature_" + std::to_string(c));
    json += ", \"" + columns.back() + "\": [";
    for (int r = 0; r < kRows; ++r) {
      json += (r ? "," : "") + value(r, c);
    }
    json += "]";
  }
  json += "}";
  {
    Connection load(engine.port());
    auto cmd = make_cmd("DataFrame.from_json", "wide");
    cmd->set("append_", false);
    cmd->set("time_formats_", names({}));
    set_roles(cmd.get(), {.join_keys = {"k"}, .numerical = columns});
    load.send_command(*cmd);
    load.send_string(json);
    ASSERT_EQ(load.recv_reply(), "Success!");
  }

  Connection c(engine.port());
  c.send_command(*make_cmd("DataFrame.get", ""));
  for (int i = 0; i < kColumns; ++i) {
    c.send_string(R"({"type_": "FloatColumn.get", "name_": "", "col_": )"
                  R"({"type_": "FloatColumn", "name_": ")" +
                  columns[i] + R"(", "df_name_": "wide"}})");
    ASSERT_EQ(c.recv_string(), "Success!");
    const auto table = recv_table(&c);
    ASSERT_EQ(c.recv_string(), "Success!");
    ASSERT_EQ(table->num_rows(), kRows);
    for (const int r : {0, 5, kRows - 1}) {
      EXPECT_EQ(cell(*table->column(0), r), value(r, i))
          << columns[i] << " row " << r;
    }
    if (i == 0) {
      // The engine's end of this very connection.
      const auto without_delay =
          peer_sends_without_delay(engine.pid(), c.socket());
      ASSERT_TRUE(without_delay.has_value())
          << "the engine's descriptors cannot be read here";
      EXPECT_TRUE(*without_delay)
          << "the engine's replies wait for the client's acknowledgements";
    }
  }
  c.send_command(*make_cmd("DataFrame.close", "wide"));
  EXPECT_EQ(c.recv_string(), "Success!");
}

}  // namespace
