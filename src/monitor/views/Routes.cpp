#include "monitor/views/Routes.hpp"

#include <stdexcept>
#include <utility>

namespace monitor::views {

namespace {

/// Runs the handler of the route the factory chose.
class TableHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit TableHandler(RouteHandler _handler)
      : handler_(std::move(_handler)) {}

  void handleRequest(Poco::Net::HTTPServerRequest& _request,
                     Poco::Net::HTTPServerResponse& _response) override {
    handler_(_request, _response);
  }

 private:
  const RouteHandler handler_;
};

/// The path of a request target, without query string or fragment.
std::string path_of(const std::string& _uri) {
  return _uri.substr(0, _uri.find_first_of("?#"));
}

bool takes(const Route& _route, const std::string& _method,
           const std::string& _path) {
  if (!_route.method_.empty() && _route.method_ != _method) {
    return false;
  }
  return _route.is_prefix_ ? _path.rfind(_route.path_, 0) == 0
                           : _path == _route.path_;
}

}  // namespace

void RouteTable::add(Route _route) {
  for (const auto& route : routes_) {
    if (route.method_ == _route.method_ && route.path_ == _route.path_ &&
        route.is_prefix_ == _route.is_prefix_) {
      throw std::logic_error("The route " + _route.method_ + " " +
                             _route.path_ + " is listed twice.");
    }
  }
  routes_.push_back(std::move(_route));
}

const Route* RouteTable::find(const std::string& _method,
                              const std::string& _uri) const {
  const auto path = path_of(_uri);
  for (const auto& route : routes_) {
    if (takes(route, _method, path)) {
      return &route;
    }
  }
  return nullptr;
}

void not_found(Poco::Net::HTTPServerRequest&,
               Poco::Net::HTTPServerResponse& _response) {
  _response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
  _response.setContentType("text/plain");
  _response.send() << "404 page not found\n";
}

Poco::Net::HTTPRequestHandler* RequestFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& _request) {
  const auto* route = routes_->find(_request.getMethod(), _request.getURI());
  return new TableHandler(route != nullptr ? route->handler_
                                           : RouteHandler(not_found));
}

std::shared_ptr<const RouteTable> make_routes() {
  return std::make_shared<const RouteTable>();
}

}  // namespace monitor::views
