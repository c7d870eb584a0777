// Benchmark of the command server and the framing (run by hand):
//  1. round trips of "is_alive" per second with 16 concurrent clients
//     against a real kelto-engine (with an in-process stand-in monitor);
//  2. the latency of "is_alive" and "list_data_frames" (median, p99, max)
//     while 100 idle connections are open (goal: p99 below 100 ms);
//  3. queries per second with 100 concurrent clients sending
//     "list_data_frames" back to back, and how many failed (goal: none);
//  4. the rate at which Sender/Receiver move one 256 MiB string from one
//     thread to another over a loopback socket.
// Usage: bench_srv_bench [seconds for part 1 (default 5)]

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point _begin) {
  return std::chrono::duration<double>(Clock::now() - _begin).count();
}

void bench_is_alive(double _seconds) {
  kelto::test::EngineProcess engine;
  const int port = engine.port();
  const std::string cmd = R"({"type_":"is_alive","name_":""})";
  constexpr int NUM_CLIENTS = 16;
  std::atomic<bool> stop = false;
  std::atomic<long> done = 0;
  std::atomic<long> failed = 0;
  std::vector<std::thread> clients;
  const auto begin = Clock::now();
  for (int c = 0; c < NUM_CLIENTS; ++c) {
    clients.emplace_back([&] {
      while (!stop.load()) {
        try {
          kelto::test::Connection conn(port);
          conn.send_string(cmd);
          // The engine closes the connection without a reply.
          if (conn.try_recv_string()) {
            ++failed;
          } else {
            ++done;
          }
        } catch (...) {
          ++failed;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(_seconds));
  stop = true;
  for (auto& t : clients) {
    t.join();
  }
  const double elapsed = seconds_since(begin);
  std::printf(
      "is_alive: %ld round trips in %.2f s with %d clients = %.0f per s "
      "(%ld failed)\n",
      done.load(), elapsed, NUM_CLIENTS, done.load() / elapsed, failed.load());
}

/// One round trip of _cmd; false when the answer was not the expected
/// kind (is_alive: a close without reply; others: one reply).
bool round_trip(const int _port, const std::string& _cmd,
                const bool _reply_expected) {
  kelto::test::Connection conn(_port);
  conn.send_string(_cmd);
  const auto reply = conn.try_recv_string();
  return reply.has_value() == _reply_expected;
}

void bench_latency_with_idle_connections() {
  kelto::test::EngineProcess engine;
  const int port = engine.port();
  std::vector<std::unique_ptr<kelto::test::Connection>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<kelto::test::Connection>(port));
  }
  for (const auto& [name, cmd, reply] :
       std::vector<std::tuple<std::string, std::string, bool>>{
           {"is_alive", R"({"type_":"is_alive","name_":""})", false},
           {"list_data_frames", R"({"type_":"list_data_frames","name_":""})",
            true}}) {
    std::vector<double> ms;
    long failed = 0;
    // Within the 10 s that the idle connections may wait for their first
    // frame, so that all of them stay open throughout.
    const auto until = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < until && ms.size() < 2000) {
      const auto begin = Clock::now();
      try {
        if (!round_trip(port, cmd, reply)) {
          ++failed;
        }
      } catch (...) {
        ++failed;
      }
      ms.push_back(seconds_since(begin) * 1e3);
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "%s with 100 idle connections open: %zu requests, median %.3f ms, "
        "p99 %.3f ms, max %.3f ms (%ld failed; goal: p99 below 100 ms)\n",
        name.c_str(), ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100],
        ms.back(), failed);
  }
}

void bench_queries_per_second(const double _seconds) {
  kelto::test::EngineProcess engine;
  const int port = engine.port();
  const std::string cmd = R"({"type_":"list_data_frames","name_":""})";
  constexpr int NUM_CLIENTS = 100;
  std::atomic<bool> stop = false;
  std::atomic<long> done = 0;
  std::atomic<long> failed = 0;
  std::vector<std::thread> clients;
  const auto begin = Clock::now();
  for (int c = 0; c < NUM_CLIENTS; ++c) {
    clients.emplace_back([&] {
      while (!stop.load()) {
        try {
          if (round_trip(port, cmd, true)) {
            ++done;
          } else {
            ++failed;
          }
        } catch (...) {
          ++failed;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(_seconds));
  stop = true;
  for (auto& t : clients) {
    t.join();
  }
  const double elapsed = seconds_since(begin);
  std::printf(
      "list_data_frames: %ld queries in %.2f s with %d clients = %.0f per s "
      "(%ld failed; goal: none)\n",
      done.load(), elapsed, NUM_CLIENTS, done.load() / elapsed, failed.load());
}

void bench_string_transfer() {
  constexpr std::size_t SIZE = std::size_t(256) << 20;
  std::string payload(SIZE, '\0');
  for (std::size_t i = 0; i < SIZE; i += 4096) {
    payload[i] = static_cast<char>(i / 4096);
  }

  Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
  Poco::Net::StreamSocket sender_socket(server.address());
  Poco::Net::StreamSocket receiver_socket = server.acceptConnection();

  for (int round = 0; round < 3; ++round) {
    const auto begin = Clock::now();
    std::thread sender([&] {
      engine::communication::Sender::send_string(payload, &sender_socket);
    });
    const auto received =
        engine::communication::Receiver::recv_string(&receiver_socket);
    const double elapsed = seconds_since(begin);
    sender.join();
    if (received != payload) {
      std::cerr << "the received string differs" << std::endl;
      std::exit(1);
    }
    std::printf("string of 256 MiB: %.3f s = %.0f MB/s\n", elapsed,
                SIZE / elapsed / 1e6);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  std::signal(SIGPIPE, SIG_IGN);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  bench_is_alive(seconds);
  bench_latency_with_idle_connections();
  bench_queries_per_second(seconds);
  bench_string_transfer();
  return 0;
}
