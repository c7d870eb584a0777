#ifndef MONITOR_VIEWS_PIPELINEROUTES_HPP_
#define MONITOR_VIEWS_PIPELINEROUTES_HPP_

// Declares the routes of the pipeline lists, the pipeline pages and the feature
// pages (`RouteTable::declare`).

#include <string>

#include "monitor/data/Projects.hpp"
#include "monitor/views/Http.hpp"

namespace monitor::views {

class RouteTable;

/// Declares the routes of the pipeline lists, the pipeline pages and the
/// feature pages (`RouteTable::declare`).
void bind_pipeline_routes(const data::Projects& _projects, RouteTable* _routes);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_PIPELINEROUTES_HPP_
