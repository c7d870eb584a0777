// Tests of src/monitor/config/Config.hpp: file values and flags that override
// them; what follows the first value is ignored; token rules.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "monitor/config/Flags.hpp"
#include "monitor/config/Version.hpp"

namespace {

using namespace monitor::config;

// Each test gets a new temporary file of its own, and make() rewrites that one file on each call,
// so a test can try several configurations in a row.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelto-monitor-config-XXXXXX";
    // mkstemp creates the file and writes the unique name over the six X in place, so the template
    // must be a writable array and not a pointer to a literal.
    ASSERT_NE(mkstemp(tmpl), -1);
    path_ = tmpl;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  ConfigOutcome make(const std::string& text,
                     const std::vector<std::string>& args) {
    // Opening the stream empties the file, so nothing of an earlier make() remains. The unnamed
    // stream is destroyed at the end of this statement, which flushes and closes the file before
    // make_config reads it.
    std::ofstream(path_) << text;
    return make_config(args, path_);
  }

  std::string path_;
};

// The four ports differ from each other, so a value read into the wrong field shows up. The
// settings nobody wants confused are set against each other too: launchBrowser is true while log
// is false.
const char* kFull = R"({"projectDirectory": "/p/", "inMemory": false,
  "engine": {"port": 1708},
  "monitor": {"allowPushNotifications": true, "allowRemoteIPs": false,
   "allowOrigin": "o.example", "launchBrowser": true, "log": false,
   "httpPort": 1709, "httpsPort": 1710, "proxyUrl": "http://proxy/",
   "noLogin": false, "tcpPort": 1711, "token": "from-file"}})";

TEST_F(ConfigFile, FileValuesAndFlagsThatOverrideThem) {
  auto o = make(kFull, {});
  ASSERT_EQ(o.action_, ConfigOutcome::Action::run);
  const auto& c = o.made_.config_;
  EXPECT_EQ(c.project_directory_, "/p/");
  EXPECT_EQ(c.monitor_.http_port_, 1709);
  EXPECT_EQ(c.monitor_.tcp_port_, 1711);
  EXPECT_TRUE(c.monitor_.launch_browser_);
  EXPECT_EQ(c.monitor_.get_proxy_url(), "http://proxy");
  EXPECT_EQ(c.monitor_.get_allowed_origin(), "o.example");
  EXPECT_EQ(c.monitor_.token_, "");  // the file's token is ignored
  // The file sets inMemory to false, so this field tells that the setting was present, not what
  // its value was.
  EXPECT_TRUE(c.in_memory_given_);
  // -1 stands for no -app-pid flag.
  EXPECT_EQ(o.made_.app_pid_, -1);

  // The flags mix the accepted spellings: one or two dashes, and the value after "=" or as the
  // next argument. Numbers may carry a base prefix, so 0x10 is read as 16.
  o = make(kFull, {"--http-port", "0x10", "-launch-browser=false",
                   "-tcp-port=2000", "-app-pid", "77", "-proxy-url=/"});
  ASSERT_EQ(o.action_, ConfigOutcome::Action::run) << o.stderr_text_;
  EXPECT_EQ(o.made_.config_.monitor_.http_port_, 16);
  EXPECT_EQ(o.made_.config_.monitor_.tcp_port_, 2000);
  EXPECT_FALSE(o.made_.config_.monitor_.launch_browser_);
  EXPECT_EQ(o.made_.config_.monitor_.get_proxy_url(), "");
  EXPECT_EQ(o.made_.app_pid_, 77);

  // Flags after the first argument that is not a flag are not applied.
  o = make(kFull, {"-tcp-port=2000", "project", "-http-port=5"});
  // The flag before "project" counts, the one after it does not, so the HTTP port is still the
  // file's 1709.
  EXPECT_EQ(o.made_.config_.monitor_.tcp_port_, 2000);
  EXPECT_EQ(o.made_.config_.monitor_.http_port_, 1709);
  // A bare "--" ends the flags as well, even when what follows looks like one.
  o = make(kFull, {"--", "-http-port=5"});
  EXPECT_EQ(o.made_.config_.monitor_.http_port_, 1709);
}

