// The monitor's HTTP threads stay within `maxHttpThreads` whatever the
// number of connections: a thousand open connections are served by that
// many threads at most, those beyond the threads and their queue are
// answered 503, pages keep answering, the threads go again once the
// connections have, and as many slow requests as there are threads are
// all served. Open pages' websockets take at most half of the threads.
// Clients that send their headers a byte now and then on every thread are
// let go once their headers are late, so that others are served, and a
// connection beyond the threads and their queue is answered 503 at once. A
// real monitor with the stand-in engine, over loopback only.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/HttpClient.hpp"
#include "monitor/MonitorProcess.hpp"
#include "monitor/RawHttp.hpp"

namespace kelto::test::monitor {
namespace {

using namespace std::chrono_literals;

/// The threads of the process now.
int threads_of(const int _pid) {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(
           "/proc/" + std::to_string(_pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

/// Waits (at most _limit) until _pid has at most _most threads; the count
/// seen last.
int wait_for_threads(const int _pid, const int _most,
                     const std::chrono::seconds _limit) {
  const auto end = std::chrono::steady_clock::now() + _limit;
  int n = threads_of(_pid);
  while (n > _most && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    n = threads_of(_pid);
  }
  return n;
}

std::string get_head(const int _port, const std::string& _target) {
  return "GET " + _target +
         " HTTP/1.1\r\nHost: localhost:" + std::to_string(_port) + "\r\n\r\n";
}

void send_all(Poco::Net::StreamSocket& _socket, const std::string& _bytes) {
  _socket.sendBytes(_bytes.data(), static_cast<int>(_bytes.size()));
}

constexpr int kThreads = 8;

MonitorOptions bounded() {
  MonitorOptions options;
  options.monitor_settings = "\"maxHttpThreads\": " + std::to_string(kThreads) +
                             ", \"requestIdleTimeout\": 3";
  return options;
}

TEST(HttpThreads, AThousandConnectionsTakeAtMostTheBoundAndGiveTheThreadsBack) {
  MonitorProcess monitor(bounded());
  const int port = monitor.http_port();
  const int pid = monitor.pid();
  ASSERT_EQ(http(port, "GET", "/isalive/").status, 200);
  // The monitor's own threads: the pool keeps one HTTP thread.
  const int before = wait_for_threads(pid, 0, 5s);

  // Half of them send a request and keep the connection, half send
  // nothing.
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> open;
  for (int i = 0; i < 1000; ++i) {
    open.push_back(connect(port));
    if (i % 2 == 0) send_all(*open.back(), get_head(port, "/isalive/"));
  }
  int most = 0;
  for (int i = 0; i < 10; ++i) {
    most = std::max(most, threads_of(pid));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LE(most, before + kThreads) << "before: " << before;

  // A page still answers, or is told to come back.
  {
    const auto page = connect(port);
    send_all(*page, get_head(port, "/isalive/"));
    const int status = status_within(*page, 20s);
    EXPECT_TRUE(status == 200 || status == 503) << status;
  }
  // Those beyond the threads and the queue were answered 503 at once.
  int refused = 0;
  for (std::size_t i = open.size() - 100; i < open.size(); ++i) {
    refused += status_within(*open[i], 1s) == 503 ? 1 : 0;
  }
  EXPECT_GE(refused, 90);
  EXPECT_LE(std::max(most, threads_of(pid)), before + kThreads);

  open.clear();
  EXPECT_LE(wait_for_threads(pid, before, 30s), before);
  EXPECT_EQ(http(port, "GET", "/isalive/").status, 200);
}

TEST(HttpThreads, AsManySlowRequestsAsThreadsAreAllServed) {
  MonitorProcess monitor(bounded());
  const int port = monitor.http_port();
  // All but one of the threads read requests whose headers come slowly ...
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> slow;
  const auto head = get_head(port, "/isalive/");
  const auto half = head.size() / 2;
  for (int i = 0; i < kThreads - 1; ++i) {
    slow.push_back(connect(port));
    send_all(*slow.back(), head.substr(0, half));
  }
  std::this_thread::sleep_for(1s);
  // ... the last one serves a page meanwhile ...
  {
    const auto page = connect(port);
    send_all(*page, head);
    EXPECT_EQ(status_within(*page, 10s), 200);
  }
  // ... and each slow one is answered once it is whole.
  for (auto& socket : slow) send_all(*socket, head.substr(half));
  for (auto& socket : slow) EXPECT_EQ(status_within(*socket, 10s), 200);
}

/// Opens the live-update websocket; its status.
int open_live(const int _port,
              std::vector<std::unique_ptr<Poco::Net::WebSocket>>* _open) {
  Poco::Net::HTTPClientSession session("127.0.0.1",
                                       static_cast<Poco::UInt16>(_port));
  Poco::Net::HTTPRequest request("GET", "/ws/", "HTTP/1.1");
  request.setHost("localhost", static_cast<Poco::UInt16>(_port));
  request.set("Origin", "http://localhost:" + std::to_string(_port));
  Poco::Net::HTTPResponse response;
  try {
    _open->push_back(
        std::make_unique<Poco::Net::WebSocket>(session, request, response));
  } catch (const Poco::Exception&) {
  }
  return static_cast<int>(response.getStatus());
}

TEST(HttpThreads, OpenPagesHoldAtMostHalfOfTheThreads) {
  MonitorProcess monitor(bounded());
  const int port = monitor.http_port();
  std::vector<std::unique_ptr<Poco::Net::WebSocket>> pages;
  for (int i = 0; i < kThreads / 2; ++i) {
    EXPECT_EQ(open_live(port, &pages), 101) << i;
  }
  EXPECT_EQ(open_live(port, &pages), 503);
  // The other half serves requests, as many at once as it has threads.
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> slow;
  const auto head = get_head(port, "/isalive/");
  for (int i = 0; i < kThreads / 2; ++i) {
    slow.push_back(connect(port));
    send_all(*slow.back(), head.substr(0, 10));
  }
  std::this_thread::sleep_for(500ms);
  for (auto& socket : slow) send_all(*socket, head.substr(10));
  for (auto& socket : slow) EXPECT_EQ(status_within(*socket, 10s), 200);
  // A page that closes gives its place to the next.
  pages.front()->shutdown();
  pages.erase(pages.begin());
  int status = 0;
  for (int i = 0; i < 50 && status != 101; ++i) {
    std::this_thread::sleep_for(200ms);
    status = open_live(port, &pages);
  }
  EXPECT_EQ(status, 101);
}

/// The answer that has arrived on _socket already, if any: its status, or
/// -1 when nothing has come yet.
int status_if_arrived(Poco::Net::StreamSocket& _socket) {
  if (!_socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) {
    return -1;
  }
  return status_within(_socket, 1s);
}

/// Connections that send _head a byte every _pause, each until it is
/// answered (or the bytes run out), on a thread of their own; the statuses
/// they were answered with, once stopped.
class Tricklers {
 public:
  Tricklers(const int _port, const int _count, const std::string& _head,
            const std::chrono::milliseconds _pause)
      : statuses_(static_cast<std::size_t>(_count), -1) {
    for (int i = 0; i < _count; ++i) sockets_.push_back(connect(_port));
    thread_ = std::thread([this, _head, _pause] {
      for (std::size_t sent = 0; sent < _head.size() && !stop_; ++sent) {
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
          if (statuses_[i] != -1) continue;
          statuses_[i] = status_if_arrived(*sockets_[i]);
          if (statuses_[i] != -1) continue;
          try {
            send_all(*sockets_[i], _head.substr(sent, 1));
          } catch (const Poco::Exception&) {
            statuses_[i] = 0;
          }
        }
        const auto until = std::chrono::steady_clock::now() + _pause;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(20ms);
        }
      }
    });
  }

  ~Tricklers() { stop(); }

  std::vector<int> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
      if (statuses_[i] == -1) statuses_[i] = status_if_arrived(*sockets_[i]);
    }
    return statuses_;
  }

 private:
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> sockets_;
  std::vector<int> statuses_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

/// Request headers that take long to send: a header of 100 bytes before
/// their end.
std::string long_head(const int _port) {
  return "GET /isalive/ HTTP/1.1\r\nHost: localhost:" + std::to_string(_port) +
         "\r\nX-Slow: " + std::string(100, 'x') + "\r\n\r\n";
}

TEST(HttpThreads, SlowHeadersOnEveryThreadLeaveOtherClientsServed) {
  // Every thread reads headers that come a byte a second (never silent for
  // the 3 s of requestIdleTimeout), for as long as the test goes on.
  MonitorProcess monitor(bounded());
  const int port = monitor.http_port();
  Tricklers slow(port, kThreads, long_head(port), 1s);
  std::this_thread::sleep_for(1s);
  // Another client is answered within the headers' time, not when the
  // slow ones are done, and so is the one after it.
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto page = connect(port);
    send_all(*page, get_head(port, "/isalive/"));
    EXPECT_EQ(status_within(*page, 8s), 200) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << i;
  }
  // The slow ones were told that their headers were late.
  const auto statuses = slow.stop();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 408), kThreads)
      << testing::PrintToString(statuses);
}

