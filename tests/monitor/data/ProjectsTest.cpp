#include <gtest/gtest.h>

#include <Poco/File.h>

#include <cmath>
#include <limits>

#include "monitor/data/Projects.hpp"
#include "monitor/views/MainHandler.hpp"

namespace {

using monitor::data::ListItem;
using monitor::data::ListItems;
using monitor::data::Projects;

Projects make_projects(const std::string& dir = "/nonexistent/projects/") {
  auto cfg = std::make_shared<monitor::config::Config>();
  cfg->ProjectDirectory = dir;
  cfg->Monitor.HTTPPort = 1709;
  cfg->Monitor.HTTPSPort = 1712;
  cfg->Monitor.TCPPort = 1711;
  return Projects::NewProjects(
      cfg, std::make_shared<monitor::config::Environment>(), nullptr, "1.3.1");
}

TEST(Registry, AddLookUpListAndPorts) {
  const auto projects = make_projects();
  EXPECT_TRUE(projects.List().empty());
  EXPECT_TRUE(projects.PortTaken(1709));
  EXPECT_TRUE(projects.PortTaken(1712));
  EXPECT_TRUE(projects.PortTaken(1711));
  EXPECT_FALSE(projects.PortTaken(1708));
  try {
    projects.GetStandardVars("p");
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "No project called 'p' is currently running.");
  }
  projects.Add("p", nullptr, 1708);
  EXPECT_TRUE(projects.PortTaken(1708));
  EXPECT_TRUE(projects.IsRunning("p"));
  EXPECT_EQ(projects.List(), std::vector<std::string>{"p"});

  // Copies share the state.
  const auto copy = projects;
  const auto vars = copy.GetStandardVars("p");
  EXPECT_EQ(*vars.EnginePort, 1708);
  EXPECT_EQ(*vars.CurrentProjectName, "p");
  (*vars.DataFramesMap)["df"].Name = "df";
  EXPECT_EQ(projects.GetStandardVars("p").DataFramesMap->count("df"), 1u);

  // With the configured ports 1709, 1712 and 1711 and one engine on 1708,
  // the next free port is 1710 (unless something else listens there).
  monitor::views::MainHandler handler;
  handler.projects = projects;
  const int port = handler.findFreePort();
  EXPECT_GE(port, 1710);
  EXPECT_NE(port, 1711);
  EXPECT_NE(port, 1712);

  EXPECT_THROW(projects.Stop("other", true), std::runtime_error);
  projects.Stop("p", false);
  EXPECT_FALSE(projects.IsRunning("p"));
  projects.KillAll();
}

TEST(Registry, StopRemovesTheTmpFolder) {
  char tmpl[] = "/tmp/kelto-monitor-reg-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto projects = make_projects(dir + "/");
  Poco::File(dir + "/p/tmp/x").createDirectories();
  Poco::File(dir + "/p/data").createDirectories();
  projects.Add("p", nullptr, 1999);
  projects.Stop("p", false);
  EXPECT_FALSE(Poco::File(dir + "/p/tmp").exists());
  EXPECT_TRUE(Poco::File(dir + "/p/data").exists());
  Poco::File(dir).remove(true);
}

TEST(Registry, SortListItems) {
  ListItems items;
  items.push_back({"", "b", 1});
  items.push_back({"", "a", 1});
  items.push_back({"", "c", 2});
  items.push_back({"", "n", std::numeric_limits<double>::quiet_NaN()});
  items.push_back({"", "m", std::numeric_limits<double>::quiet_NaN()});
  items.Sort();
  std::vector<std::string> titles;
  for (const auto& i : items) titles.push_back(i.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"c", "a", "b", "m", "n"}));
}

TEST(Registry, JoinPath) {
  using monitor::data::JoinPath;
  EXPECT_EQ(JoinPath({"/a/b/", "p", "tmp"}), "/a/b/p/tmp");
  EXPECT_EQ(JoinPath({"", "p"}), "p");
  EXPECT_EQ(JoinPath({"/", "p"}), "/p");
}

TEST(ProjectNames, BodiesAndNames) {
  using monitor::views::ProjectNameFromBody;
  EXPECT_EQ(ProjectNameFromBody("\"p1\""), "p1");
  EXPECT_EQ(ProjectNameFromBody("\"x\""), "x");
  EXPECT_EQ(ProjectNameFromBody("\"été\""), "été");
  for (const std::string& bad : std::vector<std::string>{
           "", "\"\"", "\"..\"", "\".\"", "\"a/b\"", "\"a\\\\b\"", "\"a\\\"b\"",
           std::string("\"a\0b\"", 5), "\"a\tb\""}) {
    EXPECT_THROW(ProjectNameFromBody(bad), std::runtime_error) << bad;
  }
}

TEST(EngineArguments, NormalisedSettingsWithoutTheToken) {
  auto cfg = std::make_shared<monitor::config::Config>();
  cfg->ProjectDirectory = "/pd/";
  cfg->Monitor.HTTPPort = 1709;
  cfg->Monitor.HTTPSPort = 1710;
  cfg->Monitor.TCPPort = 1711;
  cfg->Monitor.Token = "secret";
  cfg->Monitor.AllowedOrigin = "o";
  monitor::views::MainHandler handler;
  handler.projects = Projects::NewProjects(
      cfg, std::make_shared<monitor::config::Environment>(), nullptr, "1.3.1");
  handler.projects.ActualTCPPort->store(4321);
  const auto args = handler.engineArguments("p", 1708);
  const std::vector<std::string> expected = {"-project-directory=/pd/",
                                             "-allow-remote-ips=false",
                                             "-http-port=1709",
                                             "-https-port=1710",
                                             "-log=false",
                                             "-tcp-port=4321",
                                             "-proxy-url=",
                                             "-no-login=false",
                                             "-allow-push-notifications=false",
                                             "-launch-browser=false",
                                             "-allow-origin=o",
                                             "-project=p",
                                             "-engine-port=1708"};
  EXPECT_EQ(args, expected);
  cfg->InMemoryGiven = true;
  cfg->InMemory = true;
  handler.appPid = 42;
  const auto args2 = handler.engineArguments("p", 1708);
  EXPECT_NE(std::find(args2.begin(), args2.end(), "-in-memory=true"),
            args2.end());
  EXPECT_NE(std::find(args2.begin(), args2.end(), "-app-pid=42"), args2.end());
}

}  // namespace
