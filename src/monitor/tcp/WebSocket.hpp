#ifndef MONITOR_TCP_WEBSOCKET_HPP_
#define MONITOR_TCP_WEBSOCKET_HPP_

// The live updates of the web pages at "/ws/": an "update" event after a
// project changed, a "monitor" event with the machine-load series about every
// 200 ms.

#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "monitor/data/Monitors.hpp"
#include "monitor/tcp/Server.hpp"
#include "monitor/views/Http.hpp"

namespace monitor::tcp {

/// The live updates of the web pages at "/ws/": an "update" event after a
/// project changed, a "monitor" event with the machine-load series about
/// every 200 ms. The monitor never reads from the socket.
///
/// Each open websocket holds one of the HTTP server's threads for as long
/// as its page is open; beyond _max_open at once a new one is answered 503
/// (the page tries again a little later), so that open pages never take
/// every thread from the requests.
class WebSocket {
 public:
  WebSocket(std::string _allowed_origin,
            std::shared_ptr<data::logview::CPUMonitor> _cpu_monitor,
            std::shared_ptr<data::logview::MemoryMonitor> _memory_monitor,
            std::size_t _max_open = std::numeric_limits<std::size_t>::max())
      : allowed_origin_(std::move(_allowed_origin)),
        cpu_monitor_(std::move(_cpu_monitor)),
        memory_monitor_(std::move(_memory_monitor)),
        max_open_(_max_open) {}

  /// The handler of "/ws/": upgrades the connection and sends events on
  /// this request's thread until the page has gone.
  void ws(views::AuthenticatedRequest& _request,
          Poco::Net::HTTPServerResponse& _response) const;

  /// Whether the request may be upgraded: any origin with "*", else an
  /// Origin whose host part equals the Host header or the allowed origin,
  /// ASCII letter case aside.
  bool check_same_origin(const Poco::Net::HTTPRequest& _request) const;

  /// {"type":"monitor","data":{"cpu":...,"memory":...}}.
  std::string new_monitor_event() const;

  /// {"type":"update","data":"<RFC 3339 time>"}.
  static std::string new_update_event(
      std::chrono::system_clock::time_point _time);

 private:
  void writer(Poco::Net::WebSocket& _ws,
              std::chrono::steady_clock::time_point _start) const;

  const std::string allowed_origin_;
  const std::shared_ptr<data::logview::CPUMonitor> cpu_monitor_;
  const std::shared_ptr<data::logview::MemoryMonitor> memory_monitor_;
  /// The most websockets open at once.
  const std::size_t max_open_;
  /// The websockets open now.
  mutable std::atomic<std::size_t> open_{0};
};

}  // namespace monitor::tcp

#endif  // MONITOR_TCP_WEBSOCKET_HPP_
