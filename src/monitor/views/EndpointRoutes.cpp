// The routes of the search page ("/gethyperopttable/", "/cancelhyperopt/",
// "/cleanuphyperopt/", "/deletehyperopt/"), of deployed pipelines ("/predict/",
// "/transform/", open without login) and of the built-in tests ("/runtests/").

#include "monitor/views/EndpointRoutes.hpp"
#include "monitor/views/Routes.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/engine/Tests.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/data/httpendpoint/HttpEndpoint.hpp"
#include "monitor/data/HyperoptView.hpp"
#include "monitor/views/FormRoutes.hpp"
#include "monitor/views/Handlers.hpp"
#include "monitor/views/MainHandler.hpp"
#include "monitor/views/Places.hpp"

namespace monitor::views {

namespace {

using data::helpers::send_text;
using Poco::Net::HTTPResponse;
using Response = Poco::Net::HTTPServerResponse;
namespace hv = data::hyperoptview;
namespace he = data::httpendpoint;
namespace json = api::commands::json;

int engine_port(const data::StandardVariables& _vars) {
  return _vars.engine_port_ ? *_vars.engine_port_ : 0;
}

void get_hyperopt_table(const data::Projects& _projects,
                        AuthenticatedRequest& _request, Response& _response) {
  std::vector<std::string> args;
  data::StandardVariables vars;
  try {
    args = extract_array("/gethyperopttable/", _request, 1, _projects);
    vars = _projects.get_standard_vars(args[0]);
  } catch (const std::exception&) {
    data::helpers::write(_response, hv::HyperoptTable().to_json());
    return;
  }
  const auto searches = hv::searches_now(vars, args[0]);
  const std::vector<std::string> filters(args.begin() + 1, args.end());
  data::helpers::write(
      _response, hv::new_hyperopt_table(filters, searches.stored_,
                                        engine_port(vars), searches.running_)
                     .to_json());
}

/// The search name and the project of a search action; answers 500 and
/// gives nothing when the path or the project does not fit.
std::optional<std::pair<std::string, data::StandardVariables>> open_search(
    const data::Projects& _projects, const std::string& _route,
    AuthenticatedRequest& _request, Response& _response) {
  try {
    const auto args = extract_array(_route, _request, 2, _projects);
    return std::make_pair(args[1], _projects.get_standard_vars(args[0]));
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return std::nullopt;
  }
}

/// "/gethyperoptevaluations/<project>/<search>": the evaluations of a
/// stored or running search; none for an unknown one.
void get_hyperopt_evaluations(const data::Projects& _projects,
                              AuthenticatedRequest& _request,
                              Response& _response) {
  // Like the other page records: a search that is not known (one just
  // launched is known once it starts; a project that does not run knows
  // none) has no evaluations.
  const std::string none =
      "{\"cancelled\":false,\"evaluations\":[],\"running\":false,\"score\":"
      "\"\",\"space\":null}";
  std::vector<std::string> args;
  data::StandardVariables vars;
  try {
    args = extract_array("/gethyperoptevaluations/", _request, 2, _projects);
    vars = _projects.get_standard_vars(args[0]);
  } catch (const std::exception&) {
    send_text(_response, HTTPResponse::HTTP_OK, none, "application/json");
    return;
  }
  const auto& name = args[1];
  const auto searches = hv::searches_now(vars, args[0]);
  const auto text =
      hv::new_search_evaluations(name, searches.stored_, searches.running_);
  send_text(_response, HTTPResponse::HTTP_OK, text ? *text : none,
            "application/json");
}

void delete_hyperopt(const data::Projects& _projects,
                     AuthenticatedRequest& _request, Response& _response) {
  const auto search =
      open_search(_projects, "/deletehyperopt/", _request, _response);
  if (!search) return;
  try {
    // The engine's refusal is the answer: nothing deleted is no success.
    api::hyperopt::remove(search->first, {engine_port(search->second)});
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  no_content(_response);
}

void cancel_hyperopt(const data::Projects& _projects,
                     AuthenticatedRequest& _request, Response& _response) {
  std::vector<std::string> args;
  try {
    args = extract_array("/cancelhyperopt/", _request, 2, _projects);
    // A path the client can mend: one project and one plain search name,
    // nothing after them.
    if (args.size() > 2) {
      throw std::runtime_error(
          "Expected 2 variables, got " + std::to_string(args.size()) +
          ": the path is /cancelhyperopt/<project>/<search>, with nothing "
          "after the search's name.");
    }
    validate_project_name(args[0]);
    validate_element_name("hyperparameter search", args[1]);
  } catch (const std::exception& ex) {
    refuse(_response, HTTPResponse::HTTP_BAD_REQUEST, ex.what());
    return;
  }
  // The one refusal of the project's state: no such search runs (any
  // more) in the project.
  const auto result = cancel_search(args[0], args[1]);
  if (result != "Success!") {
    refuse(_response, HTTPResponse::HTTP_CONFLICT, result);
    return;
  }
  no_content(_response);
}

void clean_up_hyperopt(const data::Projects& _projects,
                       AuthenticatedRequest& _request, Response& _response) {
  const auto search =
      open_search(_projects, "/cleanuphyperopt/", _request, _response);
  if (!search) return;
  const int port = engine_port(search->second);
  try {
    api::hyperopt::load(search->first, {port})->clean_up();
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  no_content(_response);
}

/// "/predict/" and "/transform/": a body that cannot be read (not JSON, a
/// table missing, a value that does not fit its column) is status 400,
/// every other failure status 500, each with its text; a table that names
/// stored data or a query is refused with 403 before any engine is asked. The
/// project and the pipeline are looked up from the path before a byte of the
/// body is read.
void predict(const data::Projects& _projects, const std::string& _route,
             const bool _predict, Places& _places,
             AuthenticatedRequest& _request, Response& _response) {
  data::StandardVariables vars;
  api::structs::Pipeline record;
  try {
    const auto args = extract_array(_route, _request, 2, _projects);
    vars = _projects.get_standard_vars(args[0]);
    const std::shared_lock<data::ProjectLock> lock(*vars.lock_);
    record = he::copy_pipeline_record(args[1], vars);
  } catch (const std::exception& ex) {
    // The body stays unread: the connection cannot carry another request.
    _response.setKeepAlive(false);
    throw_error(_response, ex.what());
    return;
  }
  // The body comes first: a place is taken only by a request whose body
  // has arrived, so that clients that send slowly (or stall, and are
  // dropped after the idle time) never keep others waiting.
  std::string_view body;
  try {
    body = _request.body();
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const BodyStalled&) {
    throw;
  } catch (const std::exception& ex) {
    _response.setKeepAlive(false);
    throw_error(_response, ex.what());
    return;
  }
  if (!_places.take(PLACE_PATIENCE)) {
    _response.setKeepAlive(false);
    _response.set("Retry-After", "10");
    send_text(_response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
              "Too many requests to " + _route + " at once; try again later.",
              "text/plain; charset=utf-8");
    return;
  }
  const Place place(_places);

  // A body the route or the engine cannot read is the client's fault: 400.
  const auto bad_request = [&](const std::string& _message) {
    send_text(_response, HTTPResponse::HTTP_BAD_REQUEST,
              public_message(_message), "text/plain; charset=utf-8");
  };
  he::RequestText request;
  try {
    request = he::scan_request(body);
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const he::BodyError& ex) {
    bad_request(ex.what());
    return;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  const auto refused = [&]() -> std::optional<std::string> {
    if (request.population_ && request.population_->refused_) {
      return request.population_->refused_;
    }
    for (const auto& t : request.peripheral_) {
      if (t.refused_) return t.refused_;
    }
    return std::nullopt;
  }();
  if (refused) {
    send_text(_response, HTTPResponse::HTTP_FORBIDDEN, *refused,
              "text/plain; charset=utf-8");
    return;
  }
  try {
    he::new_prediction(record, _predict, request, engine_port(vars), [&] {
      _request.release_body();
    }).write(_response);
  } catch (const he::BodyError& ex) {
    bad_request(ex.what());
  } catch (const api::pipeline::TableError& ex) {
    bad_request(ex.what());
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
  }
}

}  // namespace

void bind_endpoint_routes(const data::Projects& _projects,
                          RouteTable* _routes) {
  auto& b = *_routes;
  constexpr auto GUARDED = Access::guarded;
  constexpr auto ANY = Methods::any;
  constexpr auto POST = Methods::post_only;
  const auto p = _projects;
  b.begin_group("hyperparameter searches");
  b.declare("/gethyperopttable/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              get_hyperopt_table(p, _q, _s);
            });
  b.declare("/gethyperoptevaluations/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              get_hyperopt_evaluations(p, _q, _s);
            });
  b.declare("/deletehyperopt/", GUARDED, POST,
            [p](AuthenticatedRequest& _q, Response& _s) {
              delete_hyperopt(p, _q, _s);
            });
  b.declare("/cancelhyperopt/", GUARDED, POST,
            [p](AuthenticatedRequest& _q, Response& _s) {
              cancel_hyperopt(p, _q, _s);
            });
  b.declare("/cleanuphyperopt/", GUARDED, POST,
            [p](AuthenticatedRequest& _q, Response& _s) {
              clean_up_hyperopt(p, _q, _s);
            });
  const auto limit = p.config_ ? p.config_->monitor_.max_endpoint_requests_
                               : config::MonitorConfig().max_endpoint_requests_;
  b.begin_group("deployed pipelines");
  b.declare(
      "/predict/", Access::open, ANY,
      [p, places = std::make_shared<Places>(limit)](AuthenticatedRequest& _q,
                                                    Response& _s) {
        predict(p, "/predict/", true, *places, _q, _s);
      },
      OriginRule::endpoint);
  b.declare(
      "/transform/", Access::open, ANY,
      [p, places = std::make_shared<Places>(limit)](AuthenticatedRequest& _q,
                                                    Response& _s) {
        predict(p, "/transform/", false, *places, _q, _s);
      },
      OriginRule::endpoint);
  b.begin_group("built-in tests");
  b.declare("/runtests/", GUARDED, POST,
            [p](AuthenticatedRequest&, Response& _s) {
              // The results go to standard output; the answer is the same
              // whatever they are.
              api::engine::tests::run_all(
                  static_cast<int>(p.config_->monitor_.http_port_));
              no_content(_s);
            });
}

}  // namespace monitor::views
