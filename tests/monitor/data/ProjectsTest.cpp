// Tests of src/monitor/data/Projects.hpp: add look up list and ports; stop
// removes the tmp folder; sort list items.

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

// Builds project registries from in-memory configurations and checks adding, looking up and
// stopping projects, then the helpers and handler functions that work with them. make_projects
// supplies the registry for the first two tests, with three configured ports and a null third
// argument. Its default directory does not exist, so a test that cares about files passes a real
// one, ending in a slash. The handler tests assign a registry to projects_ first, because the port
// search and the engine arguments depend on it.
Projects make_projects(const std::string& dir = "/nonexistent/projects/") {
  auto cfg = std::make_shared<monitor::config::Config>();
  cfg->project_directory_ = dir;
  cfg->monitor_.http_port_ = 1709;
  cfg->monitor_.https_port_ = 1712;
  cfg->monitor_.tcp_port_ = 1711;
  return Projects::new_projects(
      cfg, std::make_shared<monitor::config::Environment>(), nullptr, "1.3.1");
}

TEST(Registry, AddLookUpListAndPorts) {
  const auto projects = make_projects();
  EXPECT_TRUE(projects.list().empty());
  // The three configured ports count as taken before any project is added, while 1708 becomes
  // taken only through the add below.
  EXPECT_TRUE(projects.port_taken(1709));
  EXPECT_TRUE(projects.port_taken(1712));
  EXPECT_TRUE(projects.port_taken(1711));
  EXPECT_FALSE(projects.port_taken(1708));
  // The message is compared word for word, which EXPECT_THROW cannot do; FAIL() ends the test if
  // nothing is thrown.
  try {
    projects.get_standard_vars("p");
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "No project called 'p' is currently running.");
  }
  projects.add("p", nullptr, 1708);
  EXPECT_TRUE(projects.port_taken(1708));
  EXPECT_TRUE(projects.is_running("p"));
  EXPECT_EQ(projects.list(), std::vector<std::string>{"p"});

  // Copies share the state.
  const auto copy = projects;
  // These variables come from the copy. The entry written through their map must show up through
  // the original registry, so both have to point to the same map.
  const auto vars = copy.get_standard_vars("p");
  EXPECT_EQ(*vars.engine_port_, 1708);
  EXPECT_EQ(*vars.current_project_name_, "p");
  (*vars.data_frames_map_)["df"].name_ = "df";
  EXPECT_EQ(projects.get_standard_vars("p").data_frames_map_->count("df"), 1u);

  // With the configured ports 1709, 1712 and 1711 and one engine on 1708,
  // the next free port is 1710 (unless something else listens there).
  monitor::views::MainHandler handler;
  handler.projects_ = projects;
  const int port = handler.find_free_port();
  // Another process may hold 1710, so the test sets a lower bound instead of an exact port. Even
  // then the search must step over 1711 and 1712.
  EXPECT_GE(port, 1710);
  EXPECT_NE(port, 1711);
  EXPECT_NE(port, 1712);

  // Stopping an unknown name is an error and must leave p registered, since p is stopped right
  // after it.
  EXPECT_THROW(projects.stop("other", true), std::runtime_error);
  projects.stop("p", false);
  EXPECT_FALSE(projects.is_running("p"));
  // By now the registry is empty, so kill_all has to cope with nothing left to end.
  projects.kill_all();
}

TEST(Registry, StopRemovesTheTmpFolder) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
  // and not a pointer to a literal.
  char tmpl[] = "/tmp/kelto-monitor-reg-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto projects = make_projects(dir + "/");
  // The nested folder x makes tmp non-empty, so removing it takes a recursive delete. The sibling
  // data folder must survive the stop.
  Poco::File(dir + "/p/tmp/x").createDirectories();
  Poco::File(dir + "/p/data").createDirectories();
  projects.add("p", nullptr, 1999);
  projects.stop("p", false);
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
  // Expected order: higher values first, equal values by title, NaN last and again by title. So c
  // (2) leads, a and b (both 1) follow, and m and n close the list.
  items.sort();
  std::vector<std::string> titles;
  for (const auto& i : items) titles.push_back(i.title_);
  EXPECT_EQ(titles, (std::vector<std::string>{"c", "a", "b", "m", "n"}));
}

TEST(Registry, JoinPath) {
  using monitor::data::join_path;
  // A separator already present is not doubled, and an empty first part adds none, so a relative
  // path stays relative.
  EXPECT_EQ(join_path({"/a/b/", "p", "tmp"}), "/a/b/p/tmp");
  EXPECT_EQ(join_path({"", "p"}), "p");
  EXPECT_EQ(join_path({"/", "p"}), "/p");
}

TEST(ProjectNames, BodiesAndNames) {
  using monitor::views::project_name_from_body;
  EXPECT_EQ(project_name_from_body("\"p1\""), "p1");
  EXPECT_EQ(project_name_from_body("\"x\""), "x");
  EXPECT_EQ(project_name_from_body("\"été\""), "été");
  // Refused are missing or empty names, the two dot folders, and names with a slash, backslash,
  // quote, NUL or tab. The NUL case passes its length, 5, because a plain literal would end at the
  // NUL.
  for (const std::string& bad : std::vector<std::string>{
           "", "\"\"", "\"..\"", "\".\"", "\"a/b\"", "\"a\\\\b\"", "\"a\\\"b\"",
           std::string("\"a\0b\"", 5), "\"a\tb\""}) {
    EXPECT_THROW(project_name_from_body(bad), std::runtime_error) << bad;
  }
}

TEST(EngineArguments, NormalisedSettingsWithoutTheToken) {
  auto cfg = std::make_shared<monitor::config::Config>();
  cfg->project_directory_ = "/pd/";
  cfg->monitor_.http_port_ = 1709;
  cfg->monitor_.https_port_ = 1710;
  cfg->monitor_.tcp_port_ = 1711;
  cfg->monitor_.token_ = "secret";
  cfg->monitor_.allowed_origin_ = "o";
  monitor::views::MainHandler handler;
  handler.projects_ = Projects::new_projects(
      cfg, std::make_shared<monitor::config::Environment>(), nullptr, "1.3.1");
  // The running TCP port differs from the configured 1711 on purpose: the engine must be told
  // 4321.
  handler.projects_.actual_tcp_port_->store(4321);
  const auto args = handler.engine_arguments("p", 1708);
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
  // Comparing the whole list fixes the order too, and shows that neither the token nor the
  // optional in-memory and app-pid arguments slip in.
  EXPECT_EQ(args, expected);
  // The configuration is changed after the registry was built, and the next call must see it, so
  // the handler has to read the shared object and not an earlier copy.
  cfg->in_memory_given_ = true;
  cfg->in_memory_ = true;
  handler.app_pid_ = 42;
  const auto args2 = handler.engine_arguments("p", 1708);
  EXPECT_NE(std::find(args2.begin(), args2.end(), "-in-memory=true"),
            args2.end());
  EXPECT_NE(std::find(args2.begin(), args2.end(), "-app-pid=42"), args2.end());
}

}  // namespace
