#ifndef MONITOR_VIEWS_ENDPOINTROUTES_HPP_
#define MONITOR_VIEWS_ENDPOINTROUTES_HPP_

// The routes of the search page ("/gethyperopttable/", "/cancelhyperopt/",
// "/cleanuphyperopt/", "/deletehyperopt/"), of deployed pipelines ("/predict/",
// "/transform/", open without login) and of the built-in tests ("/runtests/").

#include <string>

#include "monitor/data/Projects.hpp"
#include "monitor/views/Http.hpp"

/// The routes of the search page ("/gethyperopttable/",
/// "/cancelhyperopt/", "/cleanuphyperopt/", "/deletehyperopt/"), of deployed
/// pipelines
/// ("/predict/", "/transform/", open without login) and of the built-in
/// tests ("/runtests/"). No project lock is held while an engine works:
/// loading a pipeline or a search makes the engine post notices that take
/// the project's lock for writing while the engine waits.
namespace monitor::views {

class RouteTable;

/// Declares these routes (`RouteTable::declare`).
void bind_endpoint_routes(const data::Projects& _projects, RouteTable* _routes);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_ENDPOINTROUTES_HPP_
