#ifndef MONITOR_VIEWS_PIPELINEROUTES_HPP_
#define MONITOR_VIEWS_PIPELINEROUTES_HPP_

#include <map>
#include <string>

#include "monitor/data/Projects.hpp"
#include "monitor/views/Http.hpp"

namespace monitor::views {

/// Adds the handlers of the pipeline and feature routes to `_bound`.
void bind_pipeline_routes(const data::Projects& _projects,
                          std::map<std::string, Handler>* _bound);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_PIPELINEROUTES_HPP_
