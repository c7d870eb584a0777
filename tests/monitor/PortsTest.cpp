// The monitor's ports at start-up: values outside 0..65535 are refused
// (never wrapped onto another port), and a port that another monitor holds
// is never shared.

#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <sstream>
#include <string>
#include <vector>

#include "monitor/MonitorProcess.hpp"

namespace kelto::test::monitor {
namespace {

using namespace std::chrono_literals;

/// A monitor that is expected to end at start-up.
MonitorOptions failing_start(std::vector<std::string> _args) {
  MonitorOptions options;
  options.wait_until_ready = false;
  options.args = std::move(_args);
  return options;
}

TEST(Ports, OutOfRangePortsAreRefusedAtStartUp) {
  struct Case {
    std::string config_ports;  // the "monitor" settings in config.json
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"("tcpPort": -5, "httpPort": 0)",
       {},
       "Invalid port -5 for the setting 'tcpPort' in ../config.json"},
      {R"("tcpPort": 0, "httpPort": 70001)",
       {},
       "Invalid port 70001 for the setting 'httpPort' in ../config.json"},
      {R"("tcpPort": 0, "httpPort": 0)",
       {"-tcp-port=65536"},
       "Invalid port 65536 for the flag -tcp-port"},
      {R"("tcpPort": 0, "httpPort": 0)",
       {"-http-port", "-1"},
       "Invalid port -1 for the flag -http-port"},
  };
  for (const auto& c : cases) {
    auto options = failing_start(c.args);
    options.config_text = "{\"monitor\": {" + c.config_ports + "}}";
    MonitorProcess monitor(options);
    const auto status = monitor.wait(20s);
    ASSERT_TRUE(status.has_value()) << c.message;
    EXPECT_EQ(*status, 1) << c.message;
    EXPECT_NE(monitor.err().find(c.message + ": a port must lie between 0 "
                                             "and 65535."),
              std::string::npos)
        << monitor.err();
    EXPECT_EQ(monitor.err().find("Kelto - Automated"), std::string::npos);
  }
}

TEST(Ports, ASecondMonitorCannotShareThePorts) {
  MonitorProcess first;
  const auto tcp = std::to_string(first.tcp_port());
  const auto http = std::to_string(first.http_port());
  {
    MonitorProcess second(
        failing_start({"-tcp-port=" + tcp, "-http-port=" + http}));
    const auto status = second.wait(20s);
    ASSERT_TRUE(status.has_value()) << second.err();
    EXPECT_NE(*status, 0);
    EXPECT_NE(second.err().find("Unable to start up TCP server at port " + tcp),
              std::string::npos)
        << second.err();
  }
  {
    // Its own TCP port, the first monitor's HTTP port.
    MonitorProcess second(failing_start({"-http-port=" + http}));
    const auto status = second.wait(20s);
    ASSERT_TRUE(status.has_value()) << second.err();
    EXPECT_NE(*status, 0);
    EXPECT_NE(
        second.err().find("Unable to start up HTTP server at port " + http),
        std::string::npos)
        << second.err();
  }
  // The first monitor still has both ports.
  EXPECT_EQ(first.command("isalive", "{}"), std::vector<std::string>{"yes"});
  Poco::Net::HTTPClientSession session("127.0.0.1", first.http_port());
  session.setTimeout(Poco::Timespan(10, 0));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET,
                                 "/projects?x=1");
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::ostringstream body;
  body << session.receiveResponse(response).rdbuf();
  EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
  EXPECT_EQ(body.str(), "404 page not found\n");
}

}  // namespace
}  // namespace kelto::test::monitor
