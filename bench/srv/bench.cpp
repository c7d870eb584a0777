// Benchmark of the command server and the framing (run by hand):
//  1. round trips of "is_alive" per second with 16 concurrent clients
//     against a real kelto-engine (with an in-process stand-in monitor);
//  2. the rate at which Sender/Receiver move one 256 MiB string from one
//     thread to another over a loopback socket.
// Usage: bench_srv_bench [seconds for part 1 (default 5)]

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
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
  bench_string_transfer();
  return 0;
}
