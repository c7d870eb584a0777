// Black-box tests of names with control characters: they are refused before
// any handler uses them, and no reply that quotes a name is ever cut short.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

using kelto::test::Connection;
using kelto::test::EngineProcess;

/// Sends the JSON text as the command and returns the first reply.
std::string send_raw(int _port, const std::string& _text) {
  Connection conn(_port);
  conn.send_string(_text);
  return conn.recv_reply();
}

TEST(Names, ControlCharactersAreRefusedAndRepliesAreWhole) {
  EngineProcess engine;

  const std::string refused_nul =
      "The name 'df1\\x00x' is not allowed: a name must not contain control "
      "characters.";
  const std::string refused_bell =
      "The name 'df1\\x07' is not allowed: a name must not contain control "
      "characters.";

  struct Case {
    std::string text;
    std::string reply;
  };
  const std::vector<Case> cases = {
      // "name_" with NUL: the message goes on after the NUL.
      {R"({"type_":"DataFrame.nrows","name_":"df1\u0000x"})", refused_nul},
      {R"({"type_":"DataFrame.save","name_":"df1\u0000x"})", refused_nul},
      {R"({"type_":"DataFrame.delete","name_":"df1\u0000x"})", refused_nul},
      {R"({"type_":"DataFrame.read_csv","name_":"df1\u0007"})", refused_bell},
      {R"({"type_":"Database.describe_connection","name_":"df1\u0000x"})",
       refused_nul},
      // A frame named inside the command: looked up, not found, and the
      // message shows the whole name.
      {R"({"type_":"FloatColumn.set_unit","name_":"c","role_":"numerical",)"
       R"("df_name_":"df1\u0000x","unit_":"m"})",
       "'df1\\x00x' not found. "},
      // A frame that would be created under such a name.
      {R"({"type_":"FloatColumn","name_":"c","role_":"numerical",)"
       R"("df_name_":"df1\u0000x"})",
       "Data frame name 'df1\\x00x' is not allowed: a name must not be '.' or "
       "'..' and must not contain '/', '\\' or control characters."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_raw(engine.port(), c.text), c.reply) << c.text;
  }

  // Nothing was created.
  Connection conn(engine.port());
  conn.send_string(R"({"type_":"list_data_frames","name_":""})");
  EXPECT_EQ(conn.recv_reply(), "Success!");
  EXPECT_EQ(conn.recv_string(), R"({"in_memory":[],"on_disk":[]})");
}

}  // namespace
