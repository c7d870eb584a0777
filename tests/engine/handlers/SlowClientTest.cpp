// Black-box tests of clients on a slow link: a client that keeps sending is
// served however long its frame takes (an Arrow stream, the columns of
// DataFrame.append, the JSON text of DataFrame.from_json); one that stops in
// the middle is given up on soon after its last byte, changing nothing;
// clients that trickle their streams on more connections than the engine has
// workers, however many start at once, leave every other client's command
// served at once.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

#include "ArrowSupport.hpp"
#include "columnar/ipc/Writer.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::arrow;
using Clock = std::chrono::steady_clock;

/// The pace of the slow link: 1 MiB a second, in pieces of 32 KiB, so
/// that a frame of 12 MiB takes 12 s and the link is never silent for
/// more than a piece's 31 ms.
constexpr double RATE = 1 << 20;
constexpr std::size_t PIECE = 32 << 10;

/// Sends the first _upto bytes of _bytes at RATE. Returns the moment of the
/// last byte; throws when the engine stops taking them.
Clock::time_point send_slowly(Connection* _c, const std::string& _bytes,
                              const std::size_t _upto) {
  const auto start = Clock::now();
  std::size_t sent = 0;
  while (sent < _upto) {
    const auto piece = std::min(PIECE, _upto - sent);
    send_bytes(_c, _bytes.substr(sent, piece));
    sent += piece;
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(sent / RATE)));
  }
  return Clock::now();
}

Clock::time_point send_slowly(Connection* _c, const std::string& _bytes) {
  return send_slowly(_c, _bytes, _bytes.size());
}

/// _text framed as a string: its 4-byte length, then its bytes.
std::string framed(const std::string& _text) {
  const auto n = static_cast<std::uint32_t>(_text.size());
  const char length[4] = {static_cast<char>(n >> 24),
                          static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
  return std::string(length, 4) + _text;
}

/// The keys of _n rows: 1,000 customers that repeat.
columnar::ArrayPtr keys(const std::int64_t _n) {
  columnar::StringBuilder b;
  for (std::int64_t i = 0; i < _n; ++i) b.append("c" + std::to_string(i % 997));
  return b.finish();
}

/// _n amounts, every 101st missing.
columnar::ArrayPtr amounts(const std::int64_t _n) {
  columnar::DoubleBuilder b(columnar::float64());
  for (std::int64_t i = 0; i < _n; ++i) {
    if (i % 101 == 0) {
      b.append_null();
    } else {
      b.append(static_cast<double>(i % 1000) / 8.0);
    }
  }
  return b.finish();
}

std::string stream_of(const std::string& _name, columnar::ArrayPtr _array) {
  return columnar::ipc::write_table_to_string(
      *TableBuilder().add(_name, std::move(_array)).table());
}

/// A JSON text of about _bytes bytes for "DataFrame.from_json": keys and
/// amounts (null where missing); its row count in *_nrows.
std::string json_text(const std::size_t _bytes, std::int64_t* _nrows) {
  std::string ids = "{\"id\": [", xs = "], \"x\": [";
  std::int64_t n = 0;
  while (ids.size() + xs.size() < _bytes) {
    const char* sep = n == 0 ? "" : ", ";
    ids += sep + ("\"c" + std::to_string(n % 997) + "\"");
    xs += sep + (n % 101 == 0
                     ? std::string("null")
                     : std::to_string(static_cast<double>(n % 1000) / 8.0));
    ++n;
  }
  *_nrows = n;
  return ids + xs + "]}";
}

Poco::JSON::Object::Ptr from_json_cmd(const std::string& _name,
                                      const bool _append) {
  auto cmd = make_cmd("DataFrame.from_json", _name);
  cmd->set("append_", _append);
  cmd->set("time_formats_", names({}));
  set_roles(cmd.get(), {.join_keys = {"id"}, .numerical = {"x"}});
  return cmd;
}

Poco::JSON::Object::Ptr from_arrow_cmd(const std::string& _name,
                                       const Roles& _roles) {
  auto cmd = make_cmd("DataFrame.from_arrow", _name);
  cmd->set("append_", false);
  set_roles(cmd.get(), _roles);
  return cmd;
}

Poco::JSON::Object::Ptr column_cmd(const std::string& _type,
                                   const std::string& _name,
                                   const std::string& _role) {
  auto cmd = make_cmd(_type, _name);
  cmd->set("role_", _role);
  return cmd;
}

/// One client on the slow link: what it sends and what it is told.
struct SlowClient {
  std::string what;

  /// Sends the command at the slow pace; returns the moment of its last
  /// byte and leaves the engine's first answer after it in *_reply.
  std::function<Clock::time_point(Connection*, std::string*)> run;

  /// The frame the command makes or changes, and its row count afterwards.
  std::string frame;
  std::string nrows;
};

class SlowClients : public testing::Test {
 protected:
  void SetUp() override {
    // The frame that appends change and replacements would replace.
    Connection c(engine_.port());
    c.send_command(*from_json_cmd("stored", false));
    c.send_string(R"({"id": ["c1", "c2", "c2"], "x": [0.5, null, 2.5]})");
    ASSERT_EQ(c.recv_reply(), "Success!");
  }

  /// The row count "DataFrame.nrows" gives, or its error.
  std::string nrows(const std::string& _name) {
    const auto all =
        request_all(engine_.port(), *make_cmd("DataFrame.nrows", _name));
    return all.size() == 2 ? all[1] : (all.empty() ? "" : all[0]);
  }

  /// Runs every client at once, each on a connection and a thread of its
  /// own; returns each one's answer and the seconds from its last byte to
  /// that answer.
  std::vector<std::pair<std::string, double>> run_all(
      const std::vector<SlowClient>& _clients) {
    std::vector<std::pair<std::string, double>> results(_clients.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < _clients.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          Connection c(engine_.port());
          std::string reply;
          const auto last_byte = _clients[i].run(&c, &reply);
          results[i] = {
              reply,
              std::chrono::duration<double>(Clock::now() - last_byte).count()};
        } catch (const std::exception& e) {
          results[i] = {std::string("the client failed: ") + e.what(), -1};
        }
      });
    }
    for (auto& t : threads) t.join();
    return results;
  }

  EngineProcess engine_;
};

