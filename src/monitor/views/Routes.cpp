// The monitor's HTTP routes.

#include "monitor/views/Routes.hpp"

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <stdexcept>
#include <utility>

#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/views/EndpointRoutes.hpp"
#include "monitor/views/FormRoutes.hpp"
#include "monitor/views/Handlers.hpp"
#include "monitor/views/Logger.hpp"
#include "monitor/views/MainHandler.hpp"
#include "monitor/views/PageRoutes.hpp"
#include "monitor/views/PipelineRoutes.hpp"
#include "monitor/views/RequestTimes.hpp"

namespace monitor::views {

namespace {

using data::helpers::send_text;
using Poco::Net::HTTPResponse;

}  // namespace

// Builds the table once, on the first call, from records that are empty but for the websocket
// handler, and keeps just what describes each route. The handlers made along the way are never run
// here, so the components they would call need not exist.
const std::vector<RouteInfo>& route_list() {
  static const std::vector<RouteInfo> list = [] {
    RouteRecords records;
    records.web_socket_ = not_available_route("/ws/");
    const auto table = make_routes(records);
    std::vector<RouteInfo> infos;
    // paths() and groups() run in step, so index i names the same route in both; add() keeps them
    // so.
    for (std::size_t i = 0; i < table->paths().size(); ++i) {
      const auto* route = table->find(table->paths()[i]);
      infos.push_back(
          {route->path_, route->open_, route->post_only_, table->groups()[i]});
    }
    return infos;
  }();
  return list;
}

// Registers a route under its path and the current group. A path listed twice throws before paths_
// and groups_ grow, so the two stay equally long.
void RouteTable::add(Route _route) {
  // Copied first, because _route is moved from in the emplace below and the path is still needed
  // for the message and for paths_.
  const auto path = _route.path_;
  if (!routes_.emplace(path, std::move(_route)).second) {
    throw std::logic_error("The route " + path + " is listed twice.");
  }
  paths_.push_back(path);
  groups_.push_back(group_);
}

// The group holds for every route added from here on, until the next call.
void RouteTable::begin_group(std::string _group) { group_ = std::move(_group); }

// Turns the declared choices into a Route and adds it. Contradictory declarations throw
// std::logic_error, so they show while the table is built and not at some later request.
void RouteTable::declare(const std::string& _path, const Access _access,
                         const Methods _methods, Handler _handler,
                         const OriginRule _origin, const BodyLimit _body) {
  if (!_handler) {
    throw std::logic_error("The route " + _path +
                           " is declared without a handler.");
  }
  const bool post_only = _methods == Methods::post_only;
  // A POST-only route gets its origin rule below, so a caller that names another rule is refused
  // rather than silently overruled.
  if (post_only && _origin != OriginRule::page) {
    throw std::logic_error("The route " + _path +
                           " takes POST only and so is reachable from the "
                           "monitor's own pages only.");
  }
  Route route;
  route.path_ = _path;
  route.open_ = _access == Access::open;
  route.post_only_ = post_only;
  // With own_site, origin_allowed() consults no configured origin, so even an allowed origin of
  // "*" does not open a POST-only route to other sites.
  route.origin_ = post_only ? OriginRule::own_site : _origin;
  route.handler_ = std::move(_handler);
  route.bundle_body_ = _body == BodyLimit::bundle;
  add(std::move(route));
}

// The pointer leads into the table and is good only as long as the table lives; nullptr when the
// exact path is not declared.
const Route* RouteTable::find(const std::string& _path) const {
  const auto it = routes_.find(_path);
  return it == routes_.end() ? nullptr : &it->second;
}

// Finds the route that serves a path. "/getlog/7/x" has its second slash at index 7, so "/getlog/"
// is looked up; "/getlog" has no second slash and falls to "/", as does an unknown first element.
// The result is nullptr only when "/" itself is not declared.
const Route* RouteTable::match(const std::string& _path) const {
  // Every route but "/" is one path element long, so the longest route
  // that is a prefix of the path is the one of its first element.
  if (_path.size() > 1 && _path[0] == '/') {
    const auto slash = _path.find('/', 1);
    if (slash != std::string::npos) {
      if (const auto* r = find(_path.substr(0, slash + 1)); r != nullptr) {
        return r;
      }
    }
  }
  return find("/");
}

// The path is captured by value, since the handler outlives the argument.
Handler not_available_route(const std::string& _path) {
  return [_path](AuthenticatedRequest&, Poco::Net::HTTPServerResponse& _r) {
    send_text(_r, HTTPResponse::HTTP_NOT_IMPLEMENTED,
              "Route '" + _path + "' is not available in this build.",
              "text/plain; charset=utf-8");
  };
}

namespace {

/// The host of a Host header value or an origin's host part, lower case,
/// without port; IPv6 addresses keep their brackets.
std::string host_name(const std::string& _host) {
  // "LocalHost:8080" gives "localhost" and "[::1]:8080" gives "[::1]". Brackets are looked at
  // first, because cutting an IPv6 address at its first colon would leave only "[". An unclosed
  // bracket is kept whole and so equals no known host.
  std::string h = _host;
  if (!h.empty() && h.front() == '[') {
    const auto close = h.find(']');
    h = close == std::string::npos ? h : h.substr(0, close + 1);
  } else {
    h = h.substr(0, h.find(':'));
  }
  return Poco::toLower(h);
}

}  // namespace

// Gathers from the configuration what serve() checks on each request. A proxy URL that cannot be
// parsed is logged and adds no host; the other rules stand.
AccessRules AccessRules::from_config(const config::MonitorConfig& _config) {
  AccessRules rules;
  rules.allow_remote_ips_ = _config.allow_remote_ips_;
  // Two origins are kept apart: this one counts for routes with the page rule, the next one for
  // those with the endpoint rule.
  rules.allowed_origin_ = _config.get_allowed_origin();
  rules.endpoint_origin_ = _config.allowed_origin_;
  rules.max_request_body_ = _config.max_request_body_;
  rules.max_bundle_body_ = _config.max_bundle_size_;
  // The configuration counts in seconds and Poco::Timespan in microseconds: 2.5 becomes 2500000.
  rules.request_idle_timeout_ =
      Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(
          _config.request_idle_timeout_ * 1e6));
  if (!_config.proxy_url_.empty()) {
    try {
      const Poco::URI uri(_config.proxy_url_);
      auto host = Poco::toLower(uri.getHost());
      // Poco hands out an IPv6 host without brackets, while host_name() keeps them; they are put
      // back so that the two forms compare equal.
      if (host.find(':') != std::string::npos) host = "[" + host + "]";
      if (!host.empty()) rules.extra_hosts_.push_back(host);
    } catch (const Poco::Exception& ex) {
      api::communication::log_line("The proxy URL is no URL: " +
                                   ex.displayText());
    }
  }
  return rules;
}

