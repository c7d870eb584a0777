#ifndef MONITOR_VIEWS_ROUTES_HPP_
#define MONITOR_VIEWS_ROUTES_HPP_

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/// The monitor's HTTP routes: one table of (method, path, handler) that
/// the request factory searches in order; a request that no route takes
/// is answered 404.
namespace monitor::views {

/// Answers one request.
using RouteHandler =
    std::function<void(Poco::Net::HTTPServerRequest& _request,
                       Poco::Net::HTTPServerResponse& _response)>;

struct Route {
  /// "GET", "POST", ...; empty: any method.
  std::string method_;
  /// The path, or with is_prefix_ every path that begins with it.
  std::string path_;
  bool is_prefix_ = false;
  RouteHandler handler_;
};

class RouteTable {
 public:
  /// Adds a route; a second route for the same method and path is a
  /// programming error and throws std::logic_error.
  void add(Route _route);

  /// The first route that takes the request, or nullptr. The query string
  /// is not part of the path.
  const Route* find(const std::string& _method, const std::string& _uri) const;

  std::size_t size() const { return routes_.size(); }

 private:
  std::vector<Route> routes_;
};

/// The 404 answer of every path that no route takes.
void not_found(Poco::Net::HTTPServerRequest& _request,
               Poco::Net::HTTPServerResponse& _response);

/// Hands each request to the handler of its route.
class RequestFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit RequestFactory(std::shared_ptr<const RouteTable> _routes)
      : routes_(std::move(_routes)) {}

  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest& _request) override;

 private:
  const std::shared_ptr<const RouteTable> routes_;
};

/// The routes of the monitor's web interface. None is served by this
/// build yet, so every path is answered 404.
std::shared_ptr<const RouteTable> make_routes();

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_ROUTES_HPP_
