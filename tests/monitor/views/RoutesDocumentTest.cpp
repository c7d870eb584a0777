// The route declarations: docs/routes.md is the list they make, every route
// has its handler, and a declaration that lacks one or repeats a path fails
// as the table is made.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "monitor/views/Routes.hpp"

namespace {

namespace views = monitor::views;

// Builds the text of the document from the route list in its order. A heading is written whenever
// the group differs from that of the route before, so the routes of a group must stand together or
// its heading appears twice.
std::string render_routes_document() {
  std::ostringstream out;
  out << "# Monitor HTTP routes\n\n"
      << "Written from the monitor's route declarations (`RouteTable::declare` "
         "in `make_routes` of `src/monitor/views/Routes.cpp` and the "
         "`bind_*_routes` it calls), in their order; the monitor's test "
         "`RoutesDocument.IsTheRouteTable` checks that it is current. Do not "
         "edit by hand.\n\n"
      << "Each route takes its path and every path below it (a route \"/x/\" "
         "answers \"/x/<project>/<name>/...\"); \"/\" serves the built pages. "
         "Routes not marked open need a signed-in session; routes that change "
         "state take POST only (other methods are answered 405) and only from "
         "the monitor's own pages.\n";
  std::string group;
  // Forces a heading and table head for the first route even if its group is empty and so equal to
  // the initial value of group.
  bool first = true;
  for (const auto& r : views::route_list()) {
    if (first || r.group_ != group) {
      group = r.group_;
      auto heading = group;
      // Taking 32 away turns an ASCII small letter into its capital, as 'd' (100) into 'D' (68).
      // Group names therefore have to begin with a small letter.
      if (!heading.empty()) heading[0] = static_cast<char>(heading[0] - 32);
      out << "\n## " << heading << "\n\n"
          << "| route | open | methods |\n|---|---|---|\n";
      first = false;
    }
    out << "| `" << r.path_ << "` | " << (r.open_ ? "yes" : "no") << " | "
        << (r.post_only_ ? "POST only" : "any") << " |\n";
  }
  return out.str();
}

TEST(RoutesDocument, IsTheRouteTable) {
  const auto expected = render_routes_document();
  // The source directory comes in as a macro, so the document is found whatever directory the test
  // runs in.
  const auto path = std::filesystem::path(KELTO_SOURCE_DIR) / "docs/routes.md";
  std::ifstream in(path);
  std::stringstream current;
  // If the document can't be opened, current stays empty and the comparison below fails as it does
  // for an outdated one.
  current << in.rdbuf();
  if (current.str() != expected) {
    const auto written = std::filesystem::absolute("routes.md");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // failure names it.
    std::ofstream(written) << expected;
    ADD_FAILURE() << "docs/routes.md is not the list of the declared routes; "
                     "the current list is in "
                  << written.string() << ": copy it over " << path.string();
  }
}

TEST(RoutesDocument, EveryRouteHasItsHandlerAndItsRules) {
  views::RouteRecords records;
  // The web socket's handler is passed in from outside, and make_routes throws without one, so a
  // placeholder takes its place.
  records.web_socket_ = views::not_available_route("/ws/");
  const auto table = views::make_routes(records);
  // Equal sizes, together with the lookup of each listed path below, tie the table to the list.
  ASSERT_EQ(table->size(), views::route_list().size());
  for (const auto& info : views::route_list()) {
    const auto* route = table->find(info.path_);
    ASSERT_NE(route, nullptr) << info.path_;
    EXPECT_TRUE(static_cast<bool>(route->handler_)) << info.path_;
    EXPECT_FALSE(info.group_.empty()) << info.path_;
    // The order of the cases matters. A POST only route gets own_site whatever its path, the three
    // named paths follow, and what remains, such as /getlog/, falls to page.
    const auto expected_origin =
        info.post_only_             ? views::OriginRule::own_site
        : info.path_ == "/isalive/" ? views::OriginRule::any
        : info.path_ == "/predict/" || info.path_ == "/transform/"
            ? views::OriginRule::endpoint
            : views::OriginRule::page;
    EXPECT_EQ(route->origin_, expected_origin) << info.path_;
    EXPECT_EQ(route->bundle_body_, info.path_ == "/loadproject/") << info.path_;
  }
}

TEST(RoutesDocument, AMistakenDeclarationFailsNamingItsPath) {
  // Expects a std::logic_error with exactly this message. An exception of another type isn't
  // caught here and fails the test by itself.
  const auto fails_with = [](const std::function<void()>& _declare,
                             const std::string& _message) {
    try {
      _declare();
      ADD_FAILURE() << _message;
    } catch (const std::logic_error& ex) {
      EXPECT_EQ(std::string(ex.what()), _message);
    }
  };
  // Does nothing, as only the presence of a handler is checked when a route is declared.
  const views::Handler handler = [](views::AuthenticatedRequest&,
                                    Poco::Net::HTTPServerResponse&) {};
  views::RouteTable table;
  // A valid declaration, there for the repeated path below to collide with.
  table.declare("/getlog/", views::Access::guarded, views::Methods::any,
                handler);
  fails_with(
      [&] {
        table.declare("/getusers/", views::Access::guarded, views::Methods::any,
                      nullptr);
      },
      "The route /getusers/ is declared without a handler.");
  fails_with(
      [&] {
        // Access differs from the first declaration, which shows that the path alone makes it a
        // repeat.
        table.declare("/getlog/", views::Access::open, views::Methods::any,
                      handler);
      },
      "The route /getlog/ is listed twice.");
  fails_with(
      [&] {
        // The handler and the path are in order here; it is the pairing of post_only with
        // OriginRule::any that is refused.
        table.declare("/adduser/", views::Access::guarded,
                      views::Methods::post_only, handler,
                      views::OriginRule::any);
      },
      "The route /adduser/ takes POST only and so is reachable from the "
      "monitor's own pages only.");
  // The web socket is handed in; a monitor made without it fails.
  fails_with([] { views::make_routes(views::RouteRecords{}); },
             "The route /ws/ is declared without a handler.");
  // The three refused declarations left nothing behind: the table still holds just the first
  // /getlog/.
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
