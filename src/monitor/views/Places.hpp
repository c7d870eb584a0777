#ifndef MONITOR_VIEWS_PLACES_HPP_
#define MONITOR_VIEWS_PLACES_HPP_

// The places of a group of routes: a bound on the requests served at once, so
// that the memory and threads they hold stay bounded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace monitor::views {

/// The places of a group of routes: at most `_limit` requests are served
/// at once, so that the memory and threads they hold stay bounded; the
/// others wait.
class Places {
 public:
  explicit Places(std::int64_t _limit) : free_(_limit) {}

  /// Takes a place, waiting at most `_patience`; false when none came.
  bool take(std::chrono::milliseconds _patience) {
    std::unique_lock<std::mutex> lock(mtx_);
    if (!cv_.wait_for(lock, _patience, [this] { return free_ > 0; })) {
      return false;
    }
    --free_;
    return true;
  }

  void give_back() {
    {
      const std::lock_guard<std::mutex> lock(mtx_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mtx_;
  std::condition_variable cv_;
  std::int64_t free_;
};

/// A place taken, given back when this goes.
class Place {
 public:
  explicit Place(Places& _places) : places_(_places) {}
  ~Place() { places_.give_back(); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

 private:
  Places& places_;
};

/// How long a request waits for a place before it is answered 503.
inline constexpr std::chrono::seconds PLACE_PATIENCE{120};

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_PLACES_HPP_