// Compares names only, whatever the port. Unless remote addresses are allowed, a request must name
// this machine's loopback or the proxy's host; a missing Host header arrives as an empty name and
// is refused.
bool AccessRules::host_allowed(const std::string& _host) const {
  if (allow_remote_ips_) return true;
  const auto name = host_name(_host);
  if (name == "localhost" || name == "127.0.0.1" || name == "[::1]") {
    return true;
  }
  for (const auto& h : extra_hosts_) {
    if (name == h) return true;
  }
  return false;
}

std::string origin_host(const std::string& _origin) {
  const auto scheme = _origin.find("://");
  if (scheme == std::string::npos) return "";
  auto rest = _origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const auto at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  return rest;
}

// Decides whether a request may come from the page that sent it. The rule picks which configured
// origin counts besides the server's own host; without an Origin header, the Sec-Fetch-Site value
// decides.
bool AccessRules::origin_allowed(const std::string& _origin,
                                 const std::string& _host,
                                 const std::string& _fetch_site,
                                 const OriginRule _rule) const {
  if (_rule == OriginRule::any) return true;
  // Stays null under own_site, which leaves the request's own host as the only origin that passes.
  const std::string* extra = nullptr;
  if (_rule == OriginRule::page) extra = &allowed_origin_;
  if (_rule == OriginRule::endpoint) extra = &endpoint_origin_;
  if (extra != nullptr && *extra == "*") return true;
  if (_origin.empty()) {
    // Browsers name the origin of cross-site requests; one that only says
    // it is cross-site is refused too. Programs send neither.
    return Poco::icompare(_fetch_site, "cross-site") != 0;
  }
  // "null" (sandboxed frames, local files) has no host and is refused.
  const auto host = origin_host(_origin);
  if (host.empty()) return false;
  if (equal_ascii_fold(host, _host)) return true;
  // The configured origin is compared in the same form, host and port without a scheme. An empty
  // one matches nothing.
  return extra != nullptr && !extra->empty() && equal_ascii_fold(*extra, host);
}

