// Black-box test: every command that creates a named data frame checks the
// name once, before any work, and refuses a bad one with the message that
// "DataFrame.save" gives.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/TextChecks.hpp"

namespace {

using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request_all;

using kelto::test::array;

/// Every schema key, with one numerical column "x".
void set_schema(Poco::JSON::Object* _cmd) {
  // Object::set replaces an earlier value, so a caller that wants other columns can set
  // "numerical_" again afterwards, as the second test does.
  for (const auto key : {"categorical_", "join_keys_", "targets_", "text_",
                         "time_stamps_", "unused_floats_", "unused_strings_"}) {
    _cmd->set(key, array({}));
  }
  _cmd->set("numerical_", array({"x"}));
}

/// The reply "DataFrame.save" gives for the name.
std::string refusal(const std::string& _name) {
  // The empty name comes first because its message is a different one that quotes no name.
  if (_name.empty()) {
    return "Data frame name can not be an empty string!";
  }
  // The name goes in unescaped: for a\b, three characters in memory, the reply holds the same
  // single backslash.
  return "Data frame name '" + _name +
         "' is not allowed: a name must not be '.' or '..' and must not "
         "contain '/', '\\' or control characters.";
}

// Sends each of the 13 kinds of command with each of the 6 names, 78 commands in all, to one
// engine. The listing at the end therefore covers all of them at once.
TEST(CreatingCommands, RefuseBadNamesBeforeAnyWork) {
  EngineProcess engine;
  const auto csv = engine.root() + "/x.csv";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // command can name it.
  std::ofstream(csv) << "x\n1\n2\n";

  // A complete command of each kind; _name goes where the command names
  // the frame it creates.
  struct Kind {
    // Used only in the failure message. The command gets its type from make, so the two must be
    // kept in step.
    std::string type;
    // Builds a new command on each call, so nothing set for one name carries over to the next.
    std::function<Poco::JSON::Object::Ptr(const std::string&)> make;
  };
  const auto frame_cmd = [](const std::string& _type,
                            const std::string& _name) {
    auto cmd = make_cmd(_type, _name);
    cmd->set("append_", false);
    set_schema(cmd.get());
    return cmd;
  };
  // The name given to make_cmd is the column "x" here, a valid one. The name under test goes into
  // "df_name_", so a refusal can only be about the frame.
  const auto column_cmd = [](const std::string& _type,
                             const std::string& _df_name) {
    auto cmd = make_cmd(_type, "x");
    cmd->set("df_name_", _df_name);
    cmd->set("role_", "numerical");
    cmd->set("unit_", "");
    cmd->set("col_", parse_object(R"({"type_":"FloatColumn","value_":1})"));
    return cmd;
  };
  const std::vector<Kind> kinds = {
      {"DataFrame.read_csv",
       [&](const std::string& _n) {
         auto cmd = frame_cmd("DataFrame.read_csv", _n);
         cmd->set("fnames_", array({csv}));
         cmd->set("num_lines_read_", 0);
         cmd->set("quotechar_", "\"");
         cmd->set("sep_", ",");
         cmd->set("skip_", 0);
         cmd->set("time_formats_", array({}));
         return cmd;
       }},
      {"DataFrame.from_json",
       [&](const std::string& _n) {
         auto cmd = frame_cmd("DataFrame.from_json", _n);
         cmd->set("time_formats_", array({}));
         return cmd;
       }},
      {"DataFrame.from_arrow",
       [&](const std::string& _n) {
         return frame_cmd("DataFrame.from_arrow", _n);
       }},
      {"DataFrame.read_parquet",
       [&](const std::string& _n) {
         auto cmd = frame_cmd("DataFrame.read_parquet", _n);
         // The test writes no such file. A command that opened it before checking the name would
         // give another reply than the expected one.
         cmd->set("fname_", engine.root() + "/x.parquet");
         return cmd;
       }},
      {"DataFrame.from_db",
       [&](const std::string& _n) {
         auto cmd = frame_cmd("DataFrame.from_db", _n);
         cmd->set("conn_id_", "default");
         cmd->set("table_name_", "t");
         return cmd;
       }},
      {"DataFrame.from_query",
       [&](const std::string& _n) {
         auto cmd = frame_cmd("DataFrame.from_query", _n);
         cmd->set("conn_id_", "default");
         cmd->set("query_", "SELECT 1 AS x;");
         return cmd;
       }},
      {"DataFrame.from_view",
       [&](const std::string& _n) {
         auto cmd = frame_cmd("DataFrame.from_view", _n);
         // No frame "src" exists here, nor for the concat below. A reply about "src" instead of
         // the new name would show that the checks run in the wrong order.
         cmd->set("view_", parse_object(R"({"base_":{"name_":"src"}})"));
         return cmd;
       }},
      {"DataFrame.concat",
       [&](const std::string& _n) {
         auto cmd = make_cmd("DataFrame.concat", _n);
         Poco::JSON::Array::Ptr frames = new Poco::JSON::Array();
         frames->add(parse_object(R"({"type_":"DataFrame","name_":"src"})"));
         cmd->set("data_frames_", frames);
         return cmd;
       }},
      {"DataFrame.append",
       [&](const std::string& _n) { return make_cmd("DataFrame.append", _n); }},
      {"DataFrame.add_column",
       [&](const std::string& _n) {
         return column_cmd("DataFrame.add_column", _n);
       }},
      {"DataFrame.add_categorical_column",
       [&](const std::string& _n) {
         return column_cmd("DataFrame.add_categorical_column", _n);
       }},
      {"FloatColumn",
       [&](const std::string& _n) { return column_cmd("FloatColumn", _n); }},
      {"StringColumn",
       [&](const std::string& _n) { return column_cmd("StringColumn", _n); }},
  };

  for (const std::string name : {"a/b", "..", ".", "a\\b", "../x", ""}) {
    for (const auto& kind : kinds) {
      // Only the command is sent: a command that checks the name first
      // answers before it would read any data that follows.
      Connection conn(engine.port());
      conn.send_command(*kind.make(name));
      // All combinations fail at this one line, so the message has to say which command and which
      // name it was.
      EXPECT_EQ(conn.recv_reply(), refusal(name))
          << kind.type << " '" << name << "'";
    }
  }

  // Nothing was created, in memory or on disk.
  const auto listed =
      request_all(engine.port(), *make_cmd("list_data_frames", ""));
  // Must be fatal, since the next line reads the second element.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1], R"({"in_memory":[],"on_disk":[]})");
  // Used as a path below data/, the name "a/b" would need a directory "a", so this catches a
  // folder made before the refusal.
  EXPECT_FALSE(std::filesystem::exists(engine.project_dir() + "data/a"));
}

// The marker is refused wherever it stands in a name: at the start in the two column names, in the
// middle in the frame name "a$KELTO_b".
TEST(CreatingCommands, RefuseNamesThatPassForGeneratedOnes) {
  EngineProcess engine;
  const auto csv = engine.root() + "/marked.csv";
  // The header really has the marked column, so file and schema agree and only the name itself is
  // left to object to.
  std::ofstream(csv) << "x,$KELTO_DUMMY_BEGINy\n1,2\n";
  // Starts with the quote that closes the name. Each check puts its own beginning and the name in
  // front, such as "Data frame name 'a$KELTO_b".
  const std::string rest =
      "' is not allowed: names must not contain '$KELTO_', which marks the "
      "names that the engine generates.";

  const auto read_csv = [&](const std::string& _name,
                            const std::string& _column) {
    auto cmd = make_cmd("DataFrame.read_csv", _name);
    cmd->set("append_", false);
    set_schema(cmd.get());
    cmd->set("numerical_", array({"x", _column}));
    cmd->set("fnames_", array({csv}));
    cmd->set("num_lines_read_", 0);
    cmd->set("quotechar_", "\"");
    cmd->set("sep_", ",");
    cmd->set("skip_", 0);
    cmd->set("time_formats_", array({}));
    return cmd;
  };
  {
    Connection conn(engine.port());
    conn.send_command(*read_csv("df", "$KELTO_DUMMY_BEGINy"));
    EXPECT_EQ(conn.recv_reply(), "Column name '$KELTO_DUMMY_BEGINy" + rest);
  }
  {
    Connection conn(engine.port());
    // With "x" as the extra column, "numerical_" lists "x" twice. The reply expected is still the
    // one about the frame name.
    conn.send_command(*read_csv("a$KELTO_b", "x"));
    EXPECT_EQ(conn.recv_reply(), "Data frame name 'a$KELTO_b" + rest);
  }
  {
    // Here the command's own name is the column. The frame "df" does not exist, since the first
    // block was refused, so the reply also shows that the column name is checked before the frame
    // is looked up.
    auto cmd = make_cmd("DataFrame.add_column", "$KELTO_IMPUTATION_BEGINx");
    cmd->set("df_name_", "df");
    cmd->set("role_", "numerical");
    cmd->set("unit_", "");
    cmd->set("col_", parse_object(R"({"type_":"FloatColumn","value_":1})"));
    Connection conn(engine.port());
    conn.send_command(*cmd);
    EXPECT_EQ(conn.recv_reply(),
              "Column name '$KELTO_IMPUTATION_BEGINx" + rest);
  }

  const auto listed =
      request_all(engine.port(), *make_cmd("list_data_frames", ""));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1], R"({"in_memory":[],"on_disk":[]})");
}

}  // namespace