TEST_F(ConfigFile, WhatFollowsTheFirstValueIsIgnored) {
  // The first JSON value ends at the second closing brace. The rest is not valid JSON, so a parser
  // that read on to the end of the file would refuse it.
  const auto o = make(R"({"monitor": {"tcpPort": 5}} trailing {"x": })", {});
  ASSERT_EQ(o.action_, ConfigOutcome::Action::run) << o.stdout_text_;
  EXPECT_EQ(o.made_.config_.monitor_.tcp_port_, 5);
}

TEST_F(ConfigFile, TokenRules) {
  const std::string remote = R"({"monitor": {"allowRemoteIPs": true}})";
  auto o = make(remote, {});
  // With remote addresses allowed and no token given, one is generated: 40 lowercase hexadecimal
  // digits.
  ASSERT_EQ(o.made_.config_.monitor_.token_.size(), 40u);
  EXPECT_EQ(
      o.made_.config_.monitor_.token_.find_first_not_of("0123456789abcdef"),
      std::string::npos);
  EXPECT_EQ(o.made_.config_.monitor_.get_allowed_origin(), "*");

  // A boolean flag without a value means true. It suppresses the generated token.
  o = make(remote, {"-no-login"});
  EXPECT_EQ(o.made_.config_.monitor_.token_, "");
  // An explicit token wins over -no-login, so the order of these two rules matters.
  o = make(remote, {"-token=abc", "-no-login=true"});
  EXPECT_EQ(o.made_.config_.monitor_.token_, "abc");
  // Allowing remote addresses makes the origin "*", even against an explicit -allow-origin.
  o = make(remote, {"-allow-origin=x.example"});
  EXPECT_EQ(o.made_.config_.monitor_.get_allowed_origin(), "*");
  // Without remote addresses no token is generated, and ports that nobody sets are 0.
  o = make("{}", {});
  EXPECT_EQ(o.made_.config_.monitor_.token_, "");
  EXPECT_EQ(o.made_.config_.monitor_.http_port_, 0);
  EXPECT_EQ(o.made_.config_.monitor_.tcp_port_, 0);
  EXPECT_FALSE(o.made_.config_.in_memory_given_);
}

// A bad file and a bad flag end differently: the file gives status 0 and a message on standard
// output, the flag gives status 2 and the usage text on standard error.
TEST_F(ConfigFile, BadFilesAndBadFlags) {
  // In turn: text that is no JSON, JSON that is no object, a port given as a string, and a boolean
  // given as a string. The last two show that values are not converted from text.
  for (const std::string text :
       {"not json", "[1,2]", R"({"monitor": {"httpPort": "1709"}})",
        R"({"inMemory": "yes"})"}) {
    const auto o = make(text, {});
    EXPECT_EQ(o.action_, ConfigOutcome::Action::exit) << text;
    EXPECT_EQ(o.exit_status_, 0);
    EXPECT_FALSE(o.stdout_text_.empty());
  }
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Asking for help ends with 0. The others end with 2: an unknown flag, a value of the wrong
  // kind, a missing value, three dashes, and a flag with an empty name.
  const std::vector<Case> cases = {
      {{"-h"}, 0},        {{"-help"}, 0},        {{"--help"}, 0},
      {{"-nope"}, 2},     {{"-http-port=x"}, 2}, {{"-log=maybe"}, 2},
      {{"-tcp-port"}, 2}, {{"---log"}, 2},       {{"-=1"}, 2},
  };
  for (const auto& c : cases) {
    // The file is a valid empty object, so the exit can come only from the arguments.
    const auto o = make("{}", c.args);
    EXPECT_EQ(o.action_, ConfigOutcome::Action::exit) << c.args[0];
    EXPECT_EQ(o.exit_status_, c.status) << c.args[0];
    // This line belongs to the usage text, which is printed for help and for errors alike.
    EXPECT_NE(o.stderr_text_.find("-allow-origin string"), std::string::npos);
  }
}

