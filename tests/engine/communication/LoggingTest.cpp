// Logger, socket logger, monitor client and warnings.

#include <Poco/JSON/Object.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/communication/Logger.hpp"
#include "engine/communication/Monitor.hpp"
#include "engine/communication/Sender.hpp"
#include "engine/communication/SocketLogger.hpp"
#include "engine/communication/Warner.hpp"
#include "engine/dependency/Tracker.hpp"
#include "fct/Ref.hpp"
#include "support/EngineClient.hpp"
#include "support/Framing.hpp"
#include "support/StandInMonitor.hpp"
#include "support/TextChecks.hpp"

namespace {

using engine::communication::Logger;
using engine::communication::Monitor;
using engine::communication::SocketLogger;
using engine::communication::Warner;
using engine::communication::Warnings;

// Sets the project and the monitor's port and leaves the remaining options at their defaults. The
// project shows up as "project_" in each command the tests compare.
engine::config::Options options_for(int _monitor_port) {
  engine::config::Options options;
  options.project_ = "proj";
  options.monitor_options_.tcp_port_ =
      static_cast<unsigned long>(_monitor_port);
  return options;
}

TEST(Monitor, MakeCmd) {
  // Building a command opens no connection, so nothing has to listen on this port.
  const Monitor monitor(options_for(1));
  // The comparison is on the exact text: no blanks, and the keys in alphabetical order.
  EXPECT_EQ(monitor.make_cmd("log", Poco::JSON::Object()),
            R"({"body_":{},"project_":"proj","type_":"log"})");
  Poco::JSON::Object body;
  body.set("name", "df");
  EXPECT_EQ(monitor.make_cmd("removedataframe", body),
            R"({"body_":{"name":"df"},"project_":"proj",)"
            R"("type_":"removedataframe"})");
}

TEST(Monitor, SendTcp) {
  kelto::test::StandInMonitor stand_in;
  const Monitor monitor(options_for(stand_in.port()));
  EXPECT_EQ(monitor.send_tcp("isalive", Poco::JSON::Object()), "yes");
  // The reply comes back with its trailing blank. That matters to count_misses, which takes "yes "
  // for a miss.
  stand_in.set_alive_answer("yes ");
  EXPECT_EQ(monitor.send_tcp("isalive", Poco::JSON::Object()), "yes ");
  EXPECT_EQ(monitor.send_tcp("postdataframe", Poco::JSON::Object()),
            "Success!");
  const auto got = stand_in.received();
  // Stops the test here if a command is missing, because got[2] below would then read past the
  // end.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].type, "postdataframe");
  EXPECT_EQ(got[2].project, "proj");

  // With nobody listening, send_tcp returns the failure as its reply instead of throwing. A caller
  // has to look at the text to tell the two apart.
  const Monitor nobody(options_for(kelto::test::free_port()));
  // Finding the prefix at position 0 means that the reply starts with it. The rest is left open,
  // as the reason given for a refused connection can vary.
  EXPECT_EQ(nobody.send_tcp("isalive", Poco::JSON::Object())
                .rfind("Connection with the Kelto monitor failed: ", 0),
            0u);
}

// A command of several writes (a frame's length, then its text) leaves at
// once, not after the monitor's delayed acknowledgement of the first write.
TEST(Monitor, ConnectionsToTheMonitorSendWithoutDelay) {
  kelto::test::StandInMonitor stand_in;
  const Monitor monitor(options_for(stand_in.port()));
  // The setting must hold for both ways of connecting, with and without timeouts.
  for (const bool timeouts : {false, true}) {
    EXPECT_TRUE(monitor.connect(timeouts)->getNoDelay());
  }
}

TEST(Monitor, NoticesNeverFailAndReportFailuresOnStandardOutput) {
  kelto::test::StandInMonitor stand_in;
  const Monitor reachable(options_for(stand_in.port()));
  Poco::JSON::Object body;
  body.set("name", "df");
  testing::internal::CaptureStdout();
  reachable.notify("removedataframe", body);
  // A notice that gets through prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The command has to be recorded before received() is asked for it, so the wait comes first.
  ASSERT_TRUE(stand_in.wait_for("removedataframe"));
  const auto got = stand_in.received("removedataframe");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].raw, R"({"body_":{"name":"df"},"project_":"proj",)"
                        R"("type_":"removedataframe"})");

  // Nobody listens: the notice returns normally and says why on the
  // console.
  const Monitor nobody(options_for(kelto::test::free_port()));
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(nobody.notify("postdataframe", body));
  const auto out = testing::internal::GetCapturedStdout();
  // The line names the command and then carries the failure text that send_tcp returns.
  EXPECT_EQ(out.rfind("Could not send 'postdataframe' to the monitor: "
                      "Connection with the Kelto monitor failed: ",
                      0),
            0u)
      << out;
}

