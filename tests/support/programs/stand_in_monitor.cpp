// A stand-in for the monitor's TCP port: answers "isalive" with "yes" and
// every notice with "Success!", and prints what it receives.
// Usage: stand_in_monitor [port] [alive-answer]

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "support/StandInMonitor.hpp"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char* argv[]) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  kelto::test::StandInMonitor monitor(port);
  if (argc > 2) {
    monitor.set_alive_answer(argv[2]);
  }
  std::cout << "Stand-in monitor listening on port " << monitor.port()
            << std::endl;
  std::size_t printed = 0;
  while (!stop_requested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto received = monitor.received();
    for (; printed < received.size(); ++printed) {
      const auto& msg = received[printed];
      std::cout << msg.raw << (msg.extra.empty() ? "" : "\n" + msg.extra)
                << std::endl;
    }
  }
  return 0;
}