TEST_F(ConfigFile, PortsOutsideTheirRangeAreRefused) {
  struct Case {
    std::string ports;  // the "monitor" settings
    std::vector<std::string> args;
    std::string error;  // empty: the configuration is accepted
  };
  // The cases sit on both sides of the limits: 0 and 65535 are accepted, -1 and 65536 are refused.
  // The value 9223372036854775807 is the largest a signed 64-bit integer holds, so it passes the
  // number parser and must be caught by the range check.
  const std::vector<Case> cases = {
      {R"("tcpPort": 0, "httpPort": 65535, "httpsPort": 1)", {}, ""},
      {R"("tcpPort": -5)", {}, "Invalid port -5 for the setting 'tcpPort'"},
      {R"("httpPort": 70001)",
       {},
       "Invalid port 70001 for the setting 'httpPort'"},
      {R"("httpsPort": 65536)",
       {},
       "Invalid port 65536 for the setting 'httpsPort'"},
      {"", {"-tcp-port=-1"}, "Invalid port -1 for the flag -tcp-port"},
      {"",
       {"-http-port", "0x10000"},
       "Invalid port 65536 for the flag -http-port"},
      {"",
       {"-https-port=9223372036854775807"},
       "Invalid port 9223372036854775807 for the flag -https-port"},
      // A valid flag replaces a bad setting; a bad flag is named even
      // where the setting was good.
      {R"("tcpPort": 70001)", {"-tcp-port=1711"}, ""},
      {R"("tcpPort": 1711)",
       {"-tcp-port=70001"},
       "Invalid port 70001 for the flag -tcp-port"},
  };
  for (const auto& c : cases) {
    // An empty ports text gives {"monitor": {}}, which leaves the flags as the only source of a
    // port.
    const auto o = make("{\"monitor\": {" + c.ports + "}}", c.args);
    if (c.error.empty()) {
      EXPECT_EQ(o.action_, ConfigOutcome::Action::run) << o.stderr_text_;
      continue;
    }
    EXPECT_EQ(o.action_, ConfigOutcome::Action::exit) << c.error;
    EXPECT_EQ(o.exit_status_, 1) << c.error;
    // With a start position of 0, rfind can match only at the very beginning, so this checks that
    // the message starts with the expected text.
    EXPECT_EQ(o.stderr_text_.rfind(c.error, 0), 0u) << o.stderr_text_;
    EXPECT_NE(o.stderr_text_.find(": a port must lie between 0 and 65535.\n"),
              std::string::npos)
        << o.stderr_text_;
  }
}

/// The README's example of run/config.json: the first JSON block after
/// the line that introduces the file.
std::string readme_config_example() {
  std::ifstream in(std::string(KELTO_SOURCE_DIR) + "/README.md");
  // Stream buffer iterators keep white space and line breaks, and the empty braces are the end of
  // the stream. A file that cannot be opened gives an empty text, and so an empty result below.
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto at = text.find("- `run/config.json`: the settings.");
  if (at == std::string::npos) return "";
  const auto begin = text.find("```json\n", at);
  // The 8 is the length of the opening fence with its line break. If begin is npos the sum wraps
  // around to 7; the next line then discards what was found.
  const auto end = text.find("```\n", begin + 8);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return text.substr(begin + 8, end - begin - 8);
}

