// Black-box tests of the command server under load: idle and slow clients do
// not delay others, many clients at once are all answered (none is turned
// away), a command waiting for a second string that never comes gives up,
// and a fit whose client leaves, or stops reading, ends.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/StandInMonitor.hpp"
#include "support/TextChecks.hpp"
#include "support/OneJoinPipeline.hpp"

namespace {

namespace fs = std::filesystem;
using kelto::test::array;
using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::with_frames;

/// Whether anything (a reply, or the close) has arrived on the connection.
bool has_answer(Poco::Net::StreamSocket& _socket) {
  pollfd fd{};
  fd.fd = _socket.impl()->sockfd();
  fd.events = POLLIN | POLLRDHUP;
  return ::poll(&fd, 1, 0) > 0;
}

/// The answer to is_alive is the close of the connection without a reply.
bool is_alive(const int _port) {
  Connection conn(_port);
  conn.send_command(*make_cmd("is_alive", ""));
  return !conn.try_recv_string().has_value();
}

/// The answer to list_data_frames: "Success!", then the names as JSON.
std::string list_data_frames(const int _port) {
  const auto replies =
      kelto::test::request_all(_port, *make_cmd("list_data_frames", ""));
  std::string joined;
  for (const auto& r : replies) {
    joined += r + "\n";
  }
  return joined;
}

/// A population joined to one peripheral table, one KiteSpan feature and a
/// gradient-boosting predictor of _trees rounds of _parallel_trees trees:
/// with 100,000 rounds of 100 (the most a record may ask for is 100,000
/// rounds), the fit runs until its client leaves.
std::string pipeline_json(const std::string& _name, const int _trees,
                          const int _parallel_trees = 1) {
  return kelto::test::one_join_pipeline(_name,
                                        R"({"booster_": "gbtree",
      "colsample_bylevel_": 1, "colsample_bytree_": 1,
      "early_stopping_rounds_": 0, "external_memory_": false, "gamma_": 0,
      "learning_rate_": 0.1, "max_delta_step_": 0, "max_depth_": 1,
      "min_child_weights_": 1, "n_estimators_": )" +
                                            std::to_string(_trees) +
                                            R"(, "n_jobs_": 1,
      "normalize_type_": "tree", "num_parallel_tree_": )" +
                                            std::to_string(_parallel_trees) +
                                            R"(,
      "objective_": "reg:squarederror", "one_drop_": false, "rate_drop_": 0,
      "reg_alpha_": 0, "reg_lambda_": 1, "sample_type_": "uniform",
      "silent_": true, "skip_drop_": 0, "subsample_": 1,
      "type_": "XGBoostRegressor"})");
}

class ServerLoad : public testing::Test {
 protected:
  ServerLoad() {
    dir_ = engine_.root() + "/files";
    fs::create_directories(dir_);
  }

  int port() const { return engine_.port(); }

  void read_csv(const std::string& _name, const std::string& _content,
                const std::vector<std::string>& _numerical,
                const std::vector<std::string>& _targets) {
    const auto fname = dir_ + "/" + _name + ".csv";
    std::ofstream(fname, std::ios::binary) << _content;
    auto cmd = make_cmd("DataFrame.read_csv", _name);
    cmd->set("fnames_", array({fname}));
    cmd->set("num_lines_read_", 0);
    cmd->set("quotechar_", "\"");
    cmd->set("sep_", ",");
    cmd->set("skip_", 0);
    cmd->set("time_formats_", array({"%Y-%m-%d"}));
    cmd->set("append_", false);
    cmd->set("categorical_", array({}));
    cmd->set("join_keys_", array({"id"}));
    cmd->set("numerical_", array(_numerical));
    cmd->set("targets_", array(_targets));
    cmd->set("text_", array({}));
    cmd->set("time_stamps_", array({}));
    cmd->set("unused_floats_", array({}));
    cmd->set("unused_strings_", array({}));
    ASSERT_EQ(request(port(), *cmd), "Success!");
  }

