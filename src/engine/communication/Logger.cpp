// The engine's logger: every line goes to standard output at once and to the
// monitor through one queue drained by one thread (see Logger.hpp).

#include "engine/communication/Logger.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "engine/communication/Sender.hpp"

namespace engine {
namespace communication {

/// The lines waiting for the monitor and the one thread that sends them.
class Logger::Queue {
 public:
  explicit Queue(std::shared_ptr<const Monitor> _monitor)
      : monitor_(std::move(_monitor)) {}

  /// Starts the sending thread; it holds this object until it ends.
  static void start(const std::shared_ptr<Queue>& _self) {
    std::thread([_self] { _self->run(); }).detach();
  }

  /// Writes the line to standard output and queues it. Both happen under
  /// one lock, so that the monitor gets the lines in the order of the
  /// console.
  void log(const std::string& _msg) {
    std::lock_guard<std::mutex> order(order_mtx_);
    auto stamped = write_console(_msg);
    {
      std::lock_guard<std::mutex> lock(mtx_);
      if (waiting_bytes_ + stamped.size() > MAX_WAITING_BYTES) {
        ++dropped_;
        return;
      }
      waiting_bytes_ += stamped.size();
      waiting_.push_back(std::move(stamped));
      ++queued_;
    }
    cv_.notify_all();
  }

  bool flush(const std::chrono::milliseconds _timeout) {
    std::unique_lock<std::mutex> lock(mtx_);
    const auto target = queued_;
    return done_.wait_for(lock, _timeout,
                          [this, target] { return handled_ >= target; });
  }

  /// Asks the thread to end once the queue is empty and waits a bounded
  /// while for it, so that it does not outlive what it uses at exit.
  void stop() {
    std::unique_lock<std::mutex> lock(mtx_);
    stopping_ = true;
    cv_.notify_all();
    done_.wait_for(lock, std::chrono::seconds(2), [this] { return ended_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mtx_);
    while (true) {
      cv_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) {
        ended_ = true;
        done_.notify_all();
        return;
      }
      // Everything queued so far goes out in one turn of the lock.
      std::deque<std::string> batch;
      batch.swap(waiting_);
      waiting_bytes_ = 0;
      const auto dropped = std::exchange(dropped_, 0);
      lock.unlock();
      send_batch(batch);
      if (dropped > 0) {
        send_to_monitor(
            *monitor_,
            Monitor::ctime_now() + std::to_string(dropped) +
                " log lines did not reach the monitor, which did not keep up; "
                "the engine's standard output holds them.");
      }
      lock.lock();
      handled_ += batch.size();
      done_.notify_all();
    }
  }

  /// Sends the lines one by one while few wait. When many wait (a fit that
  /// logs every tree, many clients at once), consecutive lines go together
  /// as one entry: the monitor shows its entries separated by a blank line,
  /// as the lines themselves are, so its log reads the same, and the
  /// monitor accepts one connection per batch instead of one per line.
  void send_batch(const std::deque<std::string>& _batch) const {
    if (_batch.size() < JOIN_FROM) {
      for (const auto& stamped : _batch) {
        send_to_monitor(*monitor_, stamped);
      }
      return;
    }
    std::string joined;
    for (const auto& stamped : _batch) {
      if (!joined.empty() && joined.size() + stamped.size() > MAX_JOINED) {
        send_to_monitor(*monitor_, joined);
        joined.clear();
      }
      if (!joined.empty()) {
        joined += "\n\n";
      }
      joined += stamped;
    }
    if (!joined.empty()) {
      send_to_monitor(*monitor_, joined);
    }
  }

  /// From this many waiting lines on, lines are sent together, at most
  /// MAX_JOINED bytes in one entry.
  static constexpr std::size_t JOIN_FROM = 64;
  static constexpr std::size_t MAX_JOINED = std::size_t(1) << 20;

  std::shared_ptr<const Monitor> monitor_;

  /// Keeps the console and the queue in one order.
  std::mutex order_mtx_;

  std::mutex mtx_;
  std::condition_variable cv_;
  std::condition_variable done_;
  std::deque<std::string> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::size_t dropped_ = 0;

  /// Lines queued and lines sent (or failed) since the start.
  std::size_t queued_ = 0;
  std::size_t handled_ = 0;

  bool stopping_ = false;
  bool ended_ = false;
};

Logger::Logger(const std::shared_ptr<const Monitor>& _monitor)
    : monitor_(_monitor), queue_(std::make_shared<Queue>(_monitor)) {
  Queue::start(queue_);
}

Logger::~Logger() { queue_->stop(); }

std::string Logger::write_console(const std::string& _msg) {
  const auto time_str = Monitor::ctime_now();
  // One write per message, so that lines of different threads stay whole.
  std::ostringstream out;
  out << time_str << _msg << "\n\n";
  std::cout << out.str() << std::flush;
  return time_str + _msg;
}

void Logger::send_to_monitor(const Monitor& _monitor,
                             const std::string& _stamped) {
  try {
    const auto socket = _monitor.connect(true);
    Sender::send_string(_monitor.make_cmd("log", Poco::JSON::Object()),
                        socket.get());
    Sender::send_string(_stamped, socket.get());
    // The monitor reads the line, stores it and closes the connection. It
    // serves each connection on a thread of its own, so a next line sent
    // before that could be stored first. Whatever it sends back is dropped.
    try {
      char buf[256];
      while (socket->receiveBytes(buf, sizeof(buf)) > 0) {
      }
    } catch (std::exception&) {
      // The line was sent; a monitor that resets or is slow to close only
      // loses the guarantee of order for the next line.
    }
  } catch (std::exception& e) {
    std::cout << ("Could not send the log message to the Kelto monitor: " +
                  std::string(e.what()) + "\n\n")
              << std::flush;
  }
}

void Logger::log(const std::string& _msg) const { queue_->log(_msg); }

void Logger::log_in_background(const std::string& _msg) const {
  queue_->log(_msg);
}

bool Logger::flush(const std::chrono::milliseconds _timeout) const {
  return queue_->flush(_timeout);
}

}  // namespace communication
}  // namespace engine
