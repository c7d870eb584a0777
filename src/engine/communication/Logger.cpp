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

/// The queue of stamped messages that background threads send to the
/// monitor.
class Logger::Background {
 public:
  /// More waiting messages than this make the caller send its own.
  static constexpr std::size_t MAX_WAITING = 4096;

  explicit Background(std::shared_ptr<const Monitor> _monitor)
      : monitor_(std::move(_monitor)) {}

  /// The threads that send. Each message travels on a connection of its
  /// own, which costs a connect and an accept by the monitor; a few threads
  /// keep up with commands arriving from many clients at once.
  static constexpr int NUM_THREADS = 4;

  /// Starts the threads that send; they hold this object until they end.
  static void start(const std::shared_ptr<Background>& _self) {
    for (int i = 0; i < NUM_THREADS; ++i) {
      std::thread([_self] { _self->run(); }).detach();
    }
  }

  /// Queues the message; false when too many are waiting.
  bool push(std::string _stamped) {
    {
      std::lock_guard<std::mutex> lock(mtx_);
      if (waiting_.size() >= MAX_WAITING) {
        return false;
      }
      waiting_.push_back(std::move(_stamped));
    }
    cv_.notify_one();
    return true;
  }

  /// Asks the thread to end once the queue is empty and waits a bounded
  /// while for it, so that it does not outlive what it uses at exit.
  void stop() {
    std::unique_lock<std::mutex> lock(mtx_);
    stopping_ = true;
    cv_.notify_all();
    done_.wait_for(lock, std::chrono::seconds(2),
                   [this] { return ended_ == NUM_THREADS; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mtx_);
    while (true) {
      cv_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) {
        ++ended_;
        done_.notify_all();
        return;
      }
      auto stamped = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      send_to_monitor(*monitor_, stamped);
      lock.lock();
    }
  }

  std::shared_ptr<const Monitor> monitor_;
  std::mutex mtx_;
  std::condition_variable cv_;
  std::condition_variable done_;
  std::deque<std::string> waiting_;
  bool stopping_ = false;
  int ended_ = 0;
};

Logger::Logger(const std::shared_ptr<const Monitor>& _monitor)
    : monitor_(_monitor), background_(std::make_shared<Background>(_monitor)) {
  Background::start(background_);
}

Logger::~Logger() { background_->stop(); }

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
  } catch (std::exception& e) {
    std::cout << ("Could not send the log message to the Kelto monitor: " +
                  std::string(e.what()) + "\n\n")
              << std::flush;
  }
}

void Logger::log(const std::string& _msg) const {
  send_to_monitor(*monitor_, write_console(_msg));
}

void Logger::log_in_background(const std::string& _msg) const {
  auto stamped = write_console(_msg);
  if (!background_->push(stamped)) {
    send_to_monitor(*monitor_, stamped);
  }
}

}  // namespace communication
}  // namespace engine
