#ifndef MONITOR_VIEWS_PAGEROUTES_HPP_
#define MONITOR_VIEWS_PAGEROUTES_HPP_

// The routes of the data pages: data frames, columns, databases, pipelines and
// features.

#include <optional>
#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/views/Http.hpp"

/// The routes of the data pages: data frames, columns, databases,
/// pipelines and features. Each route reads its path elements, copies
/// what it needs of the project's posted records under the project's read
/// lock and writes the page record; requests to an engine go to the engine
/// of the project named in the path, and no lock is held while an engine
/// works (an engine posts its notices to the monitor under its own lock
/// and waits for the answer).
namespace monitor::views {

class RouteTable;

/// Declares the routes of the data-frame, database and column pages
/// (`RouteTable::declare`).
void bind_page_routes(const data::Projects& _projects, RouteTable* _routes);

/// Reads "draw", "length" and "start" from a URL query text such as
/// "draw=1&length=10&start=0"; nothing when the text is no query or one of
/// them is missing or no integer.
struct PageQuery {
  std::int64_t draw_ = 0;
  std::int64_t length_ = 0;
  std::int64_t start_ = 0;
};
std::optional<PageQuery> parse_page_query(const std::string& _query);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_PAGEROUTES_HPP_
