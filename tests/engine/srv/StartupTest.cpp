// Black-box tests of the engine's start-up, options and stop.

#include <Poco/File.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <string>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

using kelto::test::EngineOptions;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::request;
using kelto::test::request_all;

// The order of the two calls matters: Poco's isDirectory() throws when the path does not exist, so
// exists() has to come first. A missing folder then gives false and a failed expectation instead
// of an exception.
bool is_dir(const std::string& _path) {
  Poco::File file(_path);
  return file.exists() && file.isDirectory();
}

// The tests use the returned URL as a view into the settings the engine settled on: its port or
// proxy part shows whether a default, the file or a flag won, and any answer at all shows that the
// engine serves requests.
std::string monitor_url(int _port) {
  return request(_port, *make_cmd("monitor_url", ""));
}

TEST(Startup, LaunchesAndCreatesTheProjectFolder) {
  EngineProcess engine;
  EXPECT_TRUE(
      engine.wait_for_output("The Kelto engine launched successfully on port " +
                             std::to_string(engine.port()) + "."));
  // The names are appended without a separator, so project_dir() has to end with a slash.
  for (const auto sub :
       {"", "data", "data_containers", "hyperopts", "pipelines"}) {
    EXPECT_TRUE(is_dir(engine.project_dir() + sub)) << sub;
  }
  EXPECT_EQ(engine.stop(), 0);
}

TEST(Startup, WithoutProjectExitsNonZero) {
  EngineOptions opts;
  opts.project = "";
  // This engine is expected to exit during start-up, so there is no ready state to wait for; the
  // bounded wait_exit() below takes its place.
  opts.wait_until_ready = false;
  EngineProcess engine(opts);
  const auto status = engine.wait_exit(std::chrono::seconds(30));
  // An ASSERT, because it leaves the test here on a time-out; an EXPECT would go on and
  // dereference an empty optional.
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  // A non-zero status alone could also come from an unrelated failure, so the message pins down
  // the reason for the exit.
  EXPECT_NE(engine.output().find("Project name can not be an empty string!"),
            std::string::npos)
      << engine.output();
  EXPECT_EQ(engine.output().find("launched successfully"), std::string::npos);
}

TEST(Startup, WithoutProjectTouchesNoOtherProject) {
  // A project named "tmp" under the same root survives an engine started
  // without a project name (its temporary folder would be "<root>/tmp/").
  char templ[] = "/tmp/kelto-shared-root-XXXXXX";
  // mkdtemp() writes the generated name over the X characters, so it needs a writable array, and
  // the path may be copied into a string only after the call.
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string shared = templ;
  Poco::File(shared + "/tmp/data").createDirectories();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before any engine starts.
  std::ofstream(shared + "/tmp/data/keep") << "x";
  EngineOptions opts;
  opts.project = "";
  opts.wait_until_ready = false;
  opts.extra_args = {"-project-directory=" + shared};
  {
    // The inner block destroys the engine object before the file is checked, so the check also
    // covers whatever happens on its destruction.
    EngineProcess engine(opts);
    const auto status = engine.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
  }
  EXPECT_TRUE(Poco::File(shared + "/tmp/data/keep").exists());
  Poco::File(shared).remove(true);
}

TEST(Startup, ProjectNamesThatLeaveTheFolderAreRefused) {
  for (const std::string name : {"..", "a/b", "../escape"}) {
    EngineOptions opts;
    opts.project = name;
    opts.wait_until_ready = false;
    EngineProcess engine(opts);
    const auto status = engine.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << name;
    EXPECT_NE(*status, 0) << name;
    EXPECT_NE(engine.output().find("is not allowed"), std::string::npos)
        << engine.output();
    // With the projects folder directly below root(), "../escape" would resolve to this path, so
    // its absence shows that the name was refused before a folder was created.
    EXPECT_FALSE(Poco::File(engine.root() + "/escape").exists());
  }
}

