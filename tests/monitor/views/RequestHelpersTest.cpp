// The path arguments of a request as the handlers take them, on a request
// record that carries only a path and a Host header.

#include <gtest/gtest.h>

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/SocketAddress.h>

#include <sstream>
#include <stdexcept>

#include "monitor/data/Projects.hpp"
#include "monitor/views/Http.hpp"

namespace {

namespace views = monitor::views;

/// A request that was never on the wire: path arguments only.
class PathOnlyRequest : public Poco::Net::HTTPServerRequest {
 public:
  // The host is the only header set. Everything else a handler could ask for comes from the
  // overrides below.
  explicit PathOnlyRequest(const std::string& _host) { setHost(_host); }
  std::istream& stream() override { return body_; }
  const Poco::Net::SocketAddress& clientAddress() const override {
    return address_;
  }
  const Poco::Net::SocketAddress& serverAddress() const override {
    return address_;
  }
  const Poco::Net::HTTPServerParams& serverParams() const override {
    return *params_;
  }
  // Throws instead of handing out a dummy, so code under test that reaches for the response fails
  // at once.
  Poco::Net::HTTPServerResponse& response() const override {
    throw std::logic_error("no response");
  }
  bool secure() const override { return false; }

 private:
  // Left empty, so reading the body meets its end straight away.
  std::istringstream body_;
  Poco::Net::SocketAddress address_;
  // The Poco pointer takes over the new object's first reference and releases it with the request,
  // so nothing here deletes it.
  Poco::Net::HTTPServerParams::Ptr params_ = new Poco::Net::HTTPServerParams;
};

// Only the proxy URL varies between tests; the rest of the configuration keeps its defaults.
monitor::data::Projects projects_with_proxy(const std::string& _proxy) {
  auto cfg = std::make_shared<monitor::config::Config>();
  cfg->monitor_.proxy_url_ = _proxy;
  return monitor::data::Projects::new_projects(
      cfg, std::make_shared<monitor::config::Environment>(), nullptr, "1.3.1");
}

// Runs extract_array on a fresh request and fresh projects, so no case depends on another. http is
// declared before the request built on it and therefore outlives it.
std::vector<std::string> args(const std::string& _route,
                              const std::string& _path, std::size_t _expected,
                              const std::string& _proxy = "",
                              const std::string& _host = "localhost") {
  PathOnlyRequest http(_host);
  views::AuthenticatedRequest request(http, _path, "");
  return views::extract_array(_route, request, _expected,
                              projects_with_proxy(_proxy));
}

TEST(RequestHelpers, PathArgumentsFollowTheRoute) {
  using V = std::vector<std::string>;
  // What follows the route is split at each slash, so the closing slash of "p/pl/" yields a third,
  // empty element. The expected number is a minimum: three elements pass where two are asked for.
  EXPECT_EQ(args("/getpipelinedata/", "/getpipelinedata/p/pl/", 2),
            (V{"p", "pl", ""}));
  // Nothing after the route still counts as one element, an empty one. A handler that needs a name
  // must therefore check for the empty string itself.
  EXPECT_EQ(args("/getlog/", "/getlog/", 1), (V{""}));
  EXPECT_EQ(args("/getlog/", "/getlog/proj", 1), (V{"proj"}));
  // Behind a proxy the route may follow the proxy's path.
  EXPECT_EQ(args("/getlog/", "/monitor/getlog/proj", 1, "http://h/monitor/"),
            (V{"proj"}));
  try {
    // "p" splits into a single element, one short of the two asked for.
    args("/getpipelinedata/", "/getpipelinedata/p", 2);
    ADD_FAILURE();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "Expected 2 variables, got 1");
  }
  try {
    // The path starts with neither the route nor a proxy path before it, so no arguments can be
    // cut from it, and the message repeats the path as it came.
    args("/getlog/", "/elsewhere/x", 1);
    ADD_FAILURE();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "Ill-formed path: /elsewhere/x");
  }
}

}  // namespace
