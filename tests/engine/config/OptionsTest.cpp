// Tests of src/engine/config/Options.hpp: defaults; flags; flag forms.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/config/Options.hpp"

namespace {

using engine::config::Options;

// Builds the argument list as main would receive it: slot 0 is the program name and argc counts
// it, so two flags give an argc of 3. The pointers come from the strings in _args and stay valid
// only while that vector lives and is unchanged, which covers the parse_flags call. No null
// pointer closes the list, so the count is the only bound.
Options with_flags(const std::vector<std::string>& _args) {
  std::vector<const char*> argv = {"kelto-engine"};
  for (const auto& a : _args) {
    argv.push_back(a.c_str());
  }
  Options options;
  options.parse_flags(static_cast<int>(argv.size()), argv.data());
  return options;
}

// Later tests lean on these values: 1708 and "../projects/" are what they expect to find when a
// flag or file has been refused.
TEST(Options, Defaults) {
  const Options o;
  EXPECT_EQ(o.all_projects_directory_, "../projects/");
  EXPECT_TRUE(o.in_memory_);
  EXPECT_EQ(o.port_, 1708u);
  EXPECT_EQ(o.project_, "");
  EXPECT_EQ(o.monitor_options_.http_port_, 1709u);
  EXPECT_EQ(o.monitor_options_.https_port_, 1710u);
  EXPECT_EQ(o.monitor_options_.proxy_url_, "");
  EXPECT_EQ(o.monitor_options_.tcp_port_, 1711u);
  EXPECT_EQ(o.make_pool(), nullptr);
}

TEST(Options, Flags) {
  // "1800abc" gives 1800 because the leading digits count and the rest is dropped. The project
  // flag comes twice, and the later value replaces the empty one.
  const auto o = with_flags(
      {"-engine-port=1800abc", "-in-memory=false", "-project=", "-project=p",
       "-http-port=1", "-https-port=2", "-tcp-port=3",
       "-project-directory=/data/projects", "-proxy-url=http://proxy"});
  EXPECT_EQ(o.port_, 1800u);
  EXPECT_FALSE(o.in_memory_);
  EXPECT_EQ(o.project_, "p");
  EXPECT_EQ(o.monitor_options_.http_port_, 1u);
  EXPECT_EQ(o.monitor_options_.https_port_, 2u);
  EXPECT_EQ(o.monitor_options_.tcp_port_, 3u);
  EXPECT_EQ(o.all_projects_directory_, "/data/projects");
  EXPECT_EQ(o.monitor_options_.proxy_url_, "http://proxy");
  // The root is joined to the project name exactly as typed: "/data/projects" + "p" + "/".
  // parse_flags adds no slash after the root; make_options does.
  EXPECT_EQ(o.project_directory(), "/data/projectsp/");
  EXPECT_EQ(o.temp_dir(), "/data/projectsp/tmp/");
}

// A refusal comes from a second dash, a missing equals sign, no digits, or twenty nines, which
// exceed the largest 64-bit number. A blank before the digits is skipped, so " 42" is read as 42.
TEST(Options, FlagForms) {
  struct Case {
    std::string arg;
    unsigned long port;
  };
  // Values that the port flag refuses leave the port unchanged.
  for (const auto& c :
       std::vector<Case>{{"-engine-port=abc", 1708},
                         {"-engine-port=", 1708},
                         {"--engine-port=5", 1708},
                         {"-engine-port 5", 1708},
                         {"-engine-port= 42", 42},
                         {"-engine-port=99999999999999999999", 1708}}) {
    EXPECT_EQ(with_flags({c.arg}).port_, c.port) << c.arg;
  }
  EXPECT_EQ(with_flags({"-engine-port=1800", "-engine-port=1900"}).port_,
            1900u);
  // The setting is true by default, so these two lines show only that neither word switches it
  // off.
  EXPECT_TRUE(with_flags({"-in-memory=yes"}).in_memory_);
  EXPECT_TRUE(with_flags({"-in-memory=TRUE"}).in_memory_);
}

// Each parse function returns whether it took the argument. A refused number leaves the target
// alone, so num is still 7 after "abc".
TEST(Options, ParseFunctionsReportAcceptance) {
  const Options o;
  unsigned long num = 7;
  EXPECT_FALSE(o.parse_size_t("-x=abc", "x", &num));
  EXPECT_EQ(num, 7u);
  EXPECT_TRUE(o.parse_size_t("-x=12", "x", &num));
  EXPECT_EQ(num, 12u);
  std::string str = "old";
  // Empty text is a valid string and overwrites "old", whereas an empty number is refused.
  EXPECT_TRUE(o.parse_string("-x=", "x", &str));
  EXPECT_EQ(str, "");
  // The name must be followed directly by the equals sign; sharing the start "-x" is not enough.
  EXPECT_FALSE(o.parse_string("-xy=1", "x", &str));
  bool flag = true;
  EXPECT_TRUE(o.parse_boolean("-x=false", "x", &flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(o.parse_boolean("-x=0", "x", &flag));
}

// The slash is added only when it is missing, and an empty root turns into the current directory,
// "./".
TEST(Options, MakeOptionsAppendsASlash) {
  for (const auto& [arg, root] :
       std::vector<std::pair<std::string, std::string>>{
           {"-project-directory=/data/projects", "/data/projects/"},
           {"-project-directory=/data/projects/", "/data/projects/"},
           {"-project-directory=", "./"}}) {
    const char* argv[] = {"kelto-engine", arg.c_str()};
    EXPECT_EQ(Options::make_options(2, argv).all_projects_directory_, root);
  }
}

// Without a proxy the address uses the HTTP port; with one, the port plays no part. A proxy
// address that already ends in a slash does not get a second one.
TEST(Options, MonitorUrl) {
  engine::config::MonitorOptions m;
  EXPECT_EQ(m.url(), "http://localhost:1709/#/");
  m.proxy_url_ = "https://a.b/c";
  EXPECT_EQ(m.url(), "https://a.b/c/#/");
  m.proxy_url_ = "https://a.b/c/";
  EXPECT_EQ(m.url(), "https://a.b/c/#/");
}

// The process id in the file name keeps test programs running at the same time apart. Tests within
// one process share the name, so each must remove its file.
class OptionsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fname_ = "/tmp/kelto-options-" + std::to_string(getpid()) + ".json";
  }
  void TearDown() override { std::remove(fname_.c_str()); }

  Options parse(const std::string& _text) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before it is
    // parsed. Opening it also empties the file, which lets a loop call parse again and again.
    std::ofstream(fname_) << _text;
    return Options::parse_from_file(fname_);
  }