TEST(Monitor, WatchdogCountsMissesInARow) {
  struct Step {
    std::string reply;
    int misses;
  };
  int misses = 0;
  // Each step feeds the previous count back in. A "yes" sets it to 0 whatever it was, and any
  // other reply adds one, so the last three steps climb 1, 2, 3.
  for (const auto& step : std::vector<Step>{{"yes", 0},
                                            {"no", 1},
                                            {"yes", 0},
                                            {"no", 1},
                                            {"no", 2},
                                            {"yes ", 3}}) {
    misses = Monitor::count_misses(step.reply, misses);
    EXPECT_EQ(misses, step.misses) << step.reply;
  }
  // The reply is compared exactly, so capital letters count as a miss. The failure text of
  // send_tcp is a miss like any other and takes 2 to 3.
  EXPECT_EQ(Monitor::count_misses("YES", 0), 1);
  EXPECT_EQ(Monitor::count_misses(
                "Connection with the Kelto monitor failed: refused", 2),
            3);
}

TEST(Logger, WritesConsoleAndMonitor) {
  kelto::test::StandInMonitor stand_in;
  const auto monitor =
      fct::Ref<const Monitor>::make(options_for(stand_in.port()));
  const Logger logger(monitor.ptr());
  // The empty message checks that a line is written even when there is nothing but the time to
  // show.
  for (const std::string msg : {"Hello", ""}) {
    testing::internal::CaptureStdout();
    logger.log(msg);
    const auto out = testing::internal::GetCapturedStdout();
    // The time takes 25 characters including its own line break, and two line breaks end the
    // entry. "Hello" gives 25 + 5 + 2 = 32 characters, the empty message 27. The assertion also
    // keeps the substr calls below within the text.
    ASSERT_EQ(out.size(), 25u + msg.size() + 2u);
    EXPECT_TRUE(kelto::test::is_ctime_line(out.substr(0, 25))) << out;
    EXPECT_EQ(out.substr(25), msg + "\n\n");
  }
  ASSERT_TRUE(stand_in.wait_for_text("log", "Hello"));
  // Each log travels on its own connection, so the stand-in may record
  // the two messages in either order.
  const auto logs = stand_in.received("log");
  // The size is tested first because substr(25) throws on a shorter text.
  const auto hello = std::find_if(logs.begin(), logs.end(), [](const auto& m) {
    return m.extra.size() >= 25 && m.extra.substr(25) == "Hello";
  });
  ASSERT_NE(hello, logs.end());
  EXPECT_EQ(hello->raw, R"({"body_":{},"project_":"proj","type_":"log"})");
  EXPECT_TRUE(kelto::test::is_ctime_line(hello->extra.substr(0, 25)));
}

TEST(Logger, UnreachableMonitorDoesNotFailTheCaller) {
  const auto monitor =
      fct::Ref<const Monitor>::make(options_for(kelto::test::free_port()));
  const Logger logger(monitor.ptr());
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(logger.log("still works"));
  // The monitor is written to by the logger's own thread: its failure shows
  // once that thread has tried.
  EXPECT_TRUE(logger.flush(std::chrono::seconds(30)));
  // Fetching the output also ends the capture, so a failure printed after this point would be
  // missed.
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("still works\n\n"), std::string::npos);
  EXPECT_NE(out.find("Could not send the log message to the Kelto monitor"),
            std::string::npos);
}

