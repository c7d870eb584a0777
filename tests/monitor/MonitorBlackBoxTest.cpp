// Black-box tests of the monitor program: start-up, its TCP commands and the
// engines it starts (the scripted stand-in engine or the real one).

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "monitor/MonitorProcess.hpp"
#include "monitor/config/Version.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace kelto::test::monitor {
namespace {

using namespace std::chrono_literals;

// Splits with getline, so a newline at the end adds no empty last element: "a\nb\n" gives two
// lines, and an empty text gives an empty vector. The tests use it on the argument and log files
// they read from the monitor's work folder.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole elements, so "-log=false" is found only as a complete argument and not as a part
// of a longer one.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Covers the runs that end before the monitor serves: help with status 0, a bad flag or a bad
// value with status 2, and a missing config.json with status 0. Help and flag errors go to
// standard error, the configuration error to standard output.
TEST(MonitorStartUp, HelpUnknownFlagAndMissingConfiguration) {
  MonitorOptions options;
  options.wait_until_ready = false;
  options.args = {"-h"};
  // Start one monitor only for its layout; run the program by hand.
  MonitorOptions layout_options;
  // With "-h" the process ends by itself. The constructor must not poll it with "isalive", because
  // it throws when it sees the process end before an answer.
  layout_options.wait_until_ready = false;
  layout_options.args = {"-h"};
  MonitorProcess layout(layout_options);
  // The first run must be over before its folders are reused. The object stays in scope to the end
  // of the test, since its destructor removes the root together with the bin/monitor link used
  // below.
  ASSERT_EQ(layout.wait(10s), 0);
  const auto program = layout.root() + "/bin/monitor";

  for (const std::string help : {"-h", "--help"}) {
    const auto r = MonitorProcess::run(program, {help}, layout.work_dir());
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_NE(r.err.find("-tcp-port int"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The PID of the Kelto App."), std::string::npos);
  }
  {
    // A flag error prints its message and then the list of flags, which is why the text of an
    // unrelated flag is expected as well.
    const auto r =
        MonitorProcess::run(program, {"-no-such-flag"}, layout.work_dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("flag provided but not defined: -no-such-flag"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("-project-directory string"), std::string::npos);
  }
  {
    // The flag exists, but its value is not a number. That counts as a usage error too, with the
    // same status 2 as an unknown flag.
    const auto r =
        MonitorProcess::run(program, {"-http-port=abc"}, layout.work_dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("-http-port"), std::string::npos) << r.err;
  }
  // Without ../config.json: the error on standard output, status 0, no
  // banner.
  Poco::File(layout.root() + "/config.json").remove();
  {
    const auto r = MonitorProcess::run(program, {}, layout.work_dir());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("config.json"), std::string::npos) << r.out;
    // The banner goes to standard error, so its absence shows that the program gave up before it
    // announced itself.
    EXPECT_EQ(r.err.find("Kelto - Automated"), std::string::npos);
  }
}

// The program runs from a folder of its own, so that files in the root cannot hide a dependency:
// seen from root/bare/work the parent is root/bare, which holds just the work folder.
TEST(MonitorStartUp, HelpNeedsNoConfigurationOrEnvironment) {
  MonitorOptions layout_options;
  layout_options.wait_until_ready = false;
  layout_options.args = {"-h"};
  MonitorProcess layout(layout_options);
  ASSERT_EQ(layout.wait(10s), 0);
  // A folder whose parent holds neither config.json nor environment.json.
  const auto bare = layout.root() + "/bare/work";
  Poco::File(bare).createDirectories();
  const auto r =
      MonitorProcess::run(layout.root() + "/bin/monitor", {"-h"}, bare);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("-tcp-port int"), std::string::npos) << r.err;
  // Both streams are searched, since the configuration error is printed on standard output and the
  // environment error on standard error.
  EXPECT_EQ(r.out.find("environment.json"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("environment.json"), std::string::npos) << r.err;
  // Anything else still needs the configuration.
  const auto plain =
      MonitorProcess::run(layout.root() + "/bin/monitor", {}, bare);
  EXPECT_NE(plain.out.find("config.json"), std::string::npos) << plain.out;
}

// The constructor returns once "isalive" is answered, which does not tell whether the address
// lines have been captured yet. The test therefore polls standard error instead of reading it
// once.
TEST(MonitorStartUp, TheWebAddressAndTheSignInAddressArePrinted) {
  const auto printed = [](MonitorProcess& _m, const std::string& _text) {
    // 100 looks with 100 ms after each bound the wait to about 10 s; a text that is already there
    // returns at once.
    for (int i = 0; i < 100; ++i) {
      if (_m.err().find(_text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  {
    MonitorProcess monitor;
    const auto address =
        "http://localhost:" + std::to_string(monitor.http_port()) + "/";
    EXPECT_TRUE(printed(monitor, "The web pages are at " + address + "\n"))
        << monitor.err();
    // With no -token argument there must be no sign-in line.
    EXPECT_EQ(monitor.err().find("#/token/"), std::string::npos);
  }
  {
    MonitorOptions options;
    options.args = {"-token=s3cr3t"};
    MonitorProcess monitor(options);
    const auto address =
        "http://localhost:" + std::to_string(monitor.http_port()) + "/";
    EXPECT_TRUE(printed(monitor, "The web pages are at " + address + "\n"))
        << monitor.err();
    EXPECT_TRUE(printed(monitor, "    " + address + "#/token/s3cr3t\n"))
        << monitor.err();
  }
}

// Only environment.json is withheld here. The monitor ends by itself, so the constructor must not
// wait for it to be ready, and the reason is looked for on standard error.
TEST(MonitorStartUp, MissingEnvironmentEndsWithStatusZero) {
  MonitorOptions options;
  options.write_environment = false;
  options.wait_until_ready = false;
  MonitorProcess monitor(options);
  EXPECT_EQ(monitor.wait(10s), 0);
  EXPECT_NE(monitor.err().find("environment.json"), std::string::npos)
      << monitor.err();
}

// command() opens a new connection for each call, so these are separate requests to one process.
// The order matters for the last one: it shows that the monitor still serves after the malformed
// requests before it.
TEST(MonitorTcp, ServiceCommandsAndUnknownCommands) {
  MonitorProcess monitor;
  // The version comes from the monitor's own version_text(), so this check follows a version
  // change, while the "getversion" reply below is compared with fixed text.
  EXPECT_NE(monitor.err().find(
                "Kelto - Automated Feature Learning for Relational Data and "
                "Time Series.\nversion:  " +
                ::monitor::config::version_text() + "\n\n"),
            std::string::npos)
      << monitor.err();

  EXPECT_EQ(monitor.command("isalive", "{}"), std::vector<std::string>{"yes"});
  EXPECT_EQ(monitor.command("getversion", "{}"),
            std::vector<std::string>{"kelto-1.3.1-x64-linux"});
  // Names are matched with their case: "IsAlive" is not "isalive". The reply repeats the name as
  // it was sent.
  EXPECT_EQ(monitor.command("IsAlive", "{}"),
            std::vector<std::string>{"Unknown command: 'IsAlive'"});
  EXPECT_EQ(monitor.command("frobnicate", "\"x\""),
            std::vector<std::string>{"Unknown command: 'frobnicate'"});
  // A tuning body is read before the project is looked up; a search's
  // project is looked up first.
  {
    // The body is valid JSON, but a string where a tuning is expected, and no project is named. A
    // parse error in the reply therefore shows that the body was looked at before the project.
    const auto replies = monitor.command("tune", "\"p\"");
    ASSERT_EQ(replies.size(), 1u);
    // rfind() with position 0 is a test for the beginning of the text; what the parser says after
    // it is left open.
    EXPECT_EQ(replies[0].rfind("Unable to parse the command: ", 0), 0u)
        << replies[0];
  }
  // An empty object gets past the reading of the body, so the lookup of 'nowhere' is reached.
  EXPECT_EQ(monitor.command("tune", "{}", "nowhere"),
            std::vector<std::string>{
                "No project called 'nowhere' is currently running."});
  // The string body that "tune" could not parse draws no complaint here, because the lookup of the
  // project fails first.
  EXPECT_EQ(monitor.command("launchhyperopt", "\"p\"", "nowhere"),
            std::vector<std::string>{
                "No project called 'nowhere' is currently running."});

  // A command without type_ draws the unknown-command reply with nothing
  // between the quotes.
  {
    // The message is written by hand because command() always puts a type_ into it.
    Connection conn(monitor.tcp_port());
    conn.send_string("{\"body_\": \"p\"}");
    EXPECT_EQ(conn.recv_all(), std::vector<std::string>{"Unknown command: ''"});
  }
  // A command that is not JSON: the error text as plain bytes, then close.
  {
    Connection conn(monitor.tcp_port());
    conn.send_string("this is not json");
    std::string raw;
    char buf[256];
    int n = 0;
    // receiveBytes() returns 0 when the monitor closes the connection, and that ends the loop. The
    // bytes are taken straight from the socket, as this reply has no frame around it.
    while ((n = conn.socket().receiveBytes(buf, sizeof(buf))) > 0) {
      raw.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_FALSE(raw.empty());
  }
  // A lying length is refused without harm.
  {
    Connection conn(monitor.tcp_port());
    // Read with the high byte first, these bytes are 2147483647, the largest signed 32-bit number,
    // and no data follows them.
    const unsigned char len[4] = {0x7f, 0xff, 0xff, 0xff};
    conn.socket().sendBytes(len, 4);
    // Closes the sending half alone: the monitor learns that nothing more will come, while an
    // answer could still be read by the loop below.
    conn.socket().shutdownSend();
    char buf[256];
    while (conn.socket().receiveBytes(buf, sizeof(buf)) > 0) {
    }
  }
  EXPECT_EQ(monitor.command("isalive", "{}"), std::vector<std::string>{"yes"});
}

class StandInProjects : public ::testing::Test {
 protected:
  // Lays down a project as if it had been saved before. The two pipelines are created against
  // their name order, so that a sorted replay can be told from an unsorted one, and the plain text
  // file must be skipped by the replay. monitor_ has to exist before this is called, since the
  // path comes from it.
  void make_saved(const std::string& project) {
    const auto dir = monitor_->projects_dir() + "/" + project;
    Poco::File(dir + "/pipelines/pipe-b").createDirectories();
    Poco::File(dir + "/pipelines/pipe-a").createDirectories();
    std::ofstream(dir + "/pipelines/not-a-folder.txt") << "x";
    Poco::File(dir + "/hyperopts/search-1").createDirectories();
  }

  // Null until the test creates it. Resetting or replacing it runs the destructor of
  // MonitorProcess, which ends a monitor that still runs.
  std::unique_ptr<MonitorProcess> monitor_;
};

// Follows one project through a start: the port it gets, the replay of its saved folders, the
// arguments its engine receives and the answer to a repeated request. A second project then shows
// how the ports go on.
TEST_F(StandInProjects, SetProjectStartsTheEngineWithNormalisedArguments) {
  MonitorOptions options;
  // Every form of flag the monitor accepts reaches the engine as
  // -name=value; the access token never does.
  options.args = {"--in-memory",  "-log=false",    "-token",
                  "secret-token", "-allow-origin", "example.org"};
  monitor_ = std::make_unique<MonitorProcess>(options);
  make_saved("p1");

  // first_unoccupied_port() judges a port by whether it accepts a connection. The monitor's own
  // two ports are named to it, so that they are ruled out whatever they do at that moment.
  const std::vector<int> skip = {monitor_->tcp_port(), monitor_->http_port()};
  // Has to be worked out before "setproject": afterwards the engine itself listens on this port
  // and the search would go past it.
  const int expected = first_unoccupied_port(1708, skip);

  const auto replies = monitor_->command("setproject", "\"p1\"");
  // Progress counts folders. Two pipelines give 50% and 100%, and the single hyperopt goes
  // straight to 100%. If not-a-folder.txt counted as a pipeline, the first steps would be thirds.
  // The port comes last, after "Success!".
  const std::vector<std::string> expected_replies = {
      "log: Loading pipelines...", "log: Progress: 50%",  "log: Progress: 100%",
      "log: Loading hyperopts...", "log: Progress: 100%", "Success!",
      std::to_string(expected)};
  EXPECT_EQ(replies, expected_replies) << monitor_->err();

  const auto args =
      lines_of(read_file(monitor_->work_dir() + "/stand_in_engine.p1.args"));
  // "--in-memory" came without a value and turns into "=true", while "-allow-origin" and
  // "example.org" were two arguments and arrive as one.
  EXPECT_TRUE(contains(args, "-in-memory=true"));
  EXPECT_TRUE(contains(args, "-log=false"));
  EXPECT_TRUE(contains(args, "-allow-origin=example.org"));
  EXPECT_TRUE(
      contains(args, "-tcp-port=" + std::to_string(monitor_->tcp_port())));
  EXPECT_TRUE(
      contains(args, "-http-port=" + std::to_string(monitor_->http_port())));
  EXPECT_TRUE(
      contains(args, "-project-directory=" + monitor_->root() + "/projects/"));
  // Guards the index below: with fewer than two arguments, args.size() - 2 would wrap round to a
  // huge unsigned number.
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "-project=p1");
  EXPECT_EQ(args.back(), "-engine-port=" + std::to_string(expected));
  // Each argument is searched for both the value and the flag name, as neither may reach the
  // engine, be it joined with "=" or on its own.
  for (const auto& a : args) {
    EXPECT_EQ(a.find("secret-token"), std::string::npos) << a;
    EXPECT_EQ(a.find("-token"), std::string::npos) << a;
  }

  // The replay asked the engine for each saved folder in name order.
  const auto log =
      lines_of(read_file(monitor_->work_dir() + "/stand_in_engine.p1.log"));
  // The log also holds "is_alive" lines, whose number the test does not fix. They are dropped, and
  // the loads are compared in their order.
  std::vector<std::string> loads;
  for (const auto& l : log) {
    if (l.rfind("is_alive", 0) != 0) loads.push_back(l);
  }
  EXPECT_EQ(loads, (std::vector<std::string>{"Pipeline.load pipe-a",
                                             "Pipeline.load pipe-b",
                                             "Hyperopt.load search-1"}));

  // A registered project answers at once with its port.
  EXPECT_EQ(monitor_->command("setproject", "\"p1\""),
            (std::vector<std::string>{"Success!", std::to_string(expected)}));

  // A second project gets the next free port, without replay lines.
  const int expected2 = first_unoccupied_port(expected + 1, skip);
  // Nothing was saved for p2, which is why its reply has just two lines. If p1 got 1708, the
  // search for p2 goes on from 1709.
  EXPECT_EQ(monitor_->command("setproject", "\"p2\""),
            (std::vector<std::string>{"Success!", std::to_string(expected2)}));

  auto running = monitor_->command("listrunningprojects", "\"\"");
  // The reply is "Success!" and one JSON text that holds the projects. The names are looked for
  // with their quotes, so the order of the list does not matter.
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0], "Success!");
  EXPECT_NE(running[1].find("\"p1\""), std::string::npos);
  EXPECT_NE(running[1].find("\"p2\""), std::string::npos);
}

// Three requests for the same project at the same time must share one start. They all have to get
// the same port, and standard error must report a single launch.
TEST_F(StandInProjects, OverlappingStartsOfOneProjectStartOneEngine) {
  monitor_ = std::make_unique<MonitorProcess>();
  // Sized before the threads start, because each of them holds a reference to its element and the
  // vector must not grow meanwhile. As no two threads write the same element, no lock is needed;
  // the replies are read after the joins.
  std::vector<std::vector<std::string>> replies(3);
  std::vector<std::thread> threads;
  for (auto& r : replies) {
    threads.emplace_back(
        [this, &r] { r = monitor_->command("setproject", "\"p1\""); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : replies) {
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "Success!");
    EXPECT_EQ(r[1], replies[0][1]);
  }
  const auto err = monitor_->err();
  std::size_t launches = 0;
  // Each search goes on one character behind the last hit, so a second engine for p1 would raise
  // the count to 2.
  for (auto pos = err.find("Launched project 'p1'"); pos != std::string::npos;
       pos = err.find("Launched project 'p1'", pos + 1)) {
    ++launches;
  }
  EXPECT_EQ(launches, 1u) << err;
}

TEST_F(StandInProjects, SuspendStopsTheEngineAndRemovesTmp) {
  monitor_ = std::make_unique<MonitorProcess>();
  auto replies = monitor_->command("setproject", "\"p1\"");
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_EQ(replies[0], "Success!") << monitor_->err();
  // engine_pid() reads the launch line from the captured standard error. It knows the pid of the
  // last launch, not whether that process still runs, so process_alive() is asked as well.
  const int pid = monitor_->engine_pid("p1");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_alive(pid));
  const auto tmp = monitor_->projects_dir() + "/p1/tmp";
  // The folder inside makes tmp non-empty, so a removal that is not recursive would fail on it.
  Poco::File(tmp + "/x").createDirectories();

  EXPECT_EQ(monitor_->command("suspendproject", "\"p1\""),
            std::vector<std::string>{"Success!"});
  // tmp has to be gone by the time the reply is in, while the process is given up to 10 s to
  // disappear.
  EXPECT_FALSE(Poco::File(tmp).exists());
  EXPECT_TRUE(wait_process_gone(pid, 10s));
  // A suspended project is no longer registered, so a second suspend and a restart are both
  // refused, although the project folder itself was not deleted.
  EXPECT_EQ(
      monitor_->command("suspendproject", "\"p1\""),
      std::vector<std::string>{"No project called 'p1' is currently running."});
  EXPECT_EQ(
      monitor_->command("restartproject", "\"p1\""),
      std::vector<std::string>{"No project called 'p1' is currently running."});
  EXPECT_EQ(monitor_->command("listrunningprojects", "\"\""),
            (std::vector<std::string>{"Success!", "{\"projects\":[]}"}));
}

TEST_F(StandInProjects, RestartStartsANewEngine) {
  monitor_ = std::make_unique<MonitorProcess>();
  ASSERT_EQ(monitor_->command("setproject", "\"p1\"").at(0), "Success!");
  // Must be read before the restart: engine_pid() gives the last launch, so afterwards it returns
  // the new process.
  const int pid1 = monitor_->engine_pid("p1");
  const auto replies = monitor_->command("restartproject", "\"p1\"");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], "Success!");
  const int pid2 = monitor_->engine_pid("p1");
  EXPECT_NE(pid1, pid2);
  EXPECT_TRUE(wait_process_gone(pid1, 10s));
  EXPECT_TRUE(process_alive(pid2));
}

TEST_F(StandInProjects, AnEngineThatDiedIsNeverAnsweredAgain) {
  monitor_ = std::make_unique<MonitorProcess>();
  // The port of a dead engine must not be answered however soon the next
  // start follows the death. The engine dies while the monitor stands
  // still, and the next start is already waiting when it goes on: the
  // monitor looks at the process, not only at what it has collected.
  for (int round = 0; round < 30; ++round) {
    // Only the first round starts an engine here. In the later rounds the request at the end of
    // the round before has already started one, and this call answers its port.
    const auto replies = monitor_->command("setproject", "\"p1\"");
    ASSERT_EQ(replies.size(), 2u) << round;
    ASSERT_EQ(replies[0], "Success!") << round;
    ASSERT_TRUE(wait_port_open(std::stoi(replies[1]), 300ms))
        << "round " << round << ": port " << replies[1]
        << " was answered, but no engine listens there";
    const int pid = monitor_->engine_pid("p1");
    // SIGSTOP cannot be caught. Until SIGCONT the monitor can neither collect its dead child nor
    // drop the project.
    ASSERT_EQ(::kill(monitor_->pid(), SIGSTOP), 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The stopped monitor does not collect its child, so the killed engine remains as a zombie.
    // process_alive() counts a zombie as gone; if it did not, this loop would not end.
    while (process_alive(pid)) {
      std::this_thread::sleep_for(1ms);
    }
    std::vector<std::string> next;
    // A thread is needed because the request blocks: the kernel can accept the connection for the
    // stopped monitor, but the reply comes after SIGCONT at the earliest.
    std::thread asking(
        [&] { next = monitor_->command("setproject", "\"p1\""); });
    // Gives the request time to reach the monitor's socket, so that it is already waiting when the
    // monitor goes on. `next` belongs to the thread until join().
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::kill(monitor_->pid(), SIGCONT), 0);
    asking.join();
    ASSERT_EQ(next.size(), 2u) << round;
    ASSERT_EQ(next[0], "Success!") << round;
    // The port may be the same number as before or a new one. What counts is that an engine
    // listens behind it.
    ASSERT_TRUE(wait_port_open(std::stoi(next[1]), 300ms))
        << "round " << round << ": port " << next[1]
        << " of the engine that died was answered";
  }
}

TEST_F(StandInProjects, EnginePortsAreCountedFromTheConfiguredPort) {
  // Two free ports in a row, far above where the counting starts by
  // default.
  int first = 0;
  // Both ports must be free, as the second one is given to another program later.
  // first_unoccupied_port() returns its starting port when that is free. The highest port asked
  // for is 9990, which is below its limit of 10000 and leaves some ports above for p2.
  for (int port = 9500; port < 9990; ++port) {
    if (first_unoccupied_port(port, {}) == port &&
        first_unoccupied_port(port + 1, {}) == port + 1) {
      first = port;
      break;
    }
  }
  // 0 means that no free pair was found in the range.
  ASSERT_NE(first, 0);
  MonitorOptions options;
  options.engine_port = first;
  monitor_ = std::make_unique<MonitorProcess>(options);
  const auto replies = monitor_->command("setproject", "\"p1\"");
  ASSERT_EQ(replies.size(), 2u) << monitor_->err();
  EXPECT_EQ(replies[0], "Success!");
  EXPECT_EQ(replies[1], std::to_string(first));

  // A port that another program listens on is passed over.
  Poco::Net::ServerSocket other;
  // The listener takes its port after p1 has started and before p2 is asked for. With `first` at
  // 9500, p1 has 9500 and the other program 9501, so p2 must land on 9502 or above.
  other.bind(
      Poco::Net::SocketAddress("0.0.0.0", static_cast<Poco::UInt16>(first + 1)),
      true);
  other.listen(4);
  const auto second = monitor_->command("setproject", "\"p2\"");
  ASSERT_EQ(second.size(), 2u) << monitor_->err();
  EXPECT_EQ(second[0], "Success!");
  // Greater than is enough here: nothing has checked that first + 2 is free, so the exact port is
  // not asked for.
  EXPECT_GT(std::stoi(second[1]), first + 1);
}

// 70000 is above 65535, the highest TCP port. The monitor must end by itself with status 1, so the
// constructor is told not to wait for an answer.
TEST_F(StandInProjects, AnEnginePortOutsideTheRangeIsRefusedAtStartUp) {
  MonitorOptions options;
  options.engine_port = 70000;
  options.wait_until_ready = false;
  monitor_ = std::make_unique<MonitorProcess>(options);
  EXPECT_EQ(monitor_->wait(20s), 1);
  EXPECT_NE(monitor_->err().find("Invalid port 70000 for the setting "
                                 "'engine.port'"),
            std::string::npos)
      << monitor_->err();
}

// Sends each name to the two commands that create and remove folders. An empty expectation marks
// the one valid name, which must succeed in both.
TEST_F(StandInProjects, InvalidProjectNamesAreRefused) {
  monitor_ = std::make_unique<MonitorProcess>();
  // The first members are JSON texts inside C++ literals, so backslashes are escaped twice: the
  // fifth name from the second line on is sent as "a\\b" and means a, one backslash, b. The last
  // one is sent as "a\nb" and means a name with a line feed in it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"\"", "Project name cannot be empty!"},
      {"\"x\"", ""},  // one character is a valid name
      {"\"..\"", "Invalid project name"},
      {"\".\"", "Invalid project name"},
      {"\"a/b\"", "Invalid project name"},
      {"\"a\\\\b\"", "Invalid project name"},
      {"\"a\\nb\"", "Invalid project name"},
  };
  for (const auto& [body, expected] : cases) {
    // The order matters for the valid name: "x" is started first and then deleted while it is
    // registered.
    for (const std::string type : {"setproject", "deleteproject"}) {
      const auto replies = monitor_->command(type, body);
      ASSERT_FALSE(replies.empty()) << body;
      if (expected.empty()) {
        EXPECT_EQ(replies[0], "Success!") << type << " " << body;
      } else {
        EXPECT_NE(replies[0].find(expected), std::string::npos)
            << type << " " << body << ": " << replies[0];
      }
    }
  }
  // These two look at the name before they look the project up; otherwise the reply would be that
  // no project called '' is running.
  for (const std::string type : {"suspendproject", "restartproject"}) {
    EXPECT_EQ(monitor_->command(type, "\"\""),
              std::vector<std::string>{"Project name cannot be empty!"});
  }
  // Nothing outside the project directory was touched.
  EXPECT_TRUE(Poco::File(monitor_->projects_dir()).exists());
}

TEST_F(StandInProjects, DeleteProjectSuspendsARunningProjectFirst) {
  monitor_ = std::make_unique<MonitorProcess>();
  make_saved("p1");
  // Seven lines are the five "log:" lines of the replay, then "Success!" and the port. They show
  // that the saved folders were loaded before the delete.
  ASSERT_EQ(monitor_->command("setproject", "\"p1\"").size(), 7u);
  const int pid = monitor_->engine_pid("p1");
  EXPECT_EQ(monitor_->command("deleteproject", "\"p1\""),
            std::vector<std::string>{"Success!"});
  // The whole project folder must be gone with its saved pipelines and hyperopts, not just tmp as
  // after a suspend.
  EXPECT_FALSE(Poco::File(monitor_->projects_dir() + "/p1").exists());
  EXPECT_TRUE(wait_process_gone(pid, 10s));
  EXPECT_EQ(monitor_->command("listrunningprojects", "\"\""),
            (std::vector<std::string>{"Success!", "{\"projects\":[]}"}));
  // A folder that does not exist counts as removed.
  EXPECT_EQ(monitor_->command("deleteproject", "\"never-there\""),
            std::vector<std::string>{"Success!"});
}

// A failed start answers one line with the reason, without "Success!" and without a port, and
// leaves nothing in the list of running projects.
TEST_F(StandInProjects, AnEngineThatEndsAtOnceIsReportedAndNotRegistered) {
  MonitorOptions options;
  // The constructor of MonitorProcess puts this mode into the environment variable
  // KELTO_STAND_IN_ENGINE of the monitor it launches.
  options.stand_in_mode = "exit";
  monitor_ = std::make_unique<MonitorProcess>(options);
  const auto replies = monitor_->command("setproject", "\"p1\"");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("ended before it opened its port"),
            std::string::npos)
      << replies[0];
  EXPECT_EQ(monitor_->command("listrunningprojects", "\"\""),
            (std::vector<std::string>{"Success!", "{\"projects\":[]}"}));
}

TEST_F(StandInProjects, AnEngineWhosePortWasTakenBeforeItBoundStartsOnAnother) {
  MonitorOptions options;
  options.stand_in_mode = "port-taken-once";
  monitor_ = std::make_unique<MonitorProcess>(options);
  const std::vector<int> skip = {monitor_->tcp_port(), monitor_->http_port()};
  // The port that the monitor tries first. In this mode that attempt fails, so the answer has to
  // name a different port.
  const int first = first_unoccupied_port(1708, skip);

  const auto replies = monitor_->command("setproject", "\"p1\"");
  ASSERT_EQ(replies.size(), 2u) << replies.at(0) << "\n" << monitor_->err();
  EXPECT_EQ(replies[0], "Success!");
  EXPECT_NE(replies[1], std::to_string(first));
  // Ties the answer to the process: the port in the reply must be the one that was handed to the
  // engine on its command line.
  EXPECT_TRUE(contains(
      lines_of(read_file(monitor_->work_dir() + "/stand_in_engine.p1.args")),
      "-engine-port=" + replies[1]));
}

TEST_F(StandInProjects, AnEngineThatDiesIsDroppedAndCanBeStartedAgain) {
  monitor_ = std::make_unique<MonitorProcess>();
  ASSERT_EQ(monitor_->command("setproject", "\"p1\"").at(0), "Success!");
  const int pid = monitor_->engine_pid("p1");
  ::kill(pid, SIGKILL);
  // Here the monitor keeps running while its engine dies, so it can collect the child by itself.
  ASSERT_TRUE(wait_process_gone(pid, 10s));
  // The monitor notices the end and drops the project.
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> running;
  // The list is asked for again every 50 ms, for up to 10 s. A break leaves the matching reply in
  // `running`; after a timeout the last reply stays there, and the check below reports it.
  do {
    running = monitor_->command("listrunningprojects", "\"\"");
    if (running.size() == 2 && running[1] == "{\"projects\":[]}") break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(running,
            (std::vector<std::string>{"Success!", "{\"projects\":[]}"}));
  ASSERT_EQ(monitor_->command("setproject", "\"p1\"").at(0), "Success!");
  // engine_pid() gives the last launch, so an unchanged pid would mean that no new engine was
  // started.
  EXPECT_NE(monitor_->engine_pid("p1"), pid);
}

// Both ways of ending the monitor, the command and the signal, must take the two engines along.
TEST_F(StandInProjects, ShutdownLocalAndSigtermStopTheEngines) {
  for (const bool use_signal : {false, true}) {
    monitor_ = std::make_unique<MonitorProcess>();
    ASSERT_EQ(monitor_->command("setproject", "\"p1\"").at(0), "Success!");
    ASSERT_EQ(monitor_->command("setproject", "\"p2\"").at(0), "Success!");
    const int pid1 = monitor_->engine_pid("p1");
    const int pid2 = monitor_->engine_pid("p2");
    if (use_signal) {
      monitor_->signal(SIGTERM);
    } else {
      // The monitor ends without a reply to this command, so the list of replies is empty.
      EXPECT_TRUE(monitor_->command("shutdownlocal", "\"\"").empty());
      EXPECT_EQ(monitor_->wait(10s), 0);
    }
    EXPECT_TRUE(wait_process_gone(pid1, 10s));
    EXPECT_TRUE(wait_process_gone(pid2, 10s));
    // Without this, the next round would build its monitor first and destroy the old one
    // afterwards, when the pointer is assigned.
    monitor_.reset();
  }
}

// The counterpart of "shutdownlocal": the monitor goes, with status 255 instead of 0, and its
// engine must still be alive.
TEST_F(StandInProjects, ExitEndsTheMonitorWithoutStoppingEngines) {
  monitor_ = std::make_unique<MonitorProcess>();
  ASSERT_EQ(monitor_->command("setproject", "\"p1\"").at(0), "Success!");
  const int pid = monitor_->engine_pid("p1");
  EXPECT_TRUE(monitor_->command("exit", "\"\"").empty());
  EXPECT_EQ(monitor_->wait(10s), 255);
  EXPECT_TRUE(process_alive(pid));
  ::kill(pid, SIGINT);
  // The engine was left running, so the test has to end it. This also closes the standard error it
  // inherited; otherwise the destructor of MonitorProcess would wait its full 15 s for the stream
  // to end.
  EXPECT_TRUE(wait_process_gone(pid, 10s));
}

TEST(MonitorAppPid, TheMonitorEndsWhenTheApplicationIsGone) {
  MonitorOptions options;
  // This number is above the highest pid that Linux hands out, so no process can have it.
  options.args = {"-app-pid=999999999"};
  options.wait_until_ready = false;
  MonitorProcess monitor(options);
  EXPECT_EQ(monitor.wait(15s), 255);
}

// ---- with the real engine ----

bool real_engine_available() {
  // Looks in the folder from which MonitorProcess links its programs. Without the binary there,
  // the link would point to nothing, so the tests skip themselves.
  return Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists();
}

TEST(MonitorWithEngine, StartsServesAndSuspendsARealEngine) {
  if (!real_engine_available()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  // Names the file in KELTO_BIN_DIR that is linked under the engine's file name, in place of the
  // default engine.
  options.engine = "kelto-engine";
  MonitorProcess monitor(options);
  const auto replies = monitor.command("setproject", "\"p1\"");
  ASSERT_EQ(replies.size(), 2u) << monitor.err();
  ASSERT_EQ(replies[0], "Success!") << monitor.err();
  const int port = std::stoi(replies[1]);
  const int pid = monitor.engine_pid("p1");
  EXPECT_TRUE(Poco::File(monitor.projects_dir() + "/p1").exists());

  // A client reaches the engine on its port.
  Connection conn(port);
  conn.send_string("{\"type_\":\"is_alive\",\"name_\":\"\"}");
  // The replies are not looked at. It is enough that the exchange goes through, as a failed
  // connection would throw and fail the test.
  conn.recv_all();

  EXPECT_EQ(monitor.command("suspendproject", "\"p1\""),
            std::vector<std::string>{"Success!"});
  EXPECT_TRUE(wait_process_gone(pid, 10s));
  EXPECT_FALSE(Poco::File(monitor.projects_dir() + "/p1/tmp").exists());
}

TEST(MonitorWithEngine, EnginesStopByThemselvesWhenTheMonitorIsKilled) {
  if (!real_engine_available()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  MonitorProcess monitor(options);
  ASSERT_EQ(monitor.command("setproject", "\"p1\"").at(0), "Success!")
      << monitor.err();
  const int pid = monitor.engine_pid("p1");
  // SIGKILL cannot be handled, so the monitor has no chance to stop its engine. Three misses at 3
  // s are about 9 s, and the bound of 20 s leaves about double that.
  monitor.signal(SIGKILL);
  // The engine's watchdog misses three answers, 3 s apart.
  EXPECT_TRUE(wait_process_gone(pid, 20s));
}

/// Whether an engine on _port handles "is_alive": it takes the command and
/// closes the connection, as a live engine does.
bool answers_is_alive(const int _port) {
  // A failure to connect, send or receive comes as an exception and turns into false. Poco's
  // exceptions derive from std::exception, so they are covered too.
  try {
    Connection conn(_port);
    conn.send_string("{\"type_\":\"is_alive\",\"name_\":\"\"}");
    conn.recv_all();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(MonitorWithEngine, SetProjectRightAfterAKillAnswersAnEngineThatAnswers) {
  if (!real_engine_available()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  MonitorProcess monitor(options);
  ASSERT_EQ(monitor.command("setproject", "\"p1\"").at(0), "Success!")
      << monitor.err();
  // Each round kills the engine that the request of the round before has started.
  for (int round = 0; round < 12; ++round) {
    const int killed = monitor.engine_pid("p1");
    // Unlike in the test with the stopped monitor, nothing waits for the death here, so the
    // request and the end of the process race with each other.
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    // At once: the kill may not have taken the engine's port yet.
    const auto replies = monitor.command("setproject", "\"p1\"");
    ASSERT_EQ(replies.size(), 2u) << round << ": " << monitor.err();
    ASSERT_EQ(replies[0], "Success!") << round << ": " << replies[0];
    // An open port alone would not do, since a dying engine may still hold it. The check therefore
    // talks to the engine.
    EXPECT_TRUE(answers_is_alive(std::stoi(replies[1])))
        << "round " << round << ": port " << replies[1]
        << " was answered, but its engine does not answer";
    EXPECT_NE(monitor.engine_pid("p1"), killed) << round;
  }
}

/// A monitor on the ports of one that was killed a moment ago, on the same
/// files.
MonitorOptions successor_of(const MonitorProcess& _killed) {
  MonitorOptions options;
  options.engine = "kelto-engine";
  // A given root makes the constructor reuse the folder and keeps the destructor from removing it.
  // The object of the killed monitor does that, so it has to outlive its successor.
  options.root = _killed.root();
  options.tcp_port = _killed.tcp_port();
  options.http_port = _killed.http_port();
  return options;
}

TEST(MonitorWithEngine,
     AnEngineStopsSoonWhenItsMonitorIsGoneAndAnotherTakesItsPort) {
  if (!real_engine_available()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  auto first = std::make_unique<MonitorProcess>(options);
  ASSERT_EQ(first->command("setproject", "\"p1\"").at(0), "Success!")
      << first->err();
  const int pid = first->engine_pid("p1");
  first->signal(SIGKILL);
  // The new monitor answers "isalive" on the old port; the engine it never
  // started must end all the same, and soon.
  MonitorProcess second(successor_of(*first));
  // The bound is shorter than the roughly 9 s that three missed answers take, so the engine has to
  // notice the change of monitor in another way than by counting misses.
  EXPECT_TRUE(wait_process_gone(pid, 5s));
}

TEST(MonitorWithEngine, ASecondEngineNeverStartsBesideTheOneHoldingTheFolder) {
  if (!real_engine_available()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  MonitorProcess monitor(options);
  // An engine that no monitor started holds the project folder (as one
  // that a killed monitor left would), with a pool file in tmp/.
  kelto::test::EngineOptions orphan_options;
  orphan_options.project = "p1";
  // The slash is added because projects_dir() ends without one. The value then has the same form
  // as the one the monitor passes to its engines.
  orphan_options.extra_args = {"-project-directory=" + monitor.projects_dir() +
                               "/"};
  kelto::test::EngineProcess orphan(orphan_options);
  Poco::File(monitor.projects_dir() + "/p1/tmp").createDirectories();
  std::ofstream(monitor.projects_dir() + "/p1/tmp/pool-in-use") << "x";

  const auto replies = monitor.command("setproject", "\"p1\"");
  ASSERT_EQ(replies.size(), 2u) << monitor.err();
  ASSERT_EQ(replies[0], "Success!") << monitor.err();
  // The holder was ended before the new engine started, so no two engines
  // ever shared the folder.
  const auto status = orphan.wait_exit(1s);
  ASSERT_TRUE(status.has_value()) << "the engine holding the folder still runs";
  const int pid = monitor.engine_pid("p1");
  EXPECT_NE(pid, orphan.pid());
  EXPECT_TRUE(process_alive(pid));
  EXPECT_TRUE(wait_port_open(std::stoi(replies[1]), 1s));
  // Shows that the monitor did meet the holder, and did not just start after the holder had ended
  // for some other reason.
  EXPECT_NE(monitor.err().find("still holds the project folder"),
            std::string::npos)
      << monitor.err();
}

}  // namespace
}  // namespace kelto::test::monitor

namespace kelto::test::monitor {
namespace {

TEST(MonitorWithEngine, TheLogFlagDecidesWhereTheEngineOutputGoes) {
  if (!Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists()) {
    GTEST_SKIP() << "kelto-engine not built";
  }
  for (const bool log : {true, false}) {
    MonitorOptions options;
    options.engine = "kelto-engine";
    options.args = {log ? "-log" : "-log=false"};
    MonitorProcess monitor(options);
    ASSERT_EQ(monitor.command("setproject", "\"p1\"").at(0), "Success!")
        << monitor.err();
    // With logging on, the loop ends as soon as the line arrives, after 5 s at the latest. With
    // logging off, the line must stay away, so the loop runs its full second to give a stray line
    // time to show.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(log ? 5 : 1);
    while (monitor.out().find("launched successfully") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Compares the presence of the line with the flag itself, so one check serves both rounds.
    EXPECT_EQ(monitor.out().find("launched successfully") != std::string::npos,
              log)
        << monitor.out();
  }
}

}  // namespace
}  // namespace kelto::test::monitor
