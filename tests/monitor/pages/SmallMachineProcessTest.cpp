// The pages against the real monitor and engine within the bounds of a small
// machine and of slow clients: one user's 20 open pages and a running search
// are served with the HTTP threads that a machine of 4 cores gets by default,
// and an upload at 1 MiB/s is served while clients that trickle their
// headers on every thread are let go.

#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/config/Config.hpp"
#include "monitor/RawHttp.hpp"
#include "monitor/pages/PagesWithEngine.hpp"

namespace kelto::test::monitor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<MonitorProcess> monitor_with(const std::string& _settings) {
  MonitorOptions options;
  options.engine = "kelto-engine";
  options.monitor_settings = _settings;
  return std::make_unique<MonitorProcess>(options);
}

/// Opens a page's live-update websocket; its status.
int open_page(const int _http,
              std::vector<std::unique_ptr<Poco::Net::WebSocket>>* _open) {
  Poco::Net::HTTPClientSession session("127.0.0.1",
                                       static_cast<Poco::UInt16>(_http));
  Poco::Net::HTTPRequest request("GET", "/ws/", "HTTP/1.1");
  request.setHost("localhost", static_cast<Poco::UInt16>(_http));
  request.set("Origin", "http://localhost:" + std::to_string(_http));
  Poco::Net::HTTPResponse response;
  try {
    _open->push_back(
        std::make_unique<Poco::Net::WebSocket>(session, request, response));
  } catch (const Poco::Exception&) {
  }
  return static_cast<int>(response.getStatus());
}

void send_all(Poco::Net::StreamSocket& _socket, const std::string& _bytes) {
  std::size_t sent = 0;
  while (sent < _bytes.size()) {
    const int n = _socket.sendBytes(_bytes.data() + sent,
                                    static_cast<int>(_bytes.size() - sent));
    if (n <= 0) throw std::runtime_error("the monitor took no more bytes");
    sent += static_cast<std::size_t>(n);
  }
}

TEST(PagesOnFourCores, TwentyOpenPagesAndASearchAreServedByTheDefaultThreads) {
  if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
  const auto threads =
      ::monitor::config::MonitorConfig::default_http_threads(4);
  auto monitor = monitor_with("\"maxHttpThreads\": " + std::to_string(threads));
  const int http_port = monitor->http_port();
  const int port = start_project(*monitor, "p1");
  ASSERT_GT(port, 0) << monitor->err();
  std::string pipeline;
  try {
    pipeline = fit_small_pipeline(port);
  } catch (const std::exception& ex) {
    FAIL() << "fit: " << ex.what();
  }
  const auto launched =
      http(http_port, "POST", "/launchhyperopt/", {},
           "{\"project\":\"p1\",\"pipeline\":\"" + pipeline +
               "\",\"n_iter\":4,\"score\":\"rmse\",\"population_training\":"
               "\"pop\",\"population_validation\":\"pop\",\"peripheral\":"
               "[\"per\"],\"space\":{\"feature_learners_\":[{\"num_features_\":"
               "[2,5]}]}}");
  ASSERT_EQ(launched.status, 200) << launched.body;
  std::string search;
  try {
    Poco::JSON::Parser parser;
    search = parser.parse(launched.body)
                 .extract<Poco::JSON::Object::Ptr>()
                 ->getValue<std::string>("name");
  } catch (const std::exception&) {
  }
  ASSERT_FALSE(search.empty()) << launched.body;

  // One user's 20 open pages, each with its live updates ...
  std::vector<std::unique_ptr<Poco::Net::WebSocket>> pages;
  std::vector<int> refused;
  for (int i = 0; i < 20; ++i) {
    if (open_page(http_port, &pages) != 101) refused.push_back(i);
  }
  EXPECT_TRUE(refused.empty())
      << refused.size() << " of 20 pages had no live updates, the first "
      << (refused.empty() ? -1 : refused.front()) << "; threads: " << threads;

  // ... and their requests, over the six connections a browser opens to
  // one host, while the search runs.
  const std::vector<std::string> targets = {
      "/gethyperopttable/p1", "/getprojectdataframes/p1", "/getnumrows/p1",
      "/isalive/", "/getfittedpipelinesdata/p1/tag=hyperopt-" + search};
  std::atomic<int> failed = 0;
  std::atomic<int> answered = 0;
  std::vector<std::thread> browser;
  for (int c = 0; c < 6; ++c) {
    browser.emplace_back([&, c] {
      for (int i = 0; i < 60; ++i) {
        int status = 0;
        get(http_port, targets[(c + i) % targets.size()], &status);
        (status == 200 ? answered : failed) += 1;
      }
    });
  }
  for (auto& t : browser) t.join();
  EXPECT_EQ(failed.load(), 0) << answered.load() << " answered";
  EXPECT_EQ(answered.load(), 360);
  // The pages still have their live updates.
  int open = 0;
  for (auto& page : pages) {
    try {
      page->setReceiveTimeout(Poco::Timespan(0, 200000));
      char buf[256];
      int flags = 0;
      page->receiveFrame(buf, sizeof(buf), flags);
      ++open;
    } catch (const Poco::TimeoutException&) {
      ++open;  // open, with nothing to tell just now
    } catch (const Poco::Exception&) {
    }
  }
  EXPECT_EQ(open, static_cast<int>(pages.size()));
  EXPECT_NE(get(http_port, "/gethyperopttable/p1").find(search),
            std::string::npos);
}

