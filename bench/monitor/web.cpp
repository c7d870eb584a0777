// The monitor's HTTP front door under load: wrk drives 100 keep-alive
// connections for 10 s at "/isalive/" and at "/getcpuusage/" (with a
// session cookie) while 50 websocket pages are open and a stand-in engine
// posts 100 project notices a second; afterwards every page must still have
// received its "monitor" and "update" events.
// Usage: bench_monitor_web <folder of the monitor program> [seconds]

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>
#include <unistd.h>

#include "framing/Framing.hpp"

namespace {

// Binding to port 0 lets the kernel pick an unused port, which is then read back from the bound
// address. The socket closes on return, so the port is free again for the monitor to bind.
int free_port() {
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  return s.address().port();
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the function returns.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

/// One TCP command to the monitor, its replies ignored.
void tcp_command(int port, const std::string& text) {
  Poco::Net::StreamSocket s;
  s.connect(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
  framing::send_string(s, text);
  char buf[256];
  // receiveBytes gives 0 once the peer has closed its side, so the call lasts until the monitor
  // has ended the connection.
  while (s.receiveBytes(buf, sizeof(buf)) > 0) {
  }
}

// Runs wrk with 4 threads and 100 connections and returns what it printed, blocking for the whole
// run. Standard output and standard error share one pipe, so wrk's error messages land in the
// report too.
std::string run_wrk(int port, const std::string& path,
                    const std::string& cookie, int seconds) {
  Poco::Process::Args args = {
      "-t4", "-c100", "-d" + std::to_string(seconds) + "s", "--latency"};
  if (!cookie.empty()) {
    // The option and its value are separate arguments and no shell is involved, so the cookie
    // needs no quoting.
    args.push_back("-H");
    args.push_back("Cookie: " + cookie);
  }
  args.push_back("http://localhost:" + std::to_string(port) + path);
  Poco::Pipe out;
  auto handle = Poco::Process::launch("wrk", args, nullptr, &out, &out);
  Poco::PipeInputStream in(out);
  std::string text;
  // The pipe is read to its end before the wait; the other way round, wrk could block on a full
  // pipe and never exit.
  Poco::StreamCopier::copyToString(in, text);
  handle.wait();
  return text;
}

// The counts of one websocket page: its reader thread writes them while main reads them, hence the
// atomics.
struct Page {
  std::atomic<int> monitor_events{0};
  std::atomic<int> update_events{0};
  std::atomic<bool> failed{false};
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << "usage: bench_monitor_web <folder of the monitor program> "
                 "[seconds]\n";
    return 2;
  }
  // The monitor is launched with another working directory, so a relative folder would no longer
  // lead to its program.
  const std::string bin = Poco::Path(argv[1]).makeAbsolute().toString();
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  // mkdtemp writes the chosen name into this array, so it can't be a string literal.
  char tmpl[] = "/tmp/kelto-bench-web-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  for (const char* dir : {"/projects", "/work", "/dist"}) {
    Poco::File(root + dir).createDirectories();
  }
  const int http_port = free_port();
  // The first port is already released, so the kernel may hand it out again; the draw repeats
  // until the two differ.
  int tcp_port = free_port();
  while (tcp_port == http_port) tcp_port = free_port();
  write_file(root + "/config.json",
             "{\"projectDirectory\": \"" + root +
                 "/projects/\", \"monitor\": {\"httpPort\": " +
                 std::to_string(http_port) + ", \"tcpPort\": " +
                 std::to_string(tcp_port) + ", \"launchBrowser\": false}}");
  write_file(root + "/environment.json",
             "{\"monitor\": {\"eventURL\": \"\", \"baseURL\": \"\"}}");
  Poco::Pipe sink;
  auto monitor = Poco::Process::launch(bin + "/monitor", {"-token=bench"},
                                       root + "/work", nullptr, &sink, &sink);
  // Drains the monitor's output for as long as it runs, since a full pipe would block it. The
  // thread ends by itself when the pipe closes.
  std::thread([sink]() mutable {
    Poco::PipeInputStream in(sink);
    std::string drop;
    Poco::StreamCopier::copyToString(in, drop);
  }).detach();

  std::string cookie;
  // Polls until the monitor answers: a refused connection costs 100 ms, so 100 of them give it
  // about 10 s to start.
  for (int i = 0; i < 100 && cookie.empty(); ++i) {
    try {
      Poco::Net::HTTPClientSession s("127.0.0.1",
                                     static_cast<Poco::UInt16>(http_port));
      Poco::Net::HTTPRequest req("GET", "/verifytoken/bench", "HTTP/1.1");
      req.setHost("localhost", static_cast<Poco::UInt16>(http_port));
      s.sendRequest(req);
      Poco::Net::HTTPResponse res;
      s.receiveResponse(res);
      const auto set = res.get("Set-Cookie", "");
      // Keeps only the name and value: "a=b; Path=/" becomes "a=b". Without a semicolon the whole
      // header value is taken.
      cookie = set.substr(0, set.find(';'));
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (cookie.empty()) {
    std::cerr << "the monitor did not start\n";
    return 1;
  }

  // 50 pages, each a websocket of its own that counts its events.
  std::atomic<bool> stop{false};
  // Held by pointer because atomics can't be moved and the reader threads need addresses that stay
  // put while the vector grows.
  std::vector<std::unique_ptr<Page>> pages;
  std::vector<std::thread> readers;
  for (int i = 0; i < 50; ++i) {
    pages.push_back(std::make_unique<Page>());
    // The page pointer is captured by value, as pages.back() changes with the next turn; the rest
    // is by reference, so main must join the threads before those variables go.
    readers.emplace_back([&, page = pages.back().get()] {
      try {
        Poco::Net::HTTPClientSession s("127.0.0.1",
                                       static_cast<Poco::UInt16>(http_port));
        Poco::Net::HTTPRequest req("GET", "/ws/", "HTTP/1.1");
        req.setHost("localhost", static_cast<Poco::UInt16>(http_port));
        req.set("Origin", "http://localhost:" + std::to_string(http_port));
        req.set("Cookie", cookie);
        Poco::Net::HTTPResponse res;
        Poco::Net::WebSocket ws(s, req, res);
        // Two seconds without a frame throw a timeout, which marks the page as failed and also
        // bounds the wait once stop is set.
        ws.setReceiveTimeout(Poco::Timespan(2, 0));
        std::vector<char> buf(1 << 16);
        while (!stop.load()) {
          int flags = 0;
          const int n =
              ws.receiveFrame(buf.data(), static_cast<int>(buf.size()), flags);
          if (n <= 0) break;
          // Only the first 20 bytes are searched, so an event's quoted name must end within them,
          // and the same word deeper in the payload isn't counted.
          const std::string head(buf.data(), std::min(n, 20));
          if (head.find("\"monitor\"") != std::string::npos)
            ++page->monitor_events;
          if (head.find("\"update\"") != std::string::npos)
            ++page->update_events;
        }
      } catch (const Poco::Exception& ex) {
        std::cerr << "page: " << ex.displayText() << "\n";
        page->failed = true;
      }
    });
  }

  // The engine's notices: 100 a second.
  std::thread notices([&] {
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      try {
        tcp_command(tcp_port,
                    "{\"type_\":\"postpipeline\",\"project_\":\"bench\","
                    "\"body_\":{\"name\":\"p\"}}");
      } catch (const Poco::Exception& ex) {
        std::cerr << "notice: " << ex.displayText() << "\n";
      }
      // The deadline advances by a fixed 10 ms: a command that took 3 ms is followed by a 7 ms
      // sleep, and after a slow one the next go out without a pause until the schedule is met
      // again.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });

  // Gives the pages time to connect before the baseline is taken.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<int> before;
  for (const auto& p : pages) before.push_back(p->monitor_events.load());
  std::cout << "== /isalive/ ==\n"
            << run_wrk(http_port, "/isalive/", "", seconds);
  std::cout << "== /getcpuusage/ with the session cookie ==\n"
            << run_wrk(http_port, "/getcpuusage/", cookie, seconds);
  int min_monitor = 1 << 30;
  int min_update = 1 << 30;
  int min_gain = 1 << 30;
  int failed = 0;
  // Read while the pages are still running, so a timeout during the shutdown below can't count as
  // a failure.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    min_monitor = std::min(min_monitor, pages[i]->monitor_events.load());
    min_update = std::min(min_update, pages[i]->update_events.load());
    min_gain = std::min(min_gain, pages[i]->monitor_events.load() - before[i]);
    failed += pages[i]->failed ? 1 : 0;
  }
  // Must precede the joins, as both kinds of thread loop until they see it. The monitor is stopped
  // only after them, so they don't lose their peer midway.
  stop = true;
  notices.join();
  for (auto& t : readers) t.join();
  std::cout << "pages: 50, failed: " << failed
            << ", fewest monitor events of a page: " << min_monitor
            << " (during the load: " << min_gain
            << "), fewest update events: " << min_update << "\n";
  ::kill(monitor.id(), SIGTERM);
  // Waits for the exit before the folder the monitor works in is removed.
  monitor.wait();
  Poco::File(root).remove(true);
  // The minimums make a single starved page enough to fail the run.
  return failed == 0 && min_gain > 0 && min_update > 0 ? 0 : 1;
}