  void load_frames() {
    std::string population = "id,y\n";
    std::string peripheral = "id,x\n";
    for (int i = 0; i < 40; ++i) {
      population += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
      for (int j = 0; j <= i % 5; ++j) {
        peripheral += std::to_string(i) + "," + std::to_string(i * j) + "\n";
      }
    }
    read_csv("population", population, {}, {"y"});
    read_csv("peripheral", peripheral, {"x"}, {});
  }

  /// Sends "Pipeline.fit" of _name on a connection of its own.
  std::unique_ptr<Connection> start_fit(const std::string& _name) {
    auto conn = std::make_unique<Connection>(port());
    auto cmd = make_cmd("Pipeline.fit", _name);
    with_frames(cmd, "population", {"peripheral"});
    conn->send_command(*cmd);
    return conn;
  }

  /// Reads the fit's strings until the predictor reports its first tree:
  /// from then on the fit runs its trees.
  static void wait_for_trees(Connection* _fit) {
    for (int i = 0; i < 100000; ++i) {
      const auto line = _fit->recv_string();
      if (line.find("Trained tree") != std::string::npos) {
        return;
      }
      ASSERT_TRUE(line == "Found!" || line.rfind("log: ", 0) == 0) << line;
    }
    FAIL() << "The fit reported no tree.";
  }

  EngineProcess engine_;
  std::string dir_;
};

TEST_F(ServerLoad, AHundredIdleConnectionsAndANormalClientAreServedAtOnce) {
  const auto frames = list_data_frames(port());
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<Connection>(port()));
  }
  // Served while every idle connection is still waiting for the deadline of
  // its first frame (10 s): none of them has been answered yet.
  EXPECT_TRUE(is_alive(port()));
  EXPECT_EQ(list_data_frames(port()), frames);
  for (auto& conn : idle) {
    EXPECT_FALSE(has_answer(conn->socket()));
  }
  // An idle connection that sends its command after all is served too.
  idle.front()->send_command(*make_cmd("monitor_url", ""));
  EXPECT_EQ(idle.front()->recv_string(), "http://localhost:1709/#/");
}

TEST_F(ServerLoad, AHundredClientsForTenSecondsDuringAFitAreAllAnsweredRight) {
  load_frames();
  ASSERT_EQ(request(port(), *parse_object(pipeline_json("long", 100000, 100))),
            "Success!");
  const auto frames = list_data_frames(port());
  ASSERT_NE(frames.find("population"), std::string::npos) << frames;

  auto fit = start_fit("long");
  ASSERT_NO_FATAL_FAILURE(wait_for_trees(fit.get()));
  // The fit's progress lines keep coming: read them, so that the engine
  // never waits for this client.
  std::atomic<bool> stop_reading = false;
  std::thread reader([&] {
    try {
      while (!stop_reading) {
        fit->recv_string();
      }
    } catch (const std::exception&) {
    }
  });

  std::atomic<int> answered = 0;
  std::mutex mtx;
  std::map<std::string, int> wrong;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::thread> clients;
  for (int c = 0; c < 100; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        std::string got;
        std::string expected;
        try {
          switch ((c + i) % 3) {
            case 0:
              expected = frames;
              got = list_data_frames(port());
              break;
            case 1:
              expected = "http://localhost:1709/#/";
              got = request(port(), *make_cmd("monitor_url", ""));
              break;
            default:
              expected = "closed";
              got = is_alive(port()) ? "closed" : "a reply";
              break;
          }
        } catch (const std::exception& e) {
          got = e.what();
        }
        if (got == expected) {
          ++answered;
        } else {
          std::lock_guard<std::mutex> lock(mtx);
          ++wrong[got.substr(0, 200)];
        }
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_GT(answered.load(), 100);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " kinds of wrong answers, "
                             << "the first: " << wrong.begin()->first << " ("
                             << wrong.begin()->second << " times)";
  // The fit is still running: it answers after the last of its trees only.
  stop_reading = true;
  fit->socket().shutdown();
  reader.join();
}

TEST_F(ServerLoad, AFitEndsWhenItsClientDisconnects) {
  load_frames();
  ASSERT_EQ(request(port(), *parse_object(pipeline_json("long", 100000, 100))),
            "Success!");
  auto fit = start_fit("long");
  ASSERT_NO_FATAL_FAILURE(wait_for_trees(fit.get()));
  fit.reset();

  ASSERT_TRUE(
      engine_.wait_for_output("Error: Interrupted.", std::chrono::seconds(60)))
      << engine_.output().substr(0, 2000);
  // Nothing was stored: the pipeline is not fitted.
  const auto description =
      parse_object(request(port(), *make_cmd("Pipeline.refresh", "long")));
  EXPECT_FALSE(description->has("targets"))
      << kelto::test::to_json(*description);
  // The engine goes on: the same data fits another pipeline to its end.
  ASSERT_EQ(request(port(), *parse_object(pipeline_json("short", 3))),
            "Success!");
  auto second = start_fit("short");
  const auto replies = second->recv_all();
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back(), "Trained pipeline.");
  EXPECT_TRUE(is_alive(port()));
}