RequestFactory::RequestFactory(
    std::shared_ptr<const RouteTable> _routes,
    std::shared_ptr<authentication::Authenticator> _authenticator,
    AccessRules _rules)
    : routes_(std::move(_routes)),
      authenticator_(std::move(_authenticator)),
      rules_(std::move(_rules)) {}

namespace {

// Serves one request: it tells the timed socket how far the request has come and leaves the rest
// to RequestFactory::serve(). It holds a plain reference, so the factory must outlive it.
class FactoryHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit FactoryHandler(const RequestFactory& _factory)
      : factory_(_factory) {}

  void handleRequest(Poco::Net::HTTPServerRequest& _request,
                     Poco::Net::HTTPServerResponse& _response) override {
    // The headers have come: the body is due by its own time, and the
    // next request's headers are timed anew once this one is answered.
    auto* timed = TimedSocketImpl::of(_request);
    // A length that is no number of bytes (negative, or none at all) is
    // refused before anything reads the body by it.
    Poco::Int64 length = -1;
    // Length stays -1 when the header is absent, which headers_arrived() reads as unknown. "abc"
    // fails the parse and "-5" the sign check.
    if (_request.hasContentLength() &&
        (!Poco::NumberParser::tryParse64(
             _request.get(Poco::Net::HTTPMessage::CONTENT_LENGTH), length) ||
         length < 0)) {
      if (timed != nullptr) {
        // No body will be read, so this ends the headers phase; close() then adds no answer of its
        // own.
        timed->headers_arrived(0, false);
      }
      // Without a usable length nobody can tell where this body ends and the next request begins,
      // so the connection cannot be kept.
      _response.setKeepAlive(false);
      send_text(_response, HTTPResponse::HTTP_BAD_REQUEST, BAD_CONTENT_LENGTH);
      return;
    }
    if (timed != nullptr) {
      // A chunked body usually announces no length and is given the time of the largest one. With
      // the default RequestTimes, 1048576 bytes are due within 10 + 16 seconds, and an unknown
      // length within 10 + 1024.
      const bool has_body = _request.getChunkedTransferEncoding() || length > 0;
      timed->headers_arrived(length, has_body);
    }
    // A destructor, so that the socket goes back to waiting for the next request even when serve()
    // leaves by an exception. It runs only after the handler is done, which keeps long exchanges
    // inside it out of the headers' time bound.
    struct Answered {
      TimedSocketImpl* timed_;
      ~Answered() {
        if (timed_ != nullptr) timed_->answered();
      }
    } answered{timed};
    factory_.serve(_request, _response);
  }

 private:
  const RequestFactory& factory_;
};

// Answers 301 with a path that has been decoded and a query that has not.
void redirect(Poco::Net::HTTPServerResponse& _response,
              const std::string& _path, const std::string& _query) {
  std::string location;
  // A "?" or "#" that was escaped in the request is escaped again, or it would start a query or
  // fragment: path "/a?b/" with query "x=1" becomes "/a%3Fb/?x=1".
  Poco::URI::encode(_path, "?#", location);
  if (!_query.empty()) location += "?" + _query;
  _response.set("Location", location);
  send_text(_response, HTTPResponse::HTTP_MOVED_PERMANENTLY, "");
}

void forbidden(Poco::Net::HTTPServerResponse& _response,
               const std::string& _why) {
  send_text(_response, HTTPResponse::HTTP_FORBIDDEN, _why,
            "text/plain; charset=utf-8");
}

}  // namespace

Poco::Net::HTTPRequestHandler* RequestFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest&) {
  // Poco's server connection owns the handler and deletes it after the request.
  return new FactoryHandler(*this);
}

