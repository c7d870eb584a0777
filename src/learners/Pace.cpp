#include "learners/Pace.hpp"

#include <algorithm>
#include <fstream>
#include <thread>

namespace learners {

Pace::Pace(const size_t _num_threads, const Clock::time_point _start,
           const size_t _groups)
    : current_(std::max<size_t>(_num_threads, 1)),
      spare_(_groups > 1),
      next_(_start + first_interval) {
  if (spare_) {
    // The fewest threads that take a group's shares in one, two, three or
    // four turns.
    for (size_t turns = 1; turns <= 4; ++turns) {
      const auto threads = (current_ + turns - 1) / turns;
      if (counts_.empty() || counts_.back() != threads) {
        counts_.push_back(threads);
      }
    }
  } else {
    const auto quarter = std::max<size_t>(current_ / 4, 1);
    for (auto threads = current_; threads >= quarter; --threads) {
      counts_.push_back(threads);
    }
  }
  if (counts_.size() < 2) {
    // One thread has nothing to choose.
    next_ = Clock::time_point::max();
  }
}

Pace::Reading Pace::read(const size_t _own) {
  Reading r;
  r.now = Clock::now();
  r.own = _own;
  r.cores = std::max<unsigned>(std::thread::hardware_concurrency(), 1);
  // The fourth field of /proc/loadavg: runnable / all threads. Where it
  // cannot be read, the cores count as free.
  std::ifstream file("/proc/loadavg");
  double l1 = 0.0, l5 = 0.0, l15 = 0.0;
  if (!(file >> l1 >> l5 >> l15 >> r.runnable)) {
    r.runnable = 0;
  }
  return r;
}

size_t Pace::free_cores(const Reading& _r) {
  // Of the runnable threads, those of the run that are awake are not
  // other work. (Counting every thread in force instead would take the
  // run's sleeping waiters for free cores.)
  const auto others = _r.runnable > _r.own ? _r.runnable - _r.own : 0;
  return _r.cores > others ? _r.cores - others : 0;
}

bool Pace::holds(const size_t _threads, const size_t _free) const {
  return spare_ ? 4 * _threads <= 5 * _free + 4 : _threads <= _free;
}

size_t Pace::wanted(const size_t _free) const {
  for (const auto c : counts_) {
    if (holds(c, _free)) {
      return c;
    }
  }
  return counts_.back();
}

size_t Pace::start(const Reading& _r) {
  const auto free = free_cores(_r);
  current_ = std::min(current_, wanted(free));
  room_ = holds(current_, free);
  return current_;
}

size_t Pace::look(const Reading& _r) {
  if (_r.now < next_) {
    return 0;
  }
  // A run that starts beside busy cores steps aside within its first
  // looks, which come sooner.
  next_ = _r.now + (++num_looks_ < looks_to_change ? first_interval : interval);
  const auto free = free_cores(_r);
  const auto want = wanted(free);
  room_ = holds(current_, free);
  if (want == current_) {
    looks_ = 0;
    return 0;
  }
  // Looks in a row that call for fewer threads (or for more) count
  // together, whichever of the counts each calls for: the run's threads
  // that a wait's end has woken count as asleep until they get a core, so
  // that beside busy cores one reading calls for half the threads and the
  // next for a quarter. The count moves to the middle one of those called
  // for.
  const bool fewer = want < current_;
  if (looks_ > 0 && fewer != (wants_[0] < current_)) {
    looks_ = 0;
  }
  wants_[looks_] = want;
  if (++looks_ < looks_to_change) {
    return 0;
  }
  looks_ = 0;
  auto sorted = wants_;
  std::sort(sorted.begin(), sorted.end());
  current_ = sorted[looks_to_change / 2];
  room_ = holds(current_, free);
  // The reading that moved the count took the run's woken threads for
  // other work, so that it may find no room for the count it sets: the
  // next look, which tells whether the threads in force have their cores,
  // comes as soon as a run's first looks.
  next_ = _r.now + first_interval;
  return current_;
}

}  // namespace learners
