// Black-box tests of clients that stop in the middle of a transfer command
// and keep their connection open: the project goes on serving the other
// clients meanwhile, and the stalled command gives up after the deadline of
// one frame, changing nothing.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/Net/Socket.h>
#include <Poco/Timespan.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ArrowSupport.hpp"
#include "columnar/ipc/Writer.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/TextChecks.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::arrow;

/// What the engine tells a client whose next command does not come, whose
/// Arrow stream stops, or whose second string does not come.
const char* const NO_NEXT_COMMAND = "did not arrive within 10 seconds";
const char* const STREAM_STOPPED =
    "The Arrow stream stopped: its next part did not arrive within 10 seconds";
const char* const NO_SECOND_STRING =
    "expects the JSON text as a second string right after it, which did not "
    "arrive within 10 seconds";

/// The first half of the Arrow stream of a table: a client that stops in
/// the middle of its stream.
std::string half_stream(const columnar::Table& _table) {
  const auto full = columnar::ipc::write_table_to_string(_table);
  return full.substr(0, full.size() / 2);
}

/// The first _keep bytes of _text framed as a whole string: a client that
/// stops in the middle of a string.
std::string cut_string(const std::string& _text, const std::size_t _keep) {
  const auto n = static_cast<std::uint32_t>(_text.size());
  const char length[4] = {static_cast<char>(n >> 24),
                          static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
  return std::string(length, 4) + _text.substr(0, _keep);
}

/// One way of stopping inside a transfer command.
struct Stall {
  /// Which command, and where the client stops.
  std::string where;

  /// Sends (and reads) what the client does before it stops.
  std::function<void(Connection*)> begin;

  /// A piece of the error the stalled client is told.
  std::string error;

  /// The frame the command would have made or changed, and its row count
  /// afterwards as "DataFrame.nrows" answers it.
  std::string frame;
  std::string nrows;
};

class StalledTransfers : public testing::Test {
 protected:
  /// Loads the frame _name from a JSON text.
  void from_json(const std::string& _name, const std::string& _data,
                 const Roles& _roles) {
    Connection c(engine_.port());
    auto cmd = make_cmd("DataFrame.from_json", _name);
    cmd->set("append_", false);
    cmd->set("time_formats_", names({}));
    set_roles(cmd.get(), _roles);
    c.send_command(*cmd);
    c.send_string(_data);
    ASSERT_EQ(c.recv_reply(), "Success!") << _name;
  }

  /// The row count "DataFrame.nrows" gives, or its error.
  std::string nrows(const std::string& _name) {
    const auto all =
        request_all(engine_.port(), *make_cmd("DataFrame.nrows", _name));
    return all.size() == 2 ? all[1] : (all.empty() ? "" : all[0]);
  }

  /// "DataFrame.from_arrow" of a new frame, as far as its command.
  static void from_arrow_command(Connection* _c, const std::string& _name) {
    auto cmd = make_cmd("DataFrame.from_arrow", _name);
    cmd->set("append_", false);
    set_roles(cmd.get(), {.join_keys = {"id"}, .numerical = {"x"}});
    _c->send_command(*cmd);
  }

  /// A column upload ("FloatColumn", "StringColumn") of the column _column
  /// into the frame _frame, as far as its command.
  static void upload_command(Connection* _c, const std::string& _type,
                             const std::string& _frame,
                             const std::string& _column,
                             const std::string& _role) {
    auto cmd = make_cmd(_type, _column);
    cmd->set("df_name_", _frame);
    cmd->set("role_", _role);
    _c->send_command(*cmd);
  }

  /// A float column of "DataFrame.append", its command and its stream, up
  /// to its "Success!".
  static void append_float_column(Connection* _c) {
    auto cmd = make_cmd("FloatColumn", "x");
    cmd->set("role_", "numerical");
    _c->send_command(*cmd);
    send_table(_c, *TableBuilder().doubles("x", {7, 8}).table());
    ASSERT_EQ(_c->recv_string(), "Success!");
  }

  /// The first command of "Pipeline.transform", up to its "Found!"; the
  /// frames to transform may follow.
  static void transform_command(Connection* _c) {
    auto cmd = make_cmd("Pipeline.transform", "p1");
    cmd->set("http_request_", false);
    _c->send_command(*cmd);
    ASSERT_EQ(_c->recv_string(), "Found!");
  }

  /// A column read of the "DataFrame.get" exchange.
  static std::string float_column_get() {
    return R"({"type_": "FloatColumn.get", "name_": "", "col_": )"
           R"({"type_": "FloatColumn", "name_": "x", "df_name_": "target"}})";
  }

  EngineProcess engine_;
};

TEST_F(StalledTransfers,
       OtherClientsGoOnAndTheStalledCommandGivesUpChangingNothing) {
  // The frame that appends and uploads would change, and a fitted pipeline
  // for the saves.
  from_json("target",
            R"({"id": ["1", "2", "2"], "x": [0.5, 1.5, 2.5], "y": [1, 0, 1]})",
            {.join_keys = {"id"}, .numerical = {"x"}, .targets = {"y"}});
  from_json("population", R"({"id": ["1", "2", "3"], "y": [10, 0, 5]})",
            {.join_keys = {"id"}, .targets = {"y"}});
  from_json("peripheral",
            R"({"id": ["1", "1", "2", "3", "3"], "x": [5, 7, 1, 4, 9]})",
            {.join_keys = {"id"}, .numerical = {"x"}});
  ASSERT_EQ(request(engine_.port(), *parse_object(one_join_pipeline("p1"))),
            "Success!");
  {
    auto fit = make_cmd("Pipeline.fit", "p1");
    with_frames(fit, "population", {"peripheral"});
    ASSERT_EQ(request_all(engine_.port(), *fit).back(), "Trained pipeline.");
  }

  const auto appended = TableBuilder().doubles("x", {7, 8}).table();
  const auto keys = TableBuilder().strings("id", {"7", "8"}).table();
  const auto frame =
      TableBuilder().strings("id", {"7", "8"}).doubles("x", {7, 8}).table();

  const std::vector<Stall> stalls = {
      {"DataFrame.append, after the command",
       [](Connection* _c) {
         _c->send_command(*make_cmd("DataFrame.append", "target"));
       },
       NO_NEXT_COMMAND, "target", "3"},
      {"DataFrame.append, in the middle of a column's stream",
       [&](Connection* _c) {
         _c->send_command(*make_cmd("DataFrame.append", "target"));
         auto cmd = make_cmd("FloatColumn", "x");
         cmd->set("role_", "numerical");
         _c->send_command(*cmd);
         send_bytes(_c, half_stream(*appended));
       },
       STREAM_STOPPED, "target", "3"},
      {"DataFrame.append, between two columns",
       [](Connection* _c) {
         _c->send_command(*make_cmd("DataFrame.append", "target"));
         append_float_column(_c);
       },
       NO_NEXT_COMMAND, "target", "3"},
      {"DataFrame.append, in the middle of the next command",
       [](Connection* _c) {
         _c->send_command(*make_cmd("DataFrame.append", "target"));
         append_float_column(_c);
         const auto close = to_json(*make_cmd("DataFrame.close", "target"));
         send_bytes(_c, cut_string(close, close.size() / 2));
       },
       NO_NEXT_COMMAND, "target", "3"},
      {"DataFrame.from_arrow, after the command",
       [](Connection* _c) { from_arrow_command(_c, "arrow_waiting"); },
       STREAM_STOPPED, "arrow_waiting", "'arrow_waiting' not found. "},
      {"DataFrame.from_arrow, in the middle of its stream",
       [&](Connection* _c) {
         from_arrow_command(_c, "arrow_half");
         send_bytes(_c, half_stream(*frame));
       },
       STREAM_STOPPED, "arrow_half", "'arrow_half' not found. "},
      {"FloatColumn into a stored frame, in the middle of its stream",
       [&](Connection* _c) {
         upload_command(_c, "FloatColumn", "target", "x2", "numerical");
         send_bytes(
             _c, half_stream(*TableBuilder().doubles("x2", {1, 2, 3}).table()));
       },
       STREAM_STOPPED, "target", "3"},
      {"StringColumn into a new frame, after the command",
       [](Connection* _c) {
         upload_command(_c, "StringColumn", "upload_new", "id", "join_key");
       },
       STREAM_STOPPED, "upload_new", "'upload_new' not found. "},
      {"StringColumn into a new frame, in the middle of its stream",
       [&](Connection* _c) {
         upload_command(_c, "StringColumn", "upload_half", "id", "join_key");
         send_bytes(_c, half_stream(*keys));
       },
       STREAM_STOPPED, "upload_half", "'upload_half' not found. "},
      {"DataFrame.get, after the command",
       [](Connection* _c) { _c->send_command(*make_cmd("DataFrame.get", "")); },
       NO_NEXT_COMMAND, "target", "3"},
      {"DataFrame.get, after a column",
       [](Connection* _c) {
         _c->send_command(*make_cmd("DataFrame.get", ""));
         _c->send_string(float_column_get());
         ASSERT_EQ(_c->recv_string(), "Success!");
         const auto column = recv_table(_c);
         ASSERT_EQ(column->num_rows(), 3);
         ASSERT_EQ(_c->recv_string(), "Success!");
       },
       NO_NEXT_COMMAND, "target", "3"},
      {"Pipeline.transform, inside a frame sent along",
       [](Connection* _c) {
         transform_command(_c);
         _c->send_command(*make_cmd("DataFrame", "population"));
         ASSERT_EQ(_c->recv_string(), "Success!");
       },
       NO_NEXT_COMMAND, "population", "3"},
      {"Pipeline.transform, between the frames sent along",
       [](Connection* _c) {
         transform_command(_c);
         auto cmd = make_cmd("DataFrame.from_json", "population");
         cmd->set("time_formats_", names({}));
         set_roles(cmd.get(), {.join_keys = {"id"}, .targets = {"y"}});
         _c->send_command(*cmd);
         _c->send_string(R"({"id": ["1"], "y": [2]})");
         ASSERT_EQ(_c->recv_string(), "Success!");
       },
       NO_NEXT_COMMAND, "population", "3"},
      {"DataFrame.from_json, in the middle of its text",
       [](Connection* _c) {
         auto cmd = make_cmd("DataFrame.from_json", "json_half");
         cmd->set("append_", false);
         cmd->set("time_formats_", names({}));
         set_roles(cmd.get(), {.join_keys = {"id"}});
         _c->send_command(*cmd);
         send_bytes(_c, cut_string(R"({"id": ["1", "2"]})", 5));
       },
       NO_SECOND_STRING, "json_half", "'json_half' not found. "},
  };

  // Every client stops at once, each on a connection of its own.
  std::vector<std::unique_ptr<Connection>> stalled;
  for (const auto& stall : stalls) {
    stalled.push_back(std::make_unique<Connection>(engine_.port()));
    stall.begin(stalled.back().get());
    ASSERT_FALSE(HasFatalFailure()) << stall.where;
  }

  // Meanwhile the project saves a frame and a pipeline and loads a new
  // frame; each of these answers while every stalled client still waits
  // for its error, so none of them waited for a stalled transfer.
  const auto served = [&](const Poco::JSON::Object& _cmd) {
    try {
      return request(engine_.port(), _cmd);
    } catch (const std::exception& e) {
      return std::string("no answer: ") + e.what();
    }
  };
  EXPECT_EQ(served(*make_cmd("DataFrame.save", "target")), "Success!");
  EXPECT_EQ(served(*make_cmd("Pipeline.save", "p1")), "Success!");
  {
    auto load = make_cmd("DataFrame.read_csv", "newcomer");
    const auto fname = engine_.root() + "/newcomer.csv";
    std::ofstream(fname) << "id,x\n4,1\n5,\n";
    load->set("fnames_", names({fname}));
    load->set("num_lines_read_", 0);
    load->set("quotechar_", "\"");
    load->set("sep_", ",");
    load->set("skip_", 0);
    load->set("time_formats_", names({}));
    load->set("append_", false);
    set_roles(load.get(), {.join_keys = {"id"}, .numerical = {"x"}});
    EXPECT_EQ(served(*load), "Success!");
  }
  for (std::size_t i = 0; i < stalls.size(); ++i) {
    EXPECT_FALSE(stalled[i]->socket().poll(Poco::Timespan(0),
                                           Poco::Net::Socket::SELECT_READ))
        << stalls[i].where << ": the project was served only after it";
  }

  // Each stalled command gives up after its deadline with an error that
  // says what did not come, and leaves its frame as it was.
  for (std::size_t i = 0; i < stalls.size(); ++i) {
    const auto& stall = stalls[i];
    const auto reply = stalled[i]->recv_string();
    EXPECT_NE(reply.find(stall.error), std::string::npos)
        << stall.where << ": " << reply;
    EXPECT_EQ(nrows(stall.frame), stall.nrows) << stall.where;
  }

  // Nothing of the stopped uploads reached the stored frame, and the frame
  // still takes a whole append.
  const auto columns =
      request(engine_.port(), *make_cmd("DataFrame.refresh", "target"));
  EXPECT_EQ(columns.find("x2"), std::string::npos) << columns;
  EXPECT_EQ(nrows("newcomer"), "2");
  {
    Connection c(engine_.port());
    c.send_command(*make_cmd("DataFrame.append", "target"));
    for (const auto& [type, name, role] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"StringColumn", "id", "join_key"},
             {"FloatColumn", "x", "numerical"},
             {"FloatColumn", "y", "target"}}) {
      auto cmd = make_cmd(type, name);
      cmd->set("role_", role);
      c.send_command(*cmd);
      if (type == "StringColumn") {
        send_table(&c, *TableBuilder().strings("id", {"9"}).table());
      } else {
        send_table(&c, *TableBuilder().doubles(name, {1}).table());
      }
      ASSERT_EQ(c.recv_string(), "Success!") << name;
    }
    c.send_command(*make_cmd("DataFrame.close", "target"));
    EXPECT_EQ(c.recv_all(), std::vector<std::string>{"Success!"});
  }
  EXPECT_EQ(nrows("target"), "4");
}

}  // namespace