// Takes a request through its checks in order: host, path, route, origin, method, announced body
// size, sign-in. The first that fails answers and returns, so a handler runs only after all have
// passed, and the authenticator is not asked about requests refused earlier.
void RequestFactory::serve(Poco::Net::HTTPServerRequest& _request,
                           Poco::Net::HTTPServerResponse& _response) const {
  // Headers and body leave in separate writes; without this the body
  // would wait for the client's delayed acknowledgement of the headers.
  if (auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&_request)) {
    impl->socket().setNoDelay(true);
    // A client that sends nothing for the idle time while its request is
    // due (headers or body) is dropped, so that it holds no thread.
    impl->socket().setReceiveTimeout(rules_.request_idle_timeout_);
  }
  // Set before the first check, so that refusals carry the defaults too.
  set_answer_defaults(_response);
  if (!rules_.host_allowed(_request.get("Host", ""))) {
    forbidden(_response, "Forbidden: this host name is not served.");
    return;
  }

  // The request target is split by hand: a target that begins with "//"
  // is a path with repeated slashes here, not an authority.
  const auto& target = _request.getURI();
  // When neither sign occurs this is npos, and the substr below takes the whole target.
  const auto end_of_path = target.find_first_of("?#");
  std::string path;
  try {
    // Only the path is decoded, after the split, so an escaped "?" stays part of it. A malformed
    // escape throws and is answered 400.
    Poco::URI::decode(target.substr(0, end_of_path), path);
  } catch (const Poco::Exception&) {
    send_text(_response, HTTPResponse::HTTP_BAD_REQUEST, "Bad request path.");
    return;
  }
  std::string raw_query;
  // Only a "?" that comes first starts a query: "/a/?x=1#f" gives "x=1", while "/a/#f?x" gives
  // none.
  if (end_of_path != std::string::npos && target[end_of_path] == '?') {
    raw_query = target.substr(end_of_path + 1);
    raw_query = raw_query.substr(0, raw_query.find('#'));
  }
  if (path.empty() || path.front() != '/') path = "/" + path;

  // Handlers only ever see clean paths.
  auto cleaned = clean_path(path);
  // The trailing slash is kept because it decides the route: "/getlog/" matches its own route,
  // "/getlog" only "/".
  if (path.back() == '/' && cleaned != "/") cleaned += "/";
  // The client is sent to the clean path instead of being served under the other spelling. This
  // relies on clean_path() leaving a clean path unchanged; otherwise the redirect would repeat
  // without end.
  if (cleaned != path) {
    redirect(_response, cleaned, raw_query);
    return;
  }

  const Route* route = routes_->match(path);
  if (route == nullptr) {
    send_text(_response, HTTPResponse::HTTP_NOT_FOUND, "404 page not found\n");
    return;
  }
  // "/getlog" fell through to "/" but "/getlog/" is declared, so the client is sent there. A path
  // such as "/main.js", with no such route, goes on to the handler of "/".
  if (route->path_ == "/" && path.back() != '/' &&
      routes_->find(path + "/") != nullptr) {
    redirect(_response, path + "/", raw_query);
    return;
  }

  if (!rules_.origin_allowed(
          _request.get("Origin", ""), _request.get("Host", ""),
          _request.get("Sec-Fetch-Site", ""), route->origin_)) {
    forbidden(_response, "Forbidden: cross-site request.");
    return;
  }
  // Checked after the redirects, so a POST to a path without its final slash is answered 301, not
  // 405.
  if (route->post_only_ &&
      _request.getMethod() != Poco::Net::HTTPRequest::HTTP_POST) {
    _response.set("Allow", "POST");
    send_text(_response, HTTPResponse::HTTP_METHOD_NOT_ALLOWED,
              "Method not allowed: use POST.");
    return;
  }
  const auto max_body =
      route->bundle_body_ ? rules_.max_bundle_body_ : rules_.max_request_body_;
  // Catches only bodies that announce their length. For the others the same limit goes into
  // AuthenticatedRequest, and BodyTooLarge is answered below.
  if (_request.hasContentLength() && _request.getContentLength64() > max_body) {
    // The refused body is left unread, and its bytes would otherwise be taken for the next
    // request.
    _response.setKeepAlive(false);
    send_text(_response, HTTPResponse::HTTP_REQUESTENTITYTOOLARGE,
              "Request body too large.");
    return;
  }

  // Stays empty on open routes, whose handlers therefore learn no user name from it.
  std::string username;
  if (!route->open_) {
    const auto admitted = authenticator_->check_access(_request);
    if (!admitted) {
      send_text(_response, HTTPResponse::HTTP_UNAUTHORIZED, "");
      return;
    }
    username = *admitted;
  }

  // The handler gets the decoded, clean path, not the raw request target.
  AuthenticatedRequest request(_request, path, username, max_body);
  try {
    route->handler_(request, _response);
  } catch (const BodyTooLarge&) {
    // Once the headers are out the status can no longer change, so an error that comes later sends
    // nothing more to the client.
    if (!_response.sent()) {
      _response.setKeepAlive(false);
      send_text(_response, HTTPResponse::HTTP_REQUESTENTITYTOOLARGE,
                "Request body too large.");
    }
    return;
  } catch (const BodyStalled& ex) {
    if (!_response.sent()) {
      _response.setKeepAlive(false);
      send_text(_response, HTTPResponse::HTTP_REQUEST_TIMEOUT, ex.what(),
                "text/plain; charset=utf-8");
    }
    return;
  } catch (const std::exception& ex) {
    if (!_response.sent()) {
      throw_error(_response, ex.what());
    } else {
      api::communication::log_line("Error after answering " + route->path_ +
                                   ": " + ex.what());
    }
    return;
  }
  // A handler that returned without answering counts as a success with an empty body.
  if (!_response.sent()) {
    send_text(_response, HTTPResponse::HTTP_OK, "");
  }
}