TEST_F(ServerLoad, AFitWhoseClientStopsReadingEndsAndGivesItsLocksUp) {
  load_frames();
  ASSERT_EQ(request(port(), *parse_object(pipeline_json("long", 100000))),
            "Success!");
  // The client sends the fit and reads nothing: its receive buffer and the
  // engine's send buffer (megabytes on loopback) fill with the fit's
  // progress lines, one a tree, and the next line cannot go out.
  Poco::Net::StreamSocket stalled(Poco::Net::SocketAddress::IPv4);
  stalled.setReceiveBufferSize(2048);
  stalled.connect(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port())));
  auto cmd = make_cmd("Pipeline.fit", "long");
  with_frames(cmd, "population", {"peripheral"});
  kelto::test::send_string(stalled, kelto::test::to_json(*cmd));
  ASSERT_TRUE(engine_.wait_for_output("XGBoost: Trained tree 1.",
                                      std::chrono::seconds(60)))
      << engine_.output().substr(0, 2000);

  // The fit ends by the deadline of the line it could not send and gives
  // up the frames' lock that it held: a load is done, nothing was stored.
  ASSERT_TRUE(
      engine_.wait_for_output("Error: Interrupted.", std::chrono::seconds(240)))
      << engine_.output().substr(0, 2000);
  read_csv("later", "id,x\n1,2\n", {"x"}, {});
  const auto description =
      parse_object(request(port(), *make_cmd("Pipeline.refresh", "long")));
  EXPECT_FALSE(description->has("targets"))
      << kelto::test::to_json(*description);
  // What reached the client ends with a progress line or in the middle of
  // one; then the connection is closed.
  stalled.setReceiveTimeout(Poco::Timespan(60, 0));
  std::string tail;
  char buf[65536];
  for (int n; (n = stalled.receiveBytes(buf, sizeof(buf))) > 0;) {
    tail.append(buf, static_cast<std::size_t>(n));
    if (tail.size() > 8192) {
      tail.erase(0, tail.size() - 4096);
    }
  }
  EXPECT_EQ(tail.find("Trained pipeline."), std::string::npos);
  EXPECT_TRUE(is_alive(port()));
}

TEST(SecondString, ACommandWhoseSecondStringNeverComesGivesUpSoon) {
  EngineProcess engine;
  struct Case {
    std::string type;
    std::string name;
    std::string expects;
  };
  const std::vector<Case> cases = {{"Database.execute", "default", "script"},
                                   {"Database.get", "default", "query"},
                                   {"set_s3_access_key_id", "", "access key"}};
  std::vector<std::string> replies(cases.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        // The client's receive time-out is 60 s: far less than the 600 s
        // a later frame may take, far more than a second string may.
        Connection conn(engine.port());
        conn.send_command(*make_cmd(cases[i].type, cases[i].name));
        replies[i] = conn.recv_string();
      } catch (const std::exception& e) {
        replies[i] = std::string("no reply: ") + e.what();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NE(replies[i].find("expects the " + cases[i].expects),
              std::string::npos)
        << cases[i].type << ": " << replies[i];
    EXPECT_NE(replies[i].find("as a second string"), std::string::npos)
        << replies[i];
  }
  EXPECT_TRUE(is_alive(engine.port()));
}

}  // namespace