TEST(Startup, OneEngineHoldsAProjectFolderASecondIsRefused) {
  EngineProcess first;
  // The file lies in the project's tmp folder because an engine removes that folder when it stops.
  // A second engine that cleaned up before noticing the holder, or while exiting, would delete it.
  const auto kept = first.project_dir() + "tmp/pool-in-use";
  Poco::File(first.project_dir() + "tmp").createDirectories();
  std::ofstream(kept) << "x";

  EngineOptions opts;
  opts.wait_until_ready = false;
  // Both engines use the default project name, so sharing the projects folder makes them compete
  // for the same project folder.
  opts.extra_args = {"-project-directory=" + first.projects_dir()};
  {
    EngineProcess second(opts);
    const auto status = second.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(second.output().find("is in use by another engine (process " +
                                   std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("launched successfully"), std::string::npos);
  }
  // The first engine's files are untouched and it still serves.
  EXPECT_TRUE(Poco::File(kept).exists());
  // The command is answered without any string, so an empty list is the expected result here.
  EXPECT_TRUE(request_all(first.port(), *make_cmd("is_alive", "")).empty());

  // A holder that is killed lets go of the folder.
  ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
  // kill() only sends the signal; without waiting for the exit, the third engine could still find
  // the folder held.
  ASSERT_TRUE(first.wait_exit(std::chrono::seconds(10)).has_value());
  opts.wait_until_ready = true;
  EngineProcess third(opts);
  EXPECT_TRUE(third.running());
  EXPECT_EQ(third.stop(), 0);
}

TEST(Startup, PortsAbove65535AreRefused) {
  EngineOptions opts;
  opts.engine_port_flag = false;
  opts.wait_until_ready = false;
  // The number must be checked before it is narrowed to 16 bits: 70000 - 65536 = 4464, which would
  // pass as a valid port.
  opts.extra_args = {"-engine-port=70000"};
  EngineProcess engine(opts);
  const auto status = engine.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(
      engine.output().find("The engine port 70000 is not a valid TCP port."),
      std::string::npos)
      << engine.output();
}

TEST(Startup, MissingConfigWarnsAndUsesDefaults) {
  EngineOptions opts;
  opts.write_config = false;
  EngineProcess engine(opts);
  EXPECT_NE(engine.output().find("File 'config.json' not found!"),
            std::string::npos);
  EXPECT_EQ(monitor_url(engine.port()), "http://localhost:1709/#/");
  // Default projects root "../projects/" relative to the working folder.
  EXPECT_TRUE(is_dir(engine.root() + "/projects/test/data"));
}

TEST(Startup, BrokenOrIncompleteConfigWarnsAndUsesDefaults) {
  struct Case {
    std::string config;
    std::string warning;
  };
  // In order: JSON cut off in the middle, a missing value, a missing object, and valid JSON that
  // is not an object. The second case sets httpPort to 2000 before the error, yet the URL must
  // still show 1709.
  const std::vector<Case> cases = {
      {"{ \"projectDirectory\": \"x\", ", ""},
      {"{\"projectDirectory\": \"../projects/\", \"engine\": {\"port\": 1},"
       " \"monitor\": {\"httpPort\": 2000}}",
       "Value named 'httpsPort' not found!"},
      {"{\"projectDirectory\": \"../projects/\", \"engine\": {\"port\": 1}}",
       "Object named 'monitor' not found!"},
      {"[1, 2]", ""},
  };
  for (const auto& c : cases) {
    EngineOptions opts;
    opts.config_text = c.config;
    EngineProcess engine(opts);
    const auto out = engine.output();
    // Cases without a warning text check only that the engine falls back to its defaults.
    if (!c.warning.empty()) {
      EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    }
    // Values read before the error are not kept: all defaults.
    EXPECT_EQ(monitor_url(engine.port()), "http://localhost:1709/#/")
        << c.config;
    EXPECT_TRUE(is_dir(engine.root() + "/projects/test/data")) << c.config;
  }
}

TEST(Startup, FlagsOverrideTheFile) {
  EngineOptions opts;
  // File and flag disagree only on the HTTP port, 2001 against 2003. The URL shows that the flag
  // wins, the project folder that the rest of the file still counts.
  opts.config_text =
      "{\"projectDirectory\": \"../elsewhere\", \"inMemory\": false,"
      " \"engine\": {\"port\": 1},"
      " \"monitor\": {\"httpPort\": 2001, \"httpsPort\": 2002,"
      " \"proxyUrl\": \"\", \"tcpPort\": 1}}";
  opts.extra_args = {"-http-port=2003"};
  EngineProcess engine(opts);
  EXPECT_EQ(monitor_url(engine.port()), "http://localhost:2003/#/");
  // The root of the file, with the "/" appended.
  EXPECT_TRUE(is_dir(engine.root() + "/elsewhere/test/pipelines"));
}

TEST(Startup, ProxyUrl) {
  // With or without a trailing slash, the proxy address must end up with exactly one slash before
  // "#/".
  for (const auto& [proxy, url] :
       std::vector<std::pair<std::string, std::string>>{
           {"https://example.org/kelto", "https://example.org/kelto/#/"},
           {"https://example.org/kelto/", "https://example.org/kelto/#/"}}) {
    EngineOptions opts;
    opts.extra_args = {"-proxy-url=" + proxy};
    EngineProcess engine(opts);
    EXPECT_EQ(monitor_url(engine.port()), url);
  }
}

TEST(Startup, EnginePortTakesTheLeadingDigits) {
  EngineOptions opts;
  opts.engine_port_flag = false;
  opts.wait_until_ready = false;
  // The port is chosen up front because the test has to build the flag text from it.
  const int port = kelto::test::free_port();
  // The first value has no leading digits and is rejected with a warning, which must not stop the
  // second from being used: with port 40000, "40000abc" gives 40000.
  opts.extra_args = {"-engine-port=abc",
                     "-engine-port=" + std::to_string(port) + "abc"};
  EngineProcess engine(opts);
  ASSERT_TRUE(
      engine.wait_for_output("The Kelto engine launched successfully on port " +
                             std::to_string(port) + "."))
      << engine.output();
  EXPECT_NE(
      engine.output().find("Could not parse command line flag '-engine-port'!"),
      std::string::npos);
  EXPECT_EQ(monitor_url(port), "http://localhost:1709/#/");
}

TEST(Startup, UnknownFlagsWarnMonitorFlagsAreSilent) {
  EngineOptions opts;
  // Only the last three flags should draw a warning: a misspelt name, a doubled dash and a value
  // that is not accepted.
  opts.extra_args = {"-token=TOPSECRET1",
                     "-no-login=true",
                     "-allow-origin=https://x",
                     "-log=false",
                     "-launch-browser=false",
                     "-app-pid=123",
                     "-allow-push-notifications=true",
                     "-allow-remote-ips=false",
                     "-tokn=TOPSECRET2",
                     "--http-port=5",
                     "-in-memory=yes"};
  EngineProcess engine(opts);
  const auto out = engine.output();
  // Covers both tokens. A misspelt flag is reported by name, and its value must stay out of the
  // output because it may be a secret.
  EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << out;
  EXPECT_NE(out.find("Could not parse command line flag '-tokn'!"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Could not parse command line flag '--http-port'!"),
            std::string::npos);
  EXPECT_NE(out.find("Could not parse command line flag '-in-memory'!"),
            std::string::npos);
  // The quotes are part of the searched text, as warnings quote the flag name; the closing one
  // keeps '-log' from matching a longer name.
  for (const auto flag : {"'-token'", "'-no-login'", "'-allow-origin'",
                          "'-log'", "'-app-pid'", "'-launch-browser'"}) {
    EXPECT_EQ(out.find(flag), std::string::npos) << flag;
  }
  EXPECT_EQ(monitor_url(engine.port()), "http://localhost:1709/#/");
}

TEST(Stop, ShutdownCommandAndSigintStopCleanly) {
  for (const bool by_command : {true, false}) {
    EngineProcess engine;
    Poco::File(engine.project_dir() + "tmp").createDirectories();
    // A file inside makes the later check cover the removal of a folder that is not empty.
    std::ofstream(engine.project_dir() + "tmp/scratch") << "x";
    const auto begin = std::chrono::steady_clock::now();
    int status = -1;
    if (by_command) {
      kelto::test::Connection conn(engine.port());
      conn.send_command(*make_cmd("shutdown", ""));
      // The shutdown command gets no reply string; the connection just ends.
      EXPECT_TRUE(conn.recv_all().empty());
      // wait_exit() rather than stop(), since the command alone has to end the process.
      const auto st = engine.wait_exit(std::chrono::seconds(10));
      ASSERT_TRUE(st.has_value());
      status = *st;
    } else {
      status = engine.stop();
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(status, 0);
    // About 0.5 s; a generous bound for sanitizer builds on a busy machine.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_FALSE(Poco::File(engine.project_dir() + "tmp").exists());
    // Stopping may drop only the temporary folder; the project's data has to survive.
    EXPECT_TRUE(is_dir(engine.project_dir() + "data"));
  }
}

TEST(Stop, RestartKeepsTheProject) {
  EngineProcess engine;
  std::ofstream(engine.project_dir() + "data/marker") << "x";
  engine.restart();
  EXPECT_TRUE(Poco::File(engine.project_dir() + "data/marker").exists());
  // The marker only proves that the folder was kept; this request shows that the restarted engine
  // serves again.
  EXPECT_EQ(monitor_url(engine.port()), "http://localhost:1709/#/");
}

}  // namespace
