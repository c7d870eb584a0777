// How many threads of a run of fibers take fibers, from the cores that
// other work leaves free.
#include "fibers/Pace.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "util/Parser.hpp"

namespace fibers {

namespace {

/// The system's cores.
size_t online_cores() {
  return std::max<unsigned>(std::thread::hardware_concurrency(), 1);
}

/// The cores of the process's CPU affinity, at most _online (all of them
/// where it cannot be read).
size_t allowed_cores(const size_t _online) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    return _online;
  }
  const auto allowed = static_cast<size_t>(CPU_COUNT(&set));
  return allowed > 0 ? std::min(allowed, _online) : _online;
}

/// The CPUs of the control group's quota, rounded up (0: none), read
/// again at most once a second.
size_t quota_cores() {
  static std::mutex mtx;
  static bool known = false;
  static Pace::Clock::time_point read_at;
  static size_t cores = 0;
  const auto now = Pace::Clock::now();
  std::lock_guard<std::mutex> lock(mtx);
  if (!known || now - read_at > std::chrono::seconds(1)) {
    std::ifstream file("/proc/self/cgroup");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const auto quota = Pace::cgroup_cpu_quota(text, "/sys/fs/cgroup");
    cores = quota ? static_cast<size_t>(std::ceil(*quota)) : 0;
    known = true;
    read_at = now;
  }
  return cores;
}

/// The first line of _file split into words (none where it cannot be read).
std::vector<std::string> read_words(const std::filesystem::path& _file) {
  std::ifstream file(_file);
  std::string line;
  std::vector<std::string> words;
  if (!std::getline(file, line)) {
    return words;
  }
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  return words;
}

/// _text as a finite number, or none.
std::optional<double> to_number(const std::string& _text) {
  const auto [x, ok] = util::Parser::to_double(_text);
  if (ok && std::isfinite(x)) {
    return x;
  }
  return std::nullopt;
}

}  // namespace

Pace::Pace(const size_t _num_threads, const Clock::time_point _start,
           const size_t _groups, const size_t _usable)
    : current_(std::max<size_t>(_num_threads, 1)),
      spare_(_groups > 1),
      next_(_start + first_interval) {
  const auto usable = _usable == 0 ? current_ : _usable;
  if (spare_) {
    // The fewest threads that take a group's shares in one, two, three or
    // four turns, and in more where fewer cores may be used.
    for (size_t turns = 1; turns <= 4 || counts_.back() > usable; ++turns) {
      const auto threads = (current_ + turns - 1) / turns;
      if (counts_.empty() || counts_.back() != threads) {
        counts_.push_back(threads);
      }
    }
  } else {
    const auto quarter = std::min(std::max<size_t>(current_ / 4, 1), usable);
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
  const auto online = online_cores();
  r.cores = allowed_cores(online);
  r.outside = online - r.cores;
  r.quota = quota_cores();
  // The fourth field of /proc/loadavg: runnable / all threads. Where it
  // cannot be read, the cores count as free.
  std::ifstream file("/proc/loadavg");
  double l1 = 0.0, l5 = 0.0, l15 = 0.0;
  if (!(file >> l1 >> l5 >> l15 >> r.runnable)) {
    r.runnable = 0;
  }
  return r;
}

size_t Pace::usable_cores() {
  Reading r;
  r.cores = allowed_cores(online_cores());
  r.quota = quota_cores();
  return most_cores(r);
}

std::optional<double> Pace::cgroup_cpu_quota(
    const std::string& _proc_self_cgroup, const std::filesystem::path& _root) {
  std::optional<double> least;
  const auto take = [&](const std::optional<double>& _quota,
                        const std::optional<double>& _period) {
    if (_quota && _period && *_quota > 0.0 && *_period > 0.0) {
      const double cpus = *_quota / *_period;
      if (!least || cpus < *least) {
        least = cpus;
      }
    }
  };
  std::istringstream lines(_proc_self_cgroup);
  for (std::string line; std::getline(lines, line);) {
    // hierarchy:controllers:group
    const auto a = line.find(':');
    const auto b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) {
      continue;
    }
    const auto controllers = line.substr(a + 1, b - a - 1);
    const bool unified = line.substr(0, a) == "0" && controllers.empty();
    bool cpu = false;
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      cpu = cpu || name == "cpu";
    }
    if (!unified && !cpu) {
      continue;
    }
    // A group inside a container may be named from outside it, where only
    // the groups above it (the container's own at the mount's root) can be
    // read.
    const std::vector<std::filesystem::path> mounts =
        unified
            ? std::vector<std::filesystem::path>{_root, _root / "unified"}
            : std::vector<std::filesystem::path>{
                  _root / "cpu", _root / "cpu,cpuacct", _root / "cpuacct,cpu"};
    const auto group = std::filesystem::path(line.substr(b + 1));
    for (const auto& mount : mounts) {
      for (auto rel = group.relative_path();; rel = rel.parent_path()) {
        const auto dir = mount / rel;
        if (unified) {
          const auto words = read_words(dir / "cpu.max");
          if (words.size() == 2 && words[0] != "max") {
            take(to_number(words[0]), to_number(words[1]));
          }
        } else {
          const auto quota = read_words(dir / "cpu.cfs_quota_us");
          const auto period = read_words(dir / "cpu.cfs_period_us");
          if (quota.size() == 1 && period.size() == 1) {
            take(to_number(quota[0]), to_number(period[0]));
          }
        }
        if (rel.empty()) {
          break;
        }
      }
    }
  }
  return least;
}

size_t Pace::free_cores(const Reading& _r) {
  // Of the runnable threads, those of the run that are awake are not
  // other work. (Counting every thread in force instead would take the
  // run's sleeping waiters for free cores.) Other work takes the cores
  // outside the process's affinity first.
  const auto others = _r.runnable > _r.own ? _r.runnable - _r.own : 0;
  const auto here = others > _r.outside ? others - _r.outside : 0;
  auto free = _r.cores > here ? _r.cores - here : 0;
  if (_r.quota > 0) {
    free = std::min(free, _r.quota);
  }
  return free;
}

size_t Pace::most_cores(const Reading& _r) {
  return _r.quota > 0 ? std::min(_r.cores, _r.quota) : _r.cores;
}

bool Pace::holds(const size_t _threads, const size_t _free,
                 const size_t _most) const {
  // Beside other work, a quarter more threads than free cores take a
  // larger part of the busy cores; beyond the cores the process may use
  // there is none to take.
  return _threads <= _most &&
         (spare_ ? 4 * _threads <= 5 * _free + 4 : _threads <= _free);
}

size_t Pace::wanted(const size_t _free, const size_t _most) const {
  for (const auto c : counts_) {
    if (holds(c, _free, _most)) {
      return c;
    }
  }
  return counts_.back();
}

size_t Pace::start(const Reading& _r) {
  const auto free = free_cores(_r);
  const auto most = most_cores(_r);
  current_ = std::min(current_, wanted(free, most));
  room_ = holds(current_, free, most);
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
  const auto most = most_cores(_r);
  const auto want = wanted(free, most);
  room_ = holds(current_, free, most);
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
  room_ = holds(current_, free, most);
  // The reading that moved the count took the run's woken threads for
  // other work, so that it may find no room for the count it sets: the
  // next look, which tells whether the threads in force have their cores,
  // comes as soon as a run's first looks.
  next_ = _r.now + first_interval;
  return current_;
}

}  // namespace fibers
