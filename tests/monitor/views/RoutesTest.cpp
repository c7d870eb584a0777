// The HTTP route table: which route takes a request, and that a route is
// listed once.

#include "monitor/views/Routes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using monitor::views::Route;
using monitor::views::RouteTable;

TEST(Routes, TheFirstRouteThatTakesTheRequestAnswers) {
  RouteTable table;
  table.add({"GET", "/projects", false, nullptr});
  table.add({"POST", "/projects", false, nullptr});
  table.add({"", "/predict/", true, nullptr});
  table.add({"GET", "/", true, nullptr});

  struct Case {
    std::string method;
    std::string uri;
    std::string route;  // method, path, "*" for a prefix; "": none
  };
  const std::vector<Case> cases = {
      {"GET", "/projects", "GET /projects"},
      {"POST", "/projects", "POST /projects"},
      {"GET", "/projects?sort=name#top", "GET /projects"},
      {"DELETE", "/projects", ""},
      {"PUT", "/predict/p/pipe", " /predict/*"},
      {"GET", "/predict", "GET /*"},  // the prefix needs its slash
      {"GET", "/projects/p", "GET /*"},
      {"GET", "", ""},
  };
  for (const auto& c : cases) {
    const Route* found = table.find(c.method, c.uri);
    const std::string route = found == nullptr
                                  ? ""
                                  : found->method_ + " " + found->path_ +
                                        (found->is_prefix_ ? "*" : "");
    EXPECT_EQ(route, c.route) << c.method << " " << c.uri;
  }
}

TEST(Routes, ARouteIsListedOnce) {
  RouteTable table;
  table.add({"GET", "/a", false, nullptr});
  table.add({"GET", "/a", true, nullptr});
  table.add({"POST", "/a", false, nullptr});
  EXPECT_THROW(table.add({"GET", "/a", false, nullptr}), std::logic_error);
  EXPECT_EQ(table.size(), 3u);
}

}  // namespace