TEST(Logger, LinesReachTheMonitorInTheOrderTheEngineWroteThem) {
  kelto::test::StandInMonitor stand_in;
  const auto monitor =
      fct::Ref<const Monitor>::make(options_for(stand_in.port()));
  const Logger logger(monitor.ptr());
  // Commands are logged on arrival with log_in_background, everything else
  // with log; both kinds from several threads at once, each thread's lines
  // numbered, and the console's order as the order the engine wrote them.
  constexpr int THREADS = 4;
  // Four threads with 60 lines each make 240 lines. The last index, 59, is odd, so the lines
  // awaited below are ones written with log_in_background.
  constexpr int LINES = 60;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The thread number is copied because the loop goes on changing t. The logger can be held by
    // reference, as the threads are joined before it goes away.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < LINES; ++i) {
        const auto msg =
            "thread " + std::to_string(t) + " line " + std::to_string(i) + ".";
        if (i % 2 == 0) {
          logger.log(msg);
        } else {
          logger.log_in_background(msg);
        }
      }
    });
  }
  // The captured output is read right after the joins, so both kinds of call must have written
  // their console line by the time they return.
  for (auto& thread : threads) {
    thread.join();
  }
  const auto out = testing::internal::GetCapturedStdout();
  for (int t = 0; t < THREADS; ++t) {
    ASSERT_TRUE(stand_in.wait_for_text("log",
                                       "thread " + std::to_string(t) +
                                           " line " +
                                           std::to_string(LINES - 1) + ".",
                                       std::chrono::seconds(60)));
  }
  // In order, the last lines arrive last: nothing may be missing now.

  std::vector<std::string> console;
  // Cuts out each message from "thread " up to its full stop, leaving the time aside. The full
  // stop at the end of each message is what marks where it stops, so the message text and this
  // loop must change together.
  for (std::size_t pos = out.find("thread "); pos != std::string::npos;
       pos = out.find("thread ", pos + 1)) {
    console.push_back(out.substr(pos, out.find('.', pos) + 1 - pos));
  }
  // When many lines wait, the logger sends them together as one entry,
  // separated by a blank line as the monitor shows its entries.
  std::vector<std::string> received;
  for (const auto& m : stand_in.received("log")) {
    std::size_t begin = 0;
    // The last piece has no blank line after it, so end becomes the size and begin the size plus
    // 2, which ends the loop. An entry holding a single line passes through once.
    while (begin <= m.extra.size()) {
      auto end = m.extra.find("\n\n", begin);
      if (end == std::string::npos) {
        end = m.extra.size();
      }
      const auto line = m.extra.substr(begin, end - begin);
      // Each line in a joined entry must carry its own time. The time ends in one line break with
      // the message right behind it, so splitting at blank lines doesn't cut a line in two.
      ASSERT_GE(line.size(), 25u) << m.extra;
      EXPECT_TRUE(kelto::test::is_ctime_line(line.substr(0, 25))) << line;
      received.push_back(line.substr(25));
      begin = end + 2;
    }
  }
  ASSERT_EQ(console.size(), std::size_t(THREADS * LINES));
  // Comparing the whole lists covers order across threads as well as lost, doubled and altered
  // lines.
  EXPECT_EQ(received, console);
}

TEST(Logger, AMonitorThatAcceptsNothingDoesNotHoldUpTheCaller) {
  // A listening socket whose queue of connections is full: a connect to it
  // waits until the system gives up (minutes), as with a monitor that has
  // stopped accepting.
  Poco::Net::ServerSocket stuck(Poco::Net::SocketAddress("127.0.0.1", 0),
                                /*backlog=*/0);
  // The sockets are kept until the test ends, because closing one early could disturb the full
  // queue that the test depends on.
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> fillers;
  for (int i = 0; i < 2; ++i) {
    auto filler = std::make_unique<Poco::Net::StreamSocket>();
    try {
      // The one-second limit keeps the setup short: when the queue is full, the attempt gives up
      // and throws, which is the state wanted here.
      filler->connect(stuck.address(), Poco::Timespan(1, 0));
    } catch (const std::exception&) {
      // Full already.
    }
    fillers.push_back(std::move(filler));
  }
  const auto monitor =
      fct::Ref<const Monitor>::make(options_for(stuck.address().port()));
  const auto logger = std::make_shared<const Logger>(monitor.ptr());

  // A fit logs one line per tree: 200 trees' worth of lines.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The thread is detached because joining it would hang the test if log did block. It holds its
  // own shares of the logger and the promise, so both outlive the test function if the wait below
  // runs out.
  std::thread([logger, done] {
    for (int i = 0; i < 200; ++i) {
      logger->log("Trained tree " + std::to_string(i + 1) + ".");
    }
    done->set_value();
  }).detach();
  // All 200 calls together get 20 seconds. If they waited for the monitor's connection, the future
  // would not be ready and the test would fail instead of hanging.
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(20)),
            std::future_status::ready);
}

