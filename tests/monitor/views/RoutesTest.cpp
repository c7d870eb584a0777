// The route table, the multiplexer's path rules, the admission rules and
// the request helpers.

#include "monitor/views/Routes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/views/Http.hpp"

namespace {

namespace views = monitor::views;

TEST(Routes, TheTableHolds95RoutesOfWhich8AreOpen) {
  const auto& list = views::route_list();
  EXPECT_EQ(list.size(), 95u);
  std::set<std::string> open;
  std::set<std::string> post_only;
  std::set<std::string> paths;
  for (const auto& r : list) {
    // insert reports false for a path already in the set, so this catches duplicates.
    EXPECT_TRUE(paths.insert(r.path_).second) << r.path_;
    EXPECT_EQ(r.path_.front(), '/');
    EXPECT_EQ(r.path_.back(), '/');
    if (r.open_) open.insert(r.path_);
    if (r.post_only_) post_only.insert(r.path_);
  }
  // The whole set is compared, so opening another route fails here until it is added to this list.
  EXPECT_EQ(open, (std::set<std::string>{"/", "/csrferror/",
                                         "/forbiddenremoteaccess/", "/isalive/",
                                         "/isauthenticated/", "/verifytoken/",
                                         "/predict/", "/transform/"}));
  // Only these routes are pinned as POST only. A further one elsewhere in the table doesn't fail
  // this test.
  for (const std::string route :
       {"/shutdown/", "/logout/", "/tosql/", "/refreshdb/", "/runtests/",
        "/adduser/", "/deleteuser/", "/setproject/", "/createnewproject/",
        "/deletedataframe/", "/deletepipeline/", "/deletehyperopt/",
        "/launchhyperopt/", "/cancelhyperopt/", "/uploaddataframe/",
        "/saveproject/", "/loadproject/"}) {
    EXPECT_EQ(post_only.count(route), 1u) << route;
  }
  for (const std::string route : {"/getlog/", "/verifytoken/", "/ws/", "/"}) {
    EXPECT_EQ(post_only.count(route), 0u) << route;
  }
}

TEST(Routes, TheRouteOfThePathsFirstElementTakesIt) {
  views::RouteTable table;
  // add takes a record without a handler, which declare refuses. That is enough here, as matching
  // looks at paths and nothing is called.
  table.add({"/", true, false, views::OriginRule::page, nullptr});
  table.add({"/getlog/", false, false, views::OriginRule::page, nullptr});
  // A repeated path is refused even though its flags differ from the first one.
  EXPECT_THROW(
      table.add({"/getlog/", true, false, views::OriginRule::page, nullptr}),
      std::logic_error);
  // "/getlog" lacks the closing slash and "/GETLOG/p" differs in case, so both fall back to "/".
  // "/other/getlog/" does too, since a route counts only at the start of the path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/getlog/", "/getlog/"},     {"/getlog/p", "/getlog/"},
      {"/getlog/p/q/", "/getlog/"}, {"/getlog", "/"},
      {"/GETLOG/p", "/"},           {"/", "/"},
      {"/index.html", "/"},         {"/other/getlog/", "/"},
  };
  for (const auto& [path, route] : cases) {
    const auto* r = table.match(path);
    // Ends the test before a null result is read through on the next line.
    ASSERT_NE(r, nullptr) << path;
    EXPECT_EQ(r->path_, route) << path;
  }
}

TEST(Paths, JoiningAndCleaning) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> joins = {
      {{"", "/getlog/"}, "/getlog"},
      {{"http://proxy/", "/getlog/"}, "http:/proxy/getlog"},
      {{"/a/./b/../c/"}, "/a/c"},
      {{"/"}, "/"},
      {{"../dist", "x/y"}, "../dist/x/y"},
      {{"", ""}, ""},
  };
  for (const auto& [elements, expected] : joins) {
    EXPECT_EQ(views::join_path_elements(elements), expected);
  }
  EXPECT_EQ(views::clean_path("//a//b/"), "/a/b");
  // Nothing lies above the root, so a ".." there is dropped.
  EXPECT_EQ(views::clean_path("/../a"), "/a");
  // Cleaning removes closing slashes, but the root itself keeps its one.
  EXPECT_EQ(views::clean_path("/a/.."), "/");
}