// Declares every route of the monitor. The handlers capture copies of what they need from the
// records, since _r is only borrowed for this call. route_list() calls this with nearly empty
// records, so components may be used inside handlers only, not while the table is being built.
std::shared_ptr<const RouteTable> make_routes(const RouteRecords& _r) {
  using Response = Poco::Net::HTTPServerResponse;
  constexpr auto OPEN = Access::open;
  constexpr auto GUARDED = Access::guarded;
  constexpr auto ANY = Methods::any;
  constexpr auto POST = Methods::post_only;
  const auto projects = _r.projects_;
  // Absent when only the list of routes is wanted.
  if (projects.config_) {
    set_project_directory_for_messages(projects.config_->project_directory_);
  }
  auto table = std::make_shared<RouteTable>();
  auto& t = *table;

  t.begin_group("pages and sign-in");
  // Also the fallback of match(), so the file server gets each path that no other route claims. It
  // is open, so the pages load before anyone has signed in.
  t.declare(
      "/", OPEN, ANY,
      [fs = _r.cached_file_server_](AuthenticatedRequest& _q, Response& _s) {
        fs->serve_file(_q, _s);
      });
  t.declare("/csrferror/", OPEN, ANY, [](AuthenticatedRequest&, Response& _s) {
    send_text(_s, HTTPResponse::HTTP_OK, "");
  });
  t.declare("/forbiddenremoteaccess/", OPEN, ANY,
            [](AuthenticatedRequest&, Response& _s) {
              send_text(_s, HTTPResponse::HTTP_FORBIDDEN,
                        "You are trying to access this resource from an IP "
                        "that hasn't been whitelisted!");
            });
  // The only route declared here with the any rule: pages of other sites may ask whether the
  // monitor is alive, and the answer tells nothing more.
  t.declare(
      "/isalive/", OPEN, ANY,
      [](AuthenticatedRequest&, Response& _s) {
        send_text(_s, HTTPResponse::HTTP_OK, "{\"isAlive\":true}",
                  "application/json");
      },
      OriginRule::any);
  t.declare(
      "/isauthenticated/", OPEN, ANY,
      [c = _r.authentication_checker_](AuthenticatedRequest& _q, Response& _s) {
        c->is_authenticated(_q, _s);
      });
  t.declare("/verifytoken/", OPEN, ANY,
            [c = _r.cookie_setter_](AuthenticatedRequest& _q, Response& _s) {
              c->verify_token(_q, _s);
            });

  bind_page_routes(projects, &t);
  bind_pipeline_routes(projects, &t);

  t.begin_group("machine load");
  t.declare("/getcpuusage/", GUARDED, ANY,
            [h = _r.terminal_handler_](AuthenticatedRequest&, Response& _s) {
              h->get_cpu_usage(_s);
            });
  t.declare("/getmemoryusage/", GUARDED, ANY,
            [h = _r.terminal_handler_](AuthenticatedRequest&, Response& _s) {
              h->get_memory_usage(_s);
            });

  t.begin_group("project log");
  t.declare("/getlog/", GUARDED, ANY,
            [l = _r.logger_, projects](AuthenticatedRequest& _q, Response& _s) {
              std::vector<std::string> args;
              try {
                args = extract_array("/getlog/", _q, 1, projects);
              } catch (const std::exception&) {
                // A path that does not fit answers an empty page.
                send_text(_s, HTTPResponse::HTTP_OK, "");
                return;
              }
              send_text(_s, HTTPResponse::HTTP_OK, l->make_log(args[0]),
                        "text/plain; charset=utf-8");
            });

  t.begin_group("users");
  const auto u = _r.user_manager_;
  t.declare("/getmanageusersdata/", GUARDED, ANY,
            [u](AuthenticatedRequest& _q, Response& _s) {
              u->get_manage_users_data(_q, _s);
            });
  t.declare(
      "/getusers/", GUARDED, ANY,
      [u](AuthenticatedRequest& _q, Response& _s) { u->get_users(_q, _s); });
  // Routes that change something are declared POST, which also limits them to the monitor's own
  // pages.
  t.declare(
      "/adduser/", GUARDED, POST,
      [u](AuthenticatedRequest& _q, Response& _s) { u->add_user(_q, _s); });
  t.declare(
      "/deleteuser/", GUARDED, POST,
      [u](AuthenticatedRequest& _q, Response& _s) { u->delete_user(_q, _s); });
  t.declare(
      "/logout/", GUARDED, POST,
      [u](AuthenticatedRequest& _q, Response& _s) { u->log_out(_q, _s); });

  t.begin_group("observer");
  const auto o = _r.observer_;
  t.declare("/getobserverdata/", GUARDED, ANY,
            [o](AuthenticatedRequest& _q, Response& _s) {
              o->get_observer_data(_q, _s);
            });
  t.declare(
      "/getupdatedata/", GUARDED, ANY,
      [o](AuthenticatedRequest&, Response& _s) { o->get_update_data(_s); });

  t.begin_group("projects");
  const auto p = _r.project_manager_;
  t.declare("/getprojectproperties/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              p->get_project_properties(_q, _s);
            });
  t.declare(
      "/listprojectsdata/", GUARDED, ANY,
      [p](AuthenticatedRequest&, Response& _s) { p->list_projects_data(_s); });
  t.declare("/listrunningprojects/", GUARDED, ANY,
            [p](AuthenticatedRequest&, Response& _s) {
              p->list_running_projects(_s);
            });
  t.declare("/createnewproject/", GUARDED, POST,
            [p](AuthenticatedRequest& _q, Response& _s) {
              p->create_new_project(_q, _s);
            });
  // Makes the handler of one project action. The inner lambda copies both the manager and the
  // action, because this helper is gone once make_routes() returns.
  const auto action = [p](const ProjectManager::Action _action) -> Handler {
    return [p, _action](AuthenticatedRequest& _q, Response& _s) {
      p->project_action(_action, _q, _s);
    };
  };
  t.declare("/deleteproject/", GUARDED, POST,
            action(ProjectManager::Action::delete_project));
  t.declare("/restartproject/", GUARDED, POST,
            action(ProjectManager::Action::restart_project));
  t.declare("/setproject/", GUARDED, POST,
            action(ProjectManager::Action::set_project));
  t.declare("/suspendproject/", GUARDED, POST,
            action(ProjectManager::Action::suspend_project));
  t.declare(
      "/shutdown/", GUARDED, POST,
      [](AuthenticatedRequest&, Response& _s) { MainHandler::shutdown(_s); });

  bind_form_routes(projects, _r.main_handler_, &t);
  bind_endpoint_routes(projects, &t);

  t.begin_group("live updates");
  // Passed on without a wrapper, so an empty web_socket_ makes declare() throw.
  t.declare("/ws/", GUARDED, ANY, _r.web_socket_);
  // Leaves as a pointer to const: requests on several threads only read the table from here on, so
  // lookups take no lock.
  return table;
}

}  // namespace monitor::views