TEST(SocketLogger, ProgressLinesComeBeforeTheReply) {
  kelto::test::StandInMonitor stand_in;
  const auto monitor =
      fct::Ref<const Monitor>::make(options_for(stand_in.port()));
  const auto logger = fct::Ref<const Logger>::make(monitor.ptr());

  // Port 0 lets the system pick a free port. The client can connect before acceptConnection is
  // called on the same thread, because the system completes the connection in the listening queue.
  Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
  Poco::Net::StreamSocket client(server.address());
  auto conn = server.acceptConnection();

  testing::internal::CaptureStdout();
  // With true as the second argument, the line goes to the client's socket but not on to the
  // logger.
  const SocketLogger silent(logger.ptr(), true, &conn);
  silent.log("step 1");
  const SocketLogger loud(logger.ptr(), false, &conn);
  loud.log("step 2");
  // The reply uses the same connection as the progress lines, so the client reads it after both of
  // them.
  engine::communication::Sender::send_string("Success!", &conn);
  const auto out = testing::internal::GetCapturedStdout();

  std::vector<std::string> logs;
  // recv_reply collects the lines marked "log: " and returns the first text that is not one of
  // them.
  EXPECT_EQ(kelto::test::recv_reply(client, &logs), "Success!");
  EXPECT_EQ(logs, (std::vector<std::string>{"log: step 1", "log: step 2"}));
  // Only the loud one reaches the console and the monitor.
  EXPECT_EQ(out.find("step 1"), std::string::npos);
  EXPECT_NE(out.find("step 2"), std::string::npos);
  EXPECT_TRUE(stand_in.wait_for_text("log", "step 2"));
  // Counts commands of all types, and only after "step 2" has arrived, since an earlier count
  // could be zero.
  EXPECT_TRUE(stand_in.received().size() == 1u);
}

TEST(Warner, SendsCompactJson) {
  Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
  Poco::Net::StreamSocket client(server.address());
  auto conn = server.acceptConnection();

  // Without warnings the client still gets a message, with an empty list, so it has something to
  // read in either case.
  Warner empty;
  empty.send(&conn);
  EXPECT_EQ(kelto::test::recv_string(client), R"({"warnings_":[]})");

  Warner two;
  // The quotes in the text must arrive escaped, or the message would not be valid JSON.
  two.add("first \"one\"");
  two.add("second");
  two.send(&conn);
  EXPECT_EQ(kelto::test::recv_string(client),
            R"({"warnings_":["first \"one\"","second"]})");

  Poco::SharedPtr<Poco::JSON::Object> fp(new Poco::JSON::Object());
  fp->set("a", 1);
  // The stored form sends the same JSON as the Warner itself, and the fingerprint is not part of
  // what the client sees.
  const auto stored = two.to_warnings_obj(fp);
  stored->send(&conn);
  EXPECT_EQ(kelto::test::recv_string(client),
            R"({"warnings_":["first \"one\"","second"]})");
  // Compares the pointers: the stored object shares the fingerprint instead of copying it, so a
  // later change to fp would show there too.
  EXPECT_EQ(stored->fingerprint().get(), fp.get());
}

TEST(Warnings, Tracker) {
  engine::dependency::Tracker<Warnings> tracker;
  // Each call builds a new object, so a hit below can only come from equal content, not from the
  // same pointer.
  auto make_fp = [](int _v) {
    Poco::SharedPtr<Poco::JSON::Object> fp(new Poco::JSON::Object());
    fp->set("pipeline", "p");
    fp->set("value", _v);
    return fp;
  };
  Warner w1;
  w1.add("one");
  tracker.add(w1.to_warnings_obj(make_fp(1)));
  // The fingerprint differs just in its value, 2 instead of 1. Nothing found is reported as a null
  // pointer, not as an exception.
  EXPECT_EQ(tracker.retrieve(make_fp(2)), nullptr);
  const auto hit = tracker.retrieve(make_fp(1));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(*hit->warnings(), std::vector<std::string>{"one"});

  Warner w2;
  w2.add("replaced");
  // An entry with an equal fingerprint takes the place of the older one, so the size stays at 1
  // and the new text is returned.
  tracker.add(w2.to_warnings_obj(make_fp(1)));
  EXPECT_EQ(tracker.size(), 1u);
  EXPECT_EQ(*tracker.retrieve(make_fp(1))->warnings(),
            std::vector<std::string>{"replaced"});

  // A null fingerprint is an error and throws, unlike an unknown one, which gives a null result.
  EXPECT_ANY_THROW(tracker.retrieve(Poco::SharedPtr<Poco::JSON::Object>()));
}

}  // namespace
