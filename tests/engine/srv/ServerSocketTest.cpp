// Black-box tests of the engine's listening socket: it owns its port, it
// reports the port it really listens on, and idle clients do not starve
// the others.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

using kelto::test::Connection;
using kelto::test::EngineOptions;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::request;

const std::string LAUNCHED = "The Kelto engine launched successfully on port ";

std::string monitor_url(int _port) {
  return request(_port, *make_cmd("monitor_url", ""));
}

TEST(ServerSocket, ASecondEngineOnTheSamePortFailsToStart) {
  EngineProcess first;

  EngineOptions opts;
  opts.project = "other";
  opts.engine_port_flag = false;
  opts.wait_until_ready = false;
  opts.extra_args = {"-engine-port=" + std::to_string(first.port())};
  EngineProcess second(opts);

  const auto status = second.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << second.output();
  EXPECT_NE(*status, 0);
  EXPECT_NE(second.output().find("Unable to start up TCP server at port " +
                                 std::to_string(first.port())),
            std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find(LAUNCHED), std::string::npos);

  // The first engine keeps its port and serves every request.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(monitor_url(first.port()), "http://localhost:1709/#/");
  }
}

TEST(ServerSocket, AnEngineWhosePortIsTakenIsNotMistakenForTheOther) {
  // Two test programs may find the same port free. The one whose engine
  // comes second must not take the first engine's answers for its own: it
  // starts its engine on another port.
  EngineProcess first;
  EngineOptions opts;
  opts.project = "other";
  opts.first_port = first.port();
  EngineProcess second(opts);
  EXPECT_NE(second.port(), first.port());
  EXPECT_NE(second.output().find(LAUNCHED + std::to_string(second.port())),
            std::string::npos)
      << second.output();
  EXPECT_EQ(second.stop(), 0);
  EXPECT_EQ(monitor_url(first.port()), "http://localhost:1709/#/");
}

TEST(ServerSocket, PortZeroReportsThePortItListensOn) {
  EngineOptions opts;
  opts.engine_port_flag = false;
  opts.wait_until_ready = false;
  opts.extra_args = {"-engine-port=0"};
  EngineProcess engine(opts);

  ASSERT_TRUE(engine.wait_for_output(LAUNCHED)) << engine.output();
  // The line may still be arriving: wait (bounded) for its final full stop.
  std::string output;
  std::size_t begin = 0;
  std::size_t end = std::string::npos;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (end == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    output = engine.output();
    begin = output.find(LAUNCHED) + LAUNCHED.size();
    end = output.find('.', begin);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(end, std::string::npos) << output;
  const auto port = std::stoi(output.substr(begin, end - begin));
  EXPECT_GT(port, 0) << output;
  EXPECT_EQ(monitor_url(port), "http://localhost:1709/#/");
  EXPECT_EQ(engine.stop(), 0);
}

TEST(ServerSocket, IdleConnectionsDoNotStarveOtherClients) {
  EngineProcess engine;
  // More idle connections than the engine has workers: none sends a byte.
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<Connection>(engine.port()));
  }
  // Answered within the client's bounded receive time-out (60 s), far
  // below the 600 s that a later frame may take.
  EXPECT_EQ(monitor_url(engine.port()), "http://localhost:1709/#/");
  EXPECT_EQ(monitor_url(engine.port()), "http://localhost:1709/#/");
}

TEST(ServerSocket, AClientThatTricklesItsCommandIsLetGo) {
  EngineProcess engine;
  Connection conn(engine.port());
  // A length of 64, then one byte a second: each read of it arrives well
  // within the first frame's time-out, the whole command never does.
  const char head[4] = {0, 0, 0, 64};
  conn.socket().sendBytes(head, 4);
  std::atomic<bool> stop = false;
  std::thread trickle([&] {
    for (int i = 0; i < 64 && !stop; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      try {
        conn.socket().sendBytes("x", 1);
      } catch (const std::exception&) {
        return;  // the engine has closed the connection
      }
    }
  });
  // Without a deadline for the whole frame the reply would come only after
  // all 64 bytes, beyond the client's 60 s receive time-out.
  std::string reply;
  try {
    reply = conn.recv_string();
  } catch (const std::exception& e) {
    reply = e.what();
  }
  stop = true;
  trickle.join();
  EXPECT_EQ(reply, "Timeout while attempting to receive data.");
  // The engine serves others as before.
  EXPECT_EQ(monitor_url(engine.port()), "http://localhost:1709/#/");
}

}  // namespace