TEST_F(SlowClients, AClientThatKeepsSendingIsServedHoweverLongItsFrameTakes) {
  // Each frame takes about 12 s at the slow pace: longer than the engine
  // waits for a silent client, never silent that long.
  constexpr std::int64_t ROWS = 1600000;
  const auto floats = stream_of("x", amounts(ROWS));
  const auto strings = stream_of("id", keys(ROWS));
  const auto both =
      columnar::ipc::write_table_to_string(*TableBuilder()
                                                .add("id", keys(ROWS / 2))
                                                .add("x", amounts(ROWS / 2))
                                                .table());
  std::int64_t json_rows = 0;
  const auto json = framed(json_text(12 << 20, &json_rows));

  const std::vector<SlowClient> clients = {
      {"DataFrame.from_arrow of a new frame",
       [&](Connection* _c, std::string* _reply) {
         _c->send_command(*from_arrow_cmd(
             "arrow_slow", {.join_keys = {"id"}, .numerical = {"x"}}));
         const auto last = send_slowly(_c, both);
         *_reply = _c->recv_reply();
         return last;
       },
       "arrow_slow", std::to_string(ROWS / 2)},
      {"DataFrame.append of a string and a float column",
       [&](Connection* _c, std::string* _reply) {
         _c->send_command(*make_cmd("DataFrame.append", "stored"));
         _c->send_command(*column_cmd("StringColumn", "id", "join_key"));
         send_slowly(_c, strings);
         *_reply = _c->recv_reply();
         if (*_reply != "Success!") return Clock::now();
         _c->send_command(*column_cmd("FloatColumn", "x", "numerical"));
         const auto last = send_slowly(_c, floats);
         *_reply = _c->recv_reply();
         if (*_reply != "Success!") return last;
         _c->send_command(*make_cmd("DataFrame.close", "stored"));
         *_reply = _c->recv_reply();
         return last;
       },
       "stored", std::to_string(ROWS + 3)},
      {"DataFrame.from_json of a new frame",
       [&](Connection* _c, std::string* _reply) {
         _c->send_command(*from_json_cmd("json_slow", false));
         const auto last = send_slowly(_c, json);
         *_reply = _c->recv_reply();
         return last;
       },
       "json_slow", std::to_string(json_rows)},
  };
  const auto results = run_all(clients);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_EQ(results[i].first, "Success!") << clients[i].what;
    EXPECT_EQ(nrows(clients[i].frame), clients[i].nrows) << clients[i].what;
  }
}