  std::string fname_;
};

// An unknown key such as "noLogin" is passed over without a warning.
TEST_F(OptionsFile, CompleteFile) {
  testing::internal::CaptureStdout();
  const auto o = parse(
      "{\n\"projectDirectory\": \"/p/\",\n\"inMemory\": false,\n"
      "\"engine\": {\"port\": 2000},\n"
      "\"monitor\": {\"httpPort\": 1, \"httpsPort\": 2, \"proxyUrl\": \"u\","
      " \"tcpPort\": 3, \"noLogin\": true}\n}\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(o.all_projects_directory_, "/p/");
  EXPECT_TRUE(o.in_memory_);  // "inMemory" is the monitor's setting
  EXPECT_EQ(o.port_, 2000u);
  EXPECT_EQ(o.monitor_options_.http_port_, 1u);
  EXPECT_EQ(o.monitor_options_.https_port_, 2u);
  EXPECT_EQ(o.monitor_options_.proxy_url_, "u");
  EXPECT_EQ(o.monitor_options_.tcp_port_, 3u);
}

// One problem discards good values too: the first case holds a valid root and port 2000, yet both
// stay at their defaults because "monitor" is absent.
TEST_F(OptionsFile, ProblemsGiveWarningsAndDefaults) {
  struct Case {
    std::string text;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"{\"projectDirectory\": \"/p/\", \"engine\": {\"port\": 2000}}",
       "Object named 'monitor' not found!"},
      {"{\"projectDirectory\": \"/p/\", \"monitor\": {}}",
       "Object named 'engine' not found!"},
      {"{\"engine\": {\"port\": 2000}}",
       "Value named 'projectDirectory' not found!"},
      {"{\"projectDirectory\": \"/p/\", \"engine\": {\"port\": 2000},"
       " \"monitor\": {\"httpPort\": 1, \"httpsPort\": 2, \"proxyUrl\": \"\"}}",
       "Value named 'tcpPort' not found!"},
      {"{\"projectDirectory\": \"/p/\", \"engine\": {\"port\": \"x\"},"
       " \"monitor\": {}}",
       ""},
      {"{ broken", ""},
      {"[1]", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // GoogleTest allows one capture at a time, so each round must fetch its output before the next
    // begins.
    testing::internal::CaptureStdout();
    const auto o = parse(c.text);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.empty()) << c.text;
    // An empty warning means that something must be printed but its wording is left open.
    if (!c.warning.empty()) {
      EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    }
    EXPECT_EQ(o.all_projects_directory_, "../projects/") << c.text;
    EXPECT_EQ(o.port_, 1708u) << c.text;
  }
}

TEST_F(OptionsFile, MissingFile) {
  testing::internal::CaptureStdout();
  const auto o = Options::parse_from_file("/nonexistent/config.json");
  const auto out = testing::internal::GetCapturedStdout();
  // The message names only the last part of the path.
  EXPECT_NE(out.find("File 'config.json' not found!"), std::string::npos);
  EXPECT_EQ(o.port_, 1708u);
}

// The time varies, so only its shape is checked: 24 characters and a line break. The size check is
// an ASSERT because the index and substr after it need a text that long.
TEST(Options, PrintWarningShape) {
  testing::internal::CaptureStdout();
  Options::print_warning("Hello");
  const auto out = testing::internal::GetCapturedStdout();
  // "Thu Dec 16 17:20:00 2021\nHello\n\n"
  ASSERT_EQ(out.size(), 25u + 7u);
  EXPECT_EQ(out[24], '\n');
  EXPECT_EQ(out.substr(25), "Hello\n\n");
}

}  // namespace