TEST(HttpThreads, AConnectionBeyondTheThreadsAndTheQueueIsRefusedAtOnce) {
  // Four threads and a queue of four, all taken by slow clients: clients
  // that send part of their headers at once, and clients that trickle them.
  for (const bool trickling : {false, true}) {
    MonitorOptions options;
    options.monitor_settings =
        "\"maxHttpThreads\": 4, \"requestIdleTimeout\": 20";
    MonitorProcess monitor(options);
    const int port = monitor.http_port();
    // Each closes once answered, so that its thread serves the next.
    const auto head =
        "GET /isalive/ HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
        "\r\nConnection: close\r\n\r\n";
    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> slow;
    std::unique_ptr<Tricklers> tricklers;
    if (trickling) {
      tricklers = std::make_unique<Tricklers>(port, 8, long_head(port), 2s);
    } else {
      for (int i = 0; i < 8; ++i) {
        slow.push_back(connect(port));
        send_all(*slow.back(), head.substr(0, 10));
      }
    }
    std::this_thread::sleep_for(500ms);
    // The next is told to come back, at once and when.
    const auto start = std::chrono::steady_clock::now();
    const auto further = connect(port);
    send_all(*further, head);
    further->setReceiveTimeout(Poco::Timespan(12, 0));
    std::string got;
    char buf[2048];
    try {
      while (got.find("\r\n\r\n") == std::string::npos) {
        const int n = further->receiveBytes(buf, sizeof(buf));
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
    } catch (const Poco::Exception&) {
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0U) << trickling << ": " << got;
    EXPECT_NE(got.find("Retry-After: "), std::string::npos) << got;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << trickling;
    if (trickling) continue;
    // The slow clients are served once whole.
    for (auto& socket : slow) send_all(*socket, head.substr(10));
    int served = 0;
    for (auto& socket : slow) served += status_within(*socket, 10s) == 200;
    EXPECT_EQ(served, 8);
  }
}

}  // namespace
}  // namespace kelto::test::monitor
