#ifndef MONITOR_VIEWS_ROUTES_HPP_
#define MONITOR_VIEWS_ROUTES_HPP_

// The monitor's HTTP routes.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Timespan.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "monitor/authentication/Authenticator.hpp"
#include "monitor/config/Config.hpp"
#include "monitor/views/Http.hpp"

/// The monitor's HTTP routes: "/" + an operation's name in lower case +
/// "/", each taking its path and every path below it, and "/" for the
/// static files; the multiplexer in front of them.
namespace monitor::views {

/// Which pages may call a route from a browser.
enum class OriginRule {
  /// The page's own site, or the allowed origin ("*": any).
  page,
  /// Any site (the liveness check).
  any,
  /// The page's own site, or the origin that `allowOrigin` names ("*":
  /// any) as configured; `allow-remote-ips` does not widen it. The
  /// deployed-pipeline endpoints, which other sites' pages may be meant to
  /// call.
  endpoint,
  /// The page's own site only, whatever the flags say: a route that
  /// changes state must never be reachable from another site's page.
  own_site,
};

/// Who may reach a route: anyone, or only a signed-in session (the guard).
enum class Access { guarded, open };

/// The methods a route takes: any, or POST only (a route that changes
/// state; other methods get 405).
enum class Methods { any, post_only };

/// What caps a route's body: `maxRequestBody`, or `maxBundleSize` for a
/// route that takes a project bundle.
enum class BodyLimit { request, bundle };

struct Route {
  /// "/getlog/", or "/" for the static files.
  std::string path_;
  /// Reachable without the guard.
  bool open_ = false;
  /// Changes state: POST only (other methods get 405).
  bool post_only_ = false;
  OriginRule origin_ = OriginRule::page;
  Handler handler_;
  /// Takes a project bundle as its body: capped by `maxBundleSize`
  /// instead of `maxRequestBody`.
  bool bundle_body_ = false;
};

class RouteTable {
 public:
  /// Adds a route; a path listed twice is a programming error and throws
  /// std::logic_error.
  void add(Route _route);

  /// Starts the group (a heading of docs/routes.md) of the routes declared
  /// next.
  void begin_group(std::string _group);

  /// Declares a route, the one place that names its path, who may reach
  /// it, its methods and its handler: the list of routes and the dispatch
  /// are both made from these declarations. A POST-only route is
  /// reachable from the monitor's own pages only (`OriginRule::own_site`);
  /// `_origin` sets the rule of a route that takes any method. A missing
  /// handler, a path declared twice or a POST-only route with a wider
  /// origin rule is a programming error and throws std::logic_error
  /// naming the path.
  void declare(const std::string& _path, Access _access, Methods _methods,
               Handler _handler, OriginRule _origin = OriginRule::page,
               BodyLimit _body = BodyLimit::request);

  /// The route that takes the clean path: the longest route that is a
  /// prefix of it, "/" for any other path; nullptr when "/" is missing.
  const Route* match(const std::string& _path) const;

  /// The route of exactly this path, or nullptr.
  const Route* find(const std::string& _path) const;

  std::size_t size() const { return routes_.size(); }
  const std::vector<std::string>& paths() const { return paths_; }
  /// The group of each path of `paths()`, in the same order.
  const std::vector<std::string>& groups() const { return groups_; }

 private:
  std::unordered_map<std::string, Route> routes_;
  std::vector<std::string> paths_;
  std::vector<std::string> groups_;
  std::string group_;
};

/// The admission rules that sit in front of every route.
struct AccessRules {
  /// Accept any Host (remote access on); else only loopback names and the
  /// proxy URL's host.
  bool allow_remote_ips_ = false;
  /// Host names (lower case, without port) accepted besides loopback.
  std::vector<std::string> extra_hosts_;
  /// Origin accepted besides the request's own Host ("*": any) on the
  /// page routes: "*" when remote access is on, else `allowOrigin`.
  std::string allowed_origin_;
  /// `allowOrigin` as configured, for the deployed-pipeline endpoints.
  std::string endpoint_origin_;
  /// The largest request body (`maxRequestBody`).
  std::int64_t max_request_body_ = MAX_BODY_SIZE;
  /// The largest bundle a route takes as its body (`maxBundleSize`).
  std::int64_t max_bundle_body_ = MAX_BODY_SIZE;
  /// How long a request may send nothing while it is due
  /// (`requestIdleTimeout`).
  Poco::Timespan request_idle_timeout_{10, 0};

  static AccessRules from_config(const config::MonitorConfig& _config);

  /// Whether the Host header names an accepted host.
  bool host_allowed(const std::string& _host) const;

  /// Whether a request with this Origin (empty: none) and Sec-Fetch-Site
  /// comes from the page's own site or from an origin the rule admits.
  bool origin_allowed(const std::string& _origin, const std::string& _host,
                      const std::string& _fetch_site,
                      OriginRule _rule = OriginRule::page) const;
};

/// The host part ("host" or "host:port") of an origin URL; empty when it
/// is none.
std::string origin_host(const std::string& _origin);

/// Serves each request: host and origin checks, path cleaning and
/// redirects, method and size limits, the guard, then the route's handler.
class RequestFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  RequestFactory(std::shared_ptr<const RouteTable> _routes,
                 std::shared_ptr<authentication::Authenticator> _authenticator,
                 AccessRules _rules);

  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest& _request) override;

  /// Serves one request (what the handler made above does).
  void serve(Poco::Net::HTTPServerRequest& _request,
             Poco::Net::HTTPServerResponse& _response) const;

 private:
  const std::shared_ptr<const RouteTable> routes_;
  const std::shared_ptr<authentication::Authenticator> authenticator_;
  const AccessRules rules_;
};

/// The answer of a route whose handler record this run does not have.
Handler not_available_route(const std::string& _path);

struct AuthenticationChecker;
struct CachedFileServer;
struct CookieSetter;
class Logger;
class MainHandler;
struct Observer;
struct ProjectManager;
struct TerminalHandler;
struct UserManager;

/// The handler records whose routes this build serves.
struct RouteRecords {
  std::shared_ptr<AuthenticationChecker> authentication_checker_;
  std::shared_ptr<CachedFileServer> cached_file_server_;
  std::shared_ptr<CookieSetter> cookie_setter_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<MainHandler> main_handler_;
  std::shared_ptr<Observer> observer_;
  std::shared_ptr<ProjectManager> project_manager_;
  std::shared_ptr<TerminalHandler> terminal_handler_;
  std::shared_ptr<UserManager> user_manager_;
  /// The live updates at "/ws/" (the web socket, which sits above the
  /// routes and so is handed in as a handler; required).
  Handler web_socket_;
  data::Projects projects_;
};

/// The routes of the web interface, as declared (`RouteTable::declare`) here
/// and by `bind_page_routes`, `bind_pipeline_routes`, `bind_form_routes`
/// and `bind_endpoint_routes`.
std::shared_ptr<const RouteTable> make_routes(const RouteRecords& _records);

/// Every route's path, in declaration order, with whether it is open,
/// whether it takes POST only and its group: read from the declarations
/// of `make_routes` (made once with empty handler records).
struct RouteInfo {
  std::string path_;
  bool open_;
  bool post_only_;
  std::string group_;
};
const std::vector<RouteInfo>& route_list();

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_ROUTES_HPP_