TEST(Bodies, MembersAreTakenFromAJsonObject) {
  EXPECT_EQ(views::extract_string_from_body("{\"name\":\"p\"}", "name"), "p");
  // The value comes back untyped and the caller converts it. The string variant above is stricter:
  // as the failures show, it refuses the number 3 instead of turning it into text.
  EXPECT_EQ(views::extract_from_body("{\"n\":3}", "n").convert<int>(), 3);
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"{\"other\":1}", "'json' has no variable named 'name'"},
      {"{\"name\":3}", "Could not convert 'name' to string"},
  };
  for (const auto& [body, message] : failures) {
    try {
      views::extract_string_from_body(body, "name");
      ADD_FAILURE() << body;
    } catch (const std::exception& ex) {
      EXPECT_EQ(std::string(ex.what()), message);
    }
  }
  // A JSON array is no object: the decoder's error.
  EXPECT_THROW(views::extract_from_body("[1,2]", "name"), std::exception);
  // An empty body is an error too, not an object without members.
  EXPECT_THROW(views::extract_from_body("", "name"), std::exception);
}

TEST(Access, HostsAndOrigins) {
  monitor::config::MonitorConfig config;
  // Capitals, a port and a path are given on purpose: only the host name of this URL matters for
  // host_allowed, as "proxy.example:9" shows below.
  config.proxy_url_ = "https://Proxy.Example:8443/monitor/";
  config.allowed_origin_ = "app.example:3000";
  const auto rules = views::AccessRules::from_config(config);
  for (const std::string host :
       {"localhost", "LOCALHOST:1709", "127.0.0.1:80", "[::1]:1709",
        "proxy.example", "proxy.example:9"}) {
    EXPECT_TRUE(rules.host_allowed(host)) << host;
  }
  // The whole name has to match, so "localhost.evil.example" gains nothing from how it begins. A
  // missing host is refused as well.
  for (const std::string host :
       {"evil.example", "localhost.evil.example", "127.0.0.2", "", "[::2]"}) {
    EXPECT_FALSE(rules.host_allowed(host)) << host;
  }
  struct Case {
    std::string origin;
    std::string fetch_site;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"", "same-origin", true},
      {"", "cross-site", false},
      {"http://localhost:1709", "", true},
      {"http://LocalHost:1709", "", true},
      {"http://localhost:1710", "", false},
      {"http://app.example:3000", "", true},
      {"http://APP.example:3000", "", true},
      {"http://app.example", "", false},
      {"null", "", false},
      {"http://evil.example", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules.origin_allowed(c.origin, "localhost:1709", c.fetch_site),
              c.allowed)
        << c.origin << " " << c.fetch_site;
  }
  config.allow_remote_ips_ = true;
  // Built anew from the changed configuration. The flag lifts both checks, so a foreign host and a
  // foreign origin pass.
  const auto remote = views::AccessRules::from_config(config);
  EXPECT_TRUE(remote.host_allowed("evil.example"));
  EXPECT_TRUE(remote.origin_allowed("http://evil.example", "x", ""));
}

TEST(Access, AsciiFoldingComparesLetterCaseOnly) {
  EXPECT_TRUE(views::equal_ascii_fold("LocalHost:1", "localhost:1"));
  EXPECT_FALSE(views::equal_ascii_fold("localhost", "localhost:1"));
  // The second bytes, 84 and A4, lie 32 apart just as ASCII capitals and small letters do, yet
  // they aren't letters of ASCII and must not be folded.
  EXPECT_FALSE(views::equal_ascii_fold("\xc3\x84", "\xc3\xa4"));  // Ä, ä
  // Scheme, user, path and query are cut away and the port is kept, since origins are compared
  // with it.
  EXPECT_EQ(views::origin_host("http://user@h.example:8/x?y"), "h.example:8");
  // "null" has no scheme followed by a host, so the result is empty.
  EXPECT_EQ(views::origin_host("null"), "");
}

}  // namespace