TEST_F(SlowClients, AClientThatStopsHalfwayIsGivenUpOnSoonAfterItsLastByte) {
  // Each client sends slowly for about 12 s (longer than the engine waits
  // for a silent one), then stops and keeps its connection open.
  constexpr std::int64_t ROWS = 3200000;
  const auto floats = stream_of("x", amounts(ROWS));
  std::int64_t json_rows = 0;
  const auto json = framed(json_text(24 << 20, &json_rows));
  const auto half = [](const std::string& _s) { return _s.size() / 2; };

  const std::vector<SlowClient> clients = {
      {"DataFrame.from_arrow replacing a stored frame",
       [&](Connection* _c, std::string* _reply) {
         _c->send_command(*from_arrow_cmd("stored", {.numerical = {"x"}}));
         const auto last = send_slowly(_c, floats, half(floats));
         *_reply = _c->recv_reply();
         return last;
       },
       "stored", "3"},
      {"DataFrame.append, in the middle of a float column",
       [&](Connection* _c, std::string* _reply) {
         _c->send_command(*make_cmd("DataFrame.append", "stored"));
         _c->send_command(*column_cmd("FloatColumn", "x", "numerical"));
         const auto last = send_slowly(_c, floats, half(floats));
         *_reply = _c->recv_reply();
         return last;
       },
       "stored", "3"},
      {"DataFrame.from_json appending to a stored frame",
       [&](Connection* _c, std::string* _reply) {
         _c->send_command(*from_json_cmd("stored", true));
         const auto last = send_slowly(_c, json, half(json));
         *_reply = _c->recv_reply();
         return last;
       },
       "stored", "3"},
  };
  const auto results = run_all(clients);
  const std::vector<std::string> told = {
      "The Arrow stream stopped: its next part did not arrive within 10 "
      "seconds",
      "The Arrow stream stopped: its next part did not arrive within 10 "
      "seconds",
      "expects the JSON text as a second string right after it, which did "
      "not arrive within 10 seconds"};
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto& [reply, after] = results[i];
    EXPECT_NE(reply.find(told[i]), std::string::npos)
        << clients[i].what << ": " << reply;
    EXPECT_NE(reply.find("nothing was changed"), std::string::npos) << reply;
    // Given up on once it was silent for 10 s, not before its last byte.
    EXPECT_GE(after, 9.0) << clients[i].what;
    EXPECT_LT(after, 15.0) << clients[i].what;
  }
  EXPECT_EQ(nrows("stored"), "3");
  const auto columns =
      request(engine_.port(), *make_cmd("DataFrame.refresh", "stored"));
  EXPECT_NE(columns.find("\"id\""), std::string::npos) << columns;
  EXPECT_NE(columns.find("\"x\""), std::string::npos) << columns;
}