// A user who copies the README's example gets a monitor that starts, on the
// ports it names, with every limit at the default the README gives it.
TEST_F(ConfigFile, TheReadmesExampleIsReadWithEveryLimitAtItsDefault) {
  const auto example = readme_config_example();
  // An empty text means that the introducing line or the block after it was not found. Stopping
  // here keeps that apart from an example that is itself refused.
  ASSERT_FALSE(example.empty());
  const auto o = make(example, {});
  ASSERT_EQ(o.action_, ConfigOutcome::Action::run) << o.stderr_text_;
  const auto& c = o.made_.config_;
  EXPECT_EQ(c.engine_port_, 1708);
  EXPECT_EQ(c.monitor_.http_port_, 1709);
  EXPECT_EQ(c.monitor_.https_port_, 1710);
  EXPECT_EQ(c.monitor_.tcp_port_, 1711);
  EXPECT_TRUE(c.in_memory_given_);
  // The expected limits come from a default-constructed record, so this test need not change when
  // a default does, but the example must.
  const MonitorConfig defaults;
  EXPECT_EQ(c.monitor_.max_request_body_, defaults.max_request_body_);
  EXPECT_EQ(c.monitor_.max_endpoint_requests_, defaults.max_endpoint_requests_);
  EXPECT_EQ(c.monitor_.max_form_requests_, defaults.max_form_requests_);
  EXPECT_EQ(c.monitor_.max_http_threads_, defaults.max_http_threads_);
  EXPECT_EQ(c.monitor_.request_idle_timeout_, defaults.request_idle_timeout_);
  EXPECT_EQ(c.monitor_.max_searches_per_project_,
            defaults.max_searches_per_project_);
  EXPECT_EQ(c.monitor_.tcp_first_frame_timeout_,
            defaults.tcp_first_frame_timeout_);
  EXPECT_EQ(c.monitor_.max_bundle_size_, defaults.max_bundle_size_);
  EXPECT_EQ(c.monitor_.max_bundle_entries_, defaults.max_bundle_entries_);
  EXPECT_EQ(c.monitor_.max_sessions_, defaults.max_sessions_);
  EXPECT_EQ(c.monitor_.session_lifetime_, defaults.session_lifetime_);
  EXPECT_EQ(c.monitor_.login_failures_before_lockout_,
            defaults.login_failures_before_lockout_);
  // Every limit of the example is one the monitor reads: a zero for it is
  // refused at start.
  for (const char* key :
       {"maxRequestBody", "maxEndpointRequests", "maxFormRequests",
        "requestIdleTimeout", "maxSearchesPerProject", "tcpFirstFrameTimeout",
        "maxBundleSize", "maxBundleEntries", "maxSessions", "sessionLifetime",
        "loginFailuresBeforeLockout"}) {
    // The key is searched with its quotes, colon and one space, so the example has to keep that
    // spacing.
    const std::string quoted = std::string("\"") + key + "\": ";
    const auto at = example.find(quoted);
    ASSERT_NE(at, std::string::npos) << key;
    auto zeroed = example;
    const auto value = at + quoted.size();
    // The value runs up to the next comma or line break, so "key": 25, becomes "key": 0, and the
    // last entry of an object, which has no comma, works too.
    zeroed.replace(value, zeroed.find_first_of(",\n", value) - value, "0");
    // Each round changes a fresh copy of the example that is known to start, so a refusal is due
    // to this one key.
    EXPECT_NE(make(zeroed, {}).action_, ConfigOutcome::Action::run) << key;
  }
}

TEST(Flags, ValueForms) {
  struct BoolCase {
    std::string text;
    bool ok;
    bool value;
  };
  // Single letters, digits and whole words are accepted in the listed capitalisations; "yes" and
  // the empty text are not.
  for (const auto& c : std::vector<BoolCase>{{"1", true, true},
                                             {"t", true, true},
                                             {"True", true, true},
                                             {"FALSE", true, false},
                                             {"f", true, false},
                                             {"yes", false, false},
                                             {"", false, false}}) {
    bool b = false;
    EXPECT_EQ(parse_bool(c.text, &b), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(b, c.value) << c.text;
    }
  }
  struct IntCase {
    std::string text;
    bool ok;
    std::int64_t value;
  };
  // A prefix chooses the base: 0x1F is 16 + 15 = 31, and both 0o17 and 017 are octal, 8 + 7 = 15.
  // So "08" fails, as 8 is no octal digit. An underscore is accepted after a prefix but not in a
  // plain decimal number, and twenty nines do not fit into 64 bits.
  for (const auto& c :
       std::vector<IntCase>{{"1709", true, 1709},
                            {"-1", true, -1},
                            {"+5", true, 5},
                            {"0x1F", true, 31},
                            {"0o17", true, 15},
                            {"017", true, 15},
                            {"0b101", true, 5},
                            {"0", true, 0},
                            {"1_000", false, 0},
                            {"0x_1F", true, 31},
                            {"12abc", false, 0},
                            {"08", false, 0},
                            {"", false, 0},
                            {"99999999999999999999", false, 0}}) {
    std::int64_t i = 0;
    EXPECT_EQ(parse_int(c.text, &i), c.ok) << c.text;
    // The output is compared only after a success; what a refused text leaves in it is not part of
    // the contract tested here.
    if (c.ok) {
      EXPECT_EQ(i, c.value) << c.text;
    }
  }
}

TEST(Version, TextsAndRandomHex) {
  EXPECT_EQ(version_text(), "kelto-1.3.1-x64-linux");
  EXPECT_EQ(engine_file_name(), "kelto-1.3.1-x64-linux-engine");
  const auto a = make_random_hex();
  const auto b = make_random_hex();
  EXPECT_EQ(a.size(), 40u);
  // Two draws of 40 hexadecimal digits are equal so rarely that equality means the source is not
  // random.
  EXPECT_NE(a, b);
}

}  // namespace
