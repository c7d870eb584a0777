// Tests of database replies: colnames and pages as the engine answers.

#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <thread>

#include "monitor/api/Database.hpp"
#include "support/Framing.hpp"

namespace {

namespace api = monitor::api;

/// Answers one connection with the given strings after reading a command.
class OneShotServer {
 public:
  // server_ is declared before thread_, so the socket already listens when the thread starts, and
  // a client that connects early waits in the backlog.
  explicit OneShotServer(std::vector<std::string> _replies)
      : server_(Poco::Net::SocketAddress("127.0.0.1", 0)),
        thread_([this, replies = std::move(_replies)] {
          server_.setReceiveTimeout(Poco::Timespan(10, 0));
          auto conn = server_.acceptConnection();
          // Limits the wait for the command to 10 seconds, so a silent client cannot hold the
          // thread, and with it the join, forever.
          conn.setReceiveTimeout(Poco::Timespan(10, 0));
          command = kelto::test::recv_string(conn);
          for (const auto& r : replies) kelto::test::send_string(conn, r);
          conn.close();
        }) {}
  // The thread uses server_ and command, so it must have ended before the members are destroyed.
  ~OneShotServer() { thread_.join(); }
  int port() const { return server_.address().port(); }
  // Filled in before the first reply goes out, so a client that has received its answer finds the
  // complete command here.
  std::string command;

 private:
  Poco::Net::ServerSocket server_;
  std::thread thread_;
};

TEST(DatabaseReplies, ColnamesAndPagesAsTheEngineAnswers) {
  struct Case {
    std::vector<std::string> replies;
    std::vector<std::string> names;
    std::string error;
  };
  // Only the exact text "Success!" lets the client read on for the names. Anything else, even
  // "Success!x", is thrown as the error with its text unchanged. A second message that is not JSON
  // gives no names instead of an error.
  const std::vector<Case> cases = {
      {{"Success!", R"(["a","b"])"}, {"a", "b"}, ""},
      {{"Success!", "not json"}, {}, ""},
      {{"Success!", "[]"}, {}, ""},
      {{"Success!x"}, {}, "Success!x"},
      {{"Table 'T' not found."}, {}, "Table 'T' not found."}};
  for (const auto& c : cases) {
    OneShotServer server(c.replies);
    api::database::Connection conn("db", server.port());
    try {
      // Either way out is checked: a return must match the names and a case without an error, an
      // exception must carry the expected message.
      EXPECT_EQ(api::database::get_colnames("T", conn), c.names);
      EXPECT_EQ(c.error, "");
    } catch (const std::exception& ex) {
      EXPECT_EQ(ex.what(), c.error);
    }
    EXPECT_EQ(
        server.command,
        R"({"conn_id_":"db","name_":"T","type_":"Database.get_colnames"})");
  }
  OneShotServer server({"Success!", ""});
  // The numbers 2, 10 and 5 are draw, length and start, in that order, as the command below shows.
  EXPECT_EQ(api::database::get_content(
                "T", 2, 10, 5, api::database::Connection("db", server.port())),
            "");
  EXPECT_EQ(
      server.command,
      R"({"conn_id_":"db","draw_":2,"length_":10,"name_":"T","start_":5,"type_":"Database.get_content"})");
}

}  // namespace