TEST_F(SlowClients, TricklingStreamsOnEveryWorkerLeaveOtherClientsServed) {
  // More trickling streams than the engine has workers (16), each a byte
  // every 2 s (never silent for the engine's 10 s), for as long as the
  // slow upload beside them takes: 20 MB at 1 MiB/s, about 20 s.
  constexpr int TRICKLERS = 20;
  constexpr auto TRICKLE_PAUSE = std::chrono::seconds(2);
  constexpr std::int64_t ROWS = 1320000;
  const auto upload = columnar::ipc::write_table_to_string(
      *TableBuilder().add("id", keys(ROWS)).add("x", amounts(ROWS)).table());
  ASSERT_GE(upload.size(), std::size_t(20) << 20);
  const auto trickled = stream_of("x", amounts(1000));

  std::atomic<bool> done = false;
  std::vector<std::unique_ptr<Connection>> tricklers;
  for (int i = 0; i < TRICKLERS; ++i) {
    tricklers.push_back(std::make_unique<Connection>(engine_.port()));
    tricklers.back()->send_command(
        *from_arrow_cmd("trickled_" + std::to_string(i), {.numerical = {"x"}}));
  }
  std::thread trickle([&] {
    for (std::size_t sent = 0; !done.load() && sent < trickled.size(); ++sent) {
      for (auto& c : tricklers) {
        try {
          send_bytes(c.get(), trickled.substr(sent, 1));
        } catch (const std::exception&) {
          // Counted below by what the engine holds.
        }
      }
      const auto until = Clock::now() + TRICKLE_PAUSE;
      while (!done.load() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });
  std::string uploaded;
  std::atomic<bool> upload_ended = false;
  std::thread slow_upload([&] {
    try {
      Connection c(engine_.port());
      c.send_command(*from_arrow_cmd(
          "uploaded", {.join_keys = {"id"}, .numerical = {"x"}}));
      send_slowly(&c, upload);
      uploaded = c.recv_reply();
    } catch (const std::exception& e) {
      uploaded = std::string("the upload failed: ") + e.what();
    }
    upload_ended = true;
  });

  // Meanwhile other clients' commands, the first once the trickling
  // streams have held every worker for a while, then every 2 s. Each is
  // waited for 5 s at most, so that the test ends when they are not served.
  const auto timed = [&](const std::function<std::string(Connection*)>& _run,
                         double* _seconds) {
    const auto start = Clock::now();
    std::string reply;
    try {
      Connection c(engine_.port());
      c.socket().setReceiveTimeout(Poco::Timespan(5, 0));
      reply = _run(&c);
    } catch (const std::exception& e) {
      reply = std::string("no answer: ") + e.what();
    }
    *_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return reply;
  };
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int asked = 0;
  std::vector<std::string> late;
  while (asked < 12 && (asked < 3 || !upload_ended.load())) {
    double listed_in = 0;
    double loaded_in = 0;
    const auto listed = timed(
        [](Connection* _c) {
          _c->send_command(*make_cmd("list_data_frames", ""));
          const auto first = _c->recv_reply();
          return first == "Success!" ? _c->recv_string() : first;
        },
        &listed_in);
    const auto loaded = timed(
        [&](Connection* _c) {
          _c->send_command(
              *from_json_cmd("other_" + std::to_string(asked), false));
          _c->send_string(
              R"({"id": ["c1", "c2", null], "x": [0.5, null, 2.5]})");
          return _c->recv_reply();
        },
        &loaded_in);
    EXPECT_NE(listed.find("\"in_memory\""), std::string::npos)
        << asked << ": " << listed;
    EXPECT_EQ(loaded, "Success!") << asked;
    if (listed_in > 1.0 || loaded_in > 1.0) {
      late.push_back(std::to_string(asked) + ": list_data_frames " +
                     std::to_string(listed_in) + " s, from_json " +
                     std::to_string(loaded_in) + " s");
    }
    ++asked;
    if (late.size() >= 2) break;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  if (!late.empty()) {
    // Not served: the trickling streams end, so that the upload may go on.
    done = true;
    trickle.join();
    tricklers.clear();
  }
  slow_upload.join();
  EXPECT_GE(asked, 3);
  EXPECT_TRUE(late.empty()) << (late.empty() ? "" : late.front()) << " ("
                            << late.size() << " late of " << asked << ")";
  EXPECT_EQ(uploaded, "Success!");
  EXPECT_EQ(nrows("uploaded"), std::to_string(ROWS));
  EXPECT_EQ(nrows("other_0"), "3");

  // The trickling streams were still being read: each ends with its
  // connection, and makes no frame.
  done = true;
  if (trickle.joinable()) trickle.join();
  tricklers.clear();
  const auto listed =
      request_all(engine_.port(), *make_cmd("list_data_frames", ""));
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_NE(listed[1].find("\"uploaded\""), std::string::npos) << listed[1];
  EXPECT_EQ(listed[1].find("trickled_"), std::string::npos) << listed[1];
}

TEST_F(SlowClients, ABurstOfTricklingStreamsLeavesOtherClientsServed) {
  // Several hundred connections at once, each sending its from_arrow
  // command and the first bytes of its stream, then nothing for a while
  // (less than the engine's 10 s): a command sent right after them, and
  // those after it, are answered within a second.
  constexpr int TRICKLERS = 500;
  const auto trickled = stream_of("x", amounts(1000));
  std::vector<std::unique_ptr<Connection>> tricklers;
  for (int i = 0; i < TRICKLERS; ++i) {
    tricklers.push_back(std::make_unique<Connection>(engine_.port()));
    tricklers.back()->send_command(
        *from_arrow_cmd("burst_" + std::to_string(i), {.numerical = {"x"}}));
    send_bytes(tricklers.back().get(), trickled.substr(0, 8));
  }
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    Connection c(engine_.port());
    c.socket().setReceiveTimeout(Poco::Timespan(5, 0));
    std::string listed;
    try {
      c.send_command(*make_cmd("list_data_frames", ""));
      listed = c.recv_reply();
      if (listed == "Success!") listed = c.recv_string();
    } catch (const std::exception& e) {
      listed = std::string("no answer: ") + e.what();
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    EXPECT_NE(listed.find("\"stored\""), std::string::npos) << listed;
    EXPECT_LT(took.count(), 1.0)
        << "list_data_frames behind " << TRICKLERS << " trickling streams";
  }

  // The streams end with their connections and make no frame.
  tricklers.clear();
  const auto listed =
      request_all(engine_.port(), *make_cmd("list_data_frames", ""));
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[1].find("burst_"), std::string::npos) << listed[1];
}

}  // namespace