TEST(SlowClientsOfThePages, AnUploadAtOneMiBASecondIsServedBesideSlowHeaders) {
  if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
  constexpr int THREADS = 8;
  auto monitor = monitor_with("\"maxHttpThreads\": " + std::to_string(THREADS) +
                              ", \"requestIdleTimeout\": 3");
  const int http_port = monitor->http_port();
  ASSERT_GT(start_project(*monitor, "p1"), 0) << monitor->err();

  // A CSV file of 20 MB (amounts, shops that repeat, some missing) ...
  std::string csv = "n,c\\n";
  std::int64_t rows = 0;
  while (csv.size() < (std::size_t(20) << 20)) {
    csv += (rows % 97 == 0 ? std::string() : std::to_string(rows % 100000)) +
           ",shop" + std::to_string(rows % 50) + "\\n";
    ++rows;
  }
  const std::string body =
      "{\"project\":\"p1\",\"name\":\"big\",\"roles\":{\"numerical\":[\"n\"],"
      "\"categorical\":[\"c\"]},\"csv\":\"" +
      csv + "\"}";
  // ... sent at 1 MiB/s in pieces of 32 KiB.
  std::atomic<int> uploaded = 0;
  std::thread upload_thread([&] {
    try {
      auto socket = connect(http_port);
      send_all(*socket, "POST /uploaddataframe/ HTTP/1.1\r\nHost: localhost:" +
                            std::to_string(http_port) +
                            "\r\nContent-Type: application/json\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n");
      const auto start = Clock::now();
      constexpr std::size_t PIECE = 32 << 10;
      for (std::size_t sent = 0; sent < body.size(); sent += PIECE) {
        send_all(*socket, body.substr(sent, PIECE));
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(
                            static_cast<double>(sent + PIECE) / (1 << 20))));
      }
      uploaded = status_within(*socket, 120s);
    } catch (const std::exception&) {
      uploaded = -1;
    }
  });

  // Meanwhile as many clients as threads trickle their headers, a byte a
  // second, never silent for the 3 s of requestIdleTimeout.
  std::this_thread::sleep_for(1s);
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> slow;
  for (int i = 0; i < THREADS; ++i) slow.push_back(connect(http_port));
  std::atomic<bool> stop = false;
  std::thread trickle([&] {
    const std::string head =
        "GET /isalive/ HTTP/1.1\r\nX-Slow: " + std::string(200, 'x') +
        "\r\n\r\n";
    for (std::size_t at = 0; at < head.size() && !stop; ++at) {
      for (auto& socket : slow) {
        try {
          send_all(*socket, head.substr(at, 1));
        } catch (const std::exception&) {
          // Let go by the monitor.
        }
      }
      for (int i = 0; i < 50 && !stop; ++i) std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(1s);
  // Other clients are served meanwhile.
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    auto page = connect(http_port);
    send_all(*page, "GET /isalive/ HTTP/1.1\r\nHost: localhost:" +
                        std::to_string(http_port) + "\r\n\r\n");
    EXPECT_EQ(status_within(*page, 8s), 200) << i;
    EXPECT_LT(Clock::now() - start, 8s) << i;
    std::this_thread::sleep_for(2s);
  }
  upload_thread.join();
  stop = true;
  trickle.join();
  EXPECT_EQ(uploaded.load(), 200);
  EXPECT_TRUE(eventually(
      http_port, "/getnumrows/p1",
      "{\"labels\":[\"big\"],\"data\":[[" + std::to_string(rows) + "]]}"))
      << get(http_port, "/getnumrows/p1");
}

}  // namespace
}  // namespace kelto::test::monitor
