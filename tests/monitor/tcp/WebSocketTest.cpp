// Which handshakes the websocket accepts, and the events it sends.

#include "monitor/tcp/WebSocket.hpp"

#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequest.h>

namespace {

namespace tcp = monitor::tcp;

// An empty origin leaves the Origin header out altogether, so it stands for a request that names
// no origin, not for one with an empty value. The default host carries its port, which is why the
// origins below are told apart by port as well.
bool accepts(const std::string& allowed, const std::string& origin,
             const std::string& host = "localhost:1709") {
  const tcp::WebSocket ws(
      allowed, std::make_shared<monitor::data::logview::CPUMonitor>(),
      std::make_shared<monitor::data::logview::MemoryMonitor>());
  Poco::Net::HTTPRequest request;
  request.set("Host", host);
  if (!origin.empty()) request.set("Origin", origin);
  return ws.check_same_origin(request);
}

TEST(WebSocketOrigins, TheOwnHostOrTheAllowedOrigin) {
  EXPECT_TRUE(accepts("*", ""));
  EXPECT_TRUE(accepts("*", "http://evil.example"));
  // With no allowed origin set, a request without an Origin header is refused, while "*" above
  // lets the same request through.
  EXPECT_FALSE(accepts("", ""));
  EXPECT_TRUE(accepts("", "http://localhost:1709"));
  EXPECT_TRUE(accepts("", "http://LOCALHOST:1709"));
  EXPECT_FALSE(accepts("", "http://localhost:1710"));
  EXPECT_FALSE(accepts("", "not a url"));
  EXPECT_TRUE(accepts("app.example", "https://App.Example"));
  // An allowed origin written with its scheme never matches the host part.
  EXPECT_FALSE(accepts("https://app.example", "https://app.example"));
}

TEST(WebSocketEvents, MonitorAndUpdateEvents) {
  const tcp::WebSocket ws(
      "", std::make_shared<monitor::data::logview::CPUMonitor>(),
      std::make_shared<monitor::data::logview::MemoryMonitor>());
  // Fresh monitors hold no samples, yet "data" still has one empty series inside it. The text is
  // compared whole, so the order of the keys counts too.
  EXPECT_EQ(
      ws.new_monitor_event(),
      "{\"type\":\"monitor\",\"data\":{\"cpu\":{\"data\":[[]],\"labels\":[]},"
      "\"memory\":{\"data\":[[]],\"labels\":[]}}}");
  // 1700000000 seconds is 14 November 2023, 22:13:20 UTC. The check stops after the month, so the
  // day and hour may shift with the time zone without failing it.
  const auto event = tcp::WebSocket::new_update_event(
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_EQ(event.rfind("{\"type\":\"update\",\"data\":\"2023-11-", 0), 0u)
      << event;
}

}  // namespace
