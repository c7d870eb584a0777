// The meetings of one call's workers: barriers, sums and minima in the
// workers' order, items that the workers share, the stop of all at a failure.
#include "fibers/Communicator.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "fibers/Fibers.hpp"

namespace fibers {
namespace {

/// out[i] = the sum of the parts' entries i, in the order of the parts, for
/// i from _begin to _end. One cache line of every part is added up in
/// registers before the next line: taken one part after the other, each
/// pass over a piece of a reduction read only a short run of one part, and
/// many parts cost far more than their bytes.
void sum_in_order(const std::vector<std::span<const double>>& _parts,
                  const size_t _begin, const size_t _end, double* _out) {
  constexpr size_t kLine = 64 / sizeof(double);
  const auto num = _parts.size();
  size_t i = _begin;
  for (; i + kLine <= _end; i += kLine) {
    double line[kLine];
    const double* const first = _parts[0].data() + i;
    for (size_t j = 0; j < kLine; ++j) {
      line[j] = first[j];
    }
    for (size_t w = 1; w < num; ++w) {
      const double* const part = _parts[w].data() + i;
      for (size_t j = 0; j < kLine; ++j) {
        line[j] += part[j];
      }
    }
    std::copy(line, line + kLine, _out + i);
  }
  for (; i < _end; ++i) {
    double sum = _parts[0][i];
    for (size_t w = 1; w < num; ++w) {
      sum += _parts[w][i];
    }
    _out[i] = sum;
  }
}

}  // namespace

void Communicator::next_generation() {
  generation_.fetch_add(1, std::memory_order_release);
  Fibers::wake();
  cv_.notify_all();
}

void Communicator::wait(std::unique_lock<MeetingMutex>* _lock,
                        const size_t _generation) {
  wait_until(_lock, [this, _generation] {
    return generation_.load(std::memory_order_acquire) != _generation;
  });
}

template <class Done>
void Communicator::wait_until(std::unique_lock<MeetingMutex>* _lock,
                              const Done& _done) {
  // A waiter first spins a little, as collective steps follow each other
  // closely, then sleeps on the condition variable; each phase watches the
  // failure flag. A waiter that sees the new generation while spinning does
  // not take the lock again: the result of the step stays unchanged until
  // every worker, this one included, has arrived at the next step. Behind a
  // gate a waiter does not spin at all but makes room for a worker that
  // has yet to arrive.
  _lock->unlock();
  if (Fibers::in_fiber()) {
    wait_in_fiber(_done);
    return;
  }
  if (gate_) {
    gate_->leave();
  } else {
    for (size_t i = 0; i < spin_rounds_; ++i) {
      if (_done()) {
        return;
      }
      if (failed_) {
        stop();
      }
      relax();
    }
  }
  _lock->lock();
  // The bounded wait re-reads the failure flag even when no wake() comes.
  bool stopped = false;
  while (!_done()) {
    if (failed_) {
      stopped = true;
      break;
    }
    cv_.wait_for(*_lock, std::chrono::milliseconds(50));
  }
  _lock->unlock();
  if (gate_) {
    gate_->enter();
  }
  if (stopped) {
    stop();
  }
}

template <class Done>
void Communicator::wait_in_fiber(const Done& _done) {
  // The other fibers of the run that have something to do go first; only
  // when none has does the thread spin and then sleep, as a thread of its
  // own would. A sleep is bounded, so that fibers that wait for something
  // else get their turn again. The first spin of a wait is the long one
  // (fiber_spin_) where the pace found free cores for the run's threads at
  // its last look; before that look, beside busy cores and once the thread
  // has slept (a long wait), the thread spins as briefly as a thread of
  // its own. The long spin is counted from the start of the wait, or from
  // the fiber's return after a pause: a change of the run's word (another
  // fiber of the run ready to go on, items offered) sends the thread back
  // to look for fibers to run and then on spinning, not to sleep, where a
  // sleep would return at once and leave every later spin of the wait brief.
  bool slept = false;
  auto until = std::chrono::steady_clock::now() + fiber_spin_;
  while (true) {
    // Read first, so that a change that this look misses shows in pause()
    // and in the run's word (a new generation here, or another fiber of the
    // run ready to go on), which ends the spin and the sleep below.
    const auto seen = progress_.count.load();
    const auto word = Fibers::wake_word();
    if (_done()) {
      Fibers::proceed(&progress_);
      return;
    }
    if (failed_) {
      Fibers::proceed(&progress_);
      stop();
    }
    if (Fibers::pause(progress_, seen)) {
      until = std::chrono::steady_clock::now() + fiber_spin_;
      continue;
    }
    const bool brief = slept || !Fibers::cores_free();
    bool woken = false;
    for (size_t i = 1;; ++i) {
      if (_done() || failed_) {
        break;
      }
      if (i % 64 == 0 && Fibers::wake_word() != word) {
        woken = true;
        break;
      }
      if (brief ? i > spin_rounds_
                : i % 64 == 0 && std::chrono::steady_clock::now() >= until) {
        break;
      }
      relax();
    }
    if (woken && !brief && std::chrono::steady_clock::now() < until) {
      continue;
    }
    if (!_done() && !failed_) {
      Fibers::sleep(word, 50);
      slept = true;
    }
  }
}

void Communicator::barrier() {
  std::unique_lock<MeetingMutex> lock(mtx_);
  if (failed_) {
    lock.unlock();
    stop();
  }
  const size_t generation = generation_;
  if (++arrived_ == num_workers_) {
    arrived_ = 0;
    next_generation();
    lock.unlock();
    Fibers::proceed(&progress_);
    return;
  }
  wait(&lock, generation);
}

void Communicator::all_reduce_sum(std::vector<double>* _values) {
  if (_values->size() >= long_sum_ && num_workers_ > 1) {
    all_reduce_parallel(take_place(), _values, Op::sum);
    return;
  }
  all_reduce(_values, Op::sum, false);
}

size_t Communicator::take_place() {
  std::unique_lock<MeetingMutex> lock(mtx_);
  if (failed_) {
    lock.unlock();
    stop();
  }
  return take_place_locked();
}

size_t Communicator::take_place_locked() {
  const auto worker = ThreadDriver::current_worker();
  if (worker != ThreadDriver::npos && worker >= first_worker_ &&
      worker - first_worker_ < num_workers_) {
    return worker - first_worker_;
  }
  const auto place = places_taken_;
  places_taken_ = (places_taken_ + 1) % num_workers_;
  return place;
}

void Communicator::grow_sums(std::vector<double>* _sums, const size_t _n) {
  // Every entry is written before it is read: the room only grows, to the
  // length asked for (not to twice its length, as a resize would).
  if (_sums->size() < _n) {
    _sums->reserve(_n);
    _sums->resize(_n);
  }
}

void Communicator::all_reduce_sum(const size_t _worker,
                                  std::vector<double>* _values) {
  all_reduce_parallel(_worker, _values, Op::sum);
}

void Communicator::all_reduce_min(const size_t _worker,
                                  std::vector<double>* _values) {
  all_reduce_parallel(_worker, _values, Op::min);
}

void Communicator::all_reduce_parallel(const size_t _worker,
                                       std::vector<double>* _values,
                                       const Op _op) {
  const auto n = _values->size();
  if (num_workers_ == 1) {
    return;
  }
  if (n < parallel_size_ || _worker >= num_workers_) {
    all_reduce(_values, _op, false);
    return;
  }
  auto& sums = part_sums_[part_rounds_[_worker]++ % 2];
  // Nobody reads this round's buffer before the meeting: the last reader
  // (two rounds ago) has arrived here since.
  parts_[_worker] = *_values;
  if (_worker == 0) {
    grow_sums(&sums, n);
  }
  barrier();
  for (const auto& part : parts_) {
    if (part.size() != n) {
      throw std::invalid_argument(
          "Communicator: the workers reduce vectors of different lengths.");
    }
  }
  const auto chunk = (n + num_workers_ - 1) / num_workers_;
  const auto begin = std::min(n, _worker * chunk);
  const auto end = std::min(n, begin + chunk);
  // Each entry takes its terms in the order of the workers.
  double* const out = sums.data();
  if (_op == Op::sum) {
    sum_in_order(parts_, begin, end, out);
  } else {
    const double* const first = parts_[0].data();
    std::copy(first + begin, first + end, out + begin);
    for (size_t w = 1; w < num_workers_; ++w) {
      const double* const part = parts_[w].data();
      for (size_t i = begin; i < end; ++i) {
        if (std::isnan(out[i]) || part[i] < out[i]) {
          out[i] = part[i];
        }
      }
    }
  }
  barrier();
  std::copy(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(n),
            _values->begin());
}

void Communicator::all_reduce_sum_map(const std::span<double> _values,
                                      const size_t _unit,
                                      const size_t _sums_from,
                                      const SliceMap& _map,
                                      const SliceRead& _read) {
  if (_unit == 0) {
    throw std::invalid_argument("Communicator: a unit has no entries.");
  }
  const auto n = _values.size();
  const auto num_units = n / _unit;
  if (num_workers_ == 1 || n < parallel_size_) {
    // A short vector: summed into a vector of its own, so that the
    // caller's entries before _sums_from stay as they are (and are read
    // only once every worker has arrived: items that a worker offered may
    // write them until then).
    std::vector<double> sums;
    all_reduce(_values, Op::sum, false, 0, &sums);
    std::vector<double> out;
    _map(0, num_units, sums.data(), &out);
    const auto from = static_cast<std::ptrdiff_t>(std::min(n, _sums_from));
    std::copy(sums.begin() + from, sums.end(), _values.begin() + from);
    _read(out);
    return;
  }
  const auto worker = take_place();
  const auto round = part_rounds_[worker]++ % 2;
  auto& sums = part_sums_[round];
  auto& maps = piece_maps_[round];
  auto& next = next_piece_[round];
  const auto num_pieces = (num_units + units_per_piece_ - 1) / units_per_piece_;
  parts_[worker] = _values;
  if (worker == 0) {
    // Nobody uses this round's buffers and counter before the meeting: the
    // last user (two rounds ago) has arrived here since.
    grow_sums(&sums, n);
    maps.resize(std::max<size_t>(num_pieces, 1));
    next = 0;
  }
  barrier();
  for (const auto& part : parts_) {
    if (part.size() != n) {
      throw std::invalid_argument(
          "Communicator: the workers reduce vectors of different lengths.");
    }
  }
  double* const out = sums.data();
  // The rest after the last whole unit belongs to the last piece (or to a
  // piece of its own when there is no whole unit).
  const auto last_piece = std::max<size_t>(num_pieces, 1) - 1;
  while (true) {
    const auto piece = next.fetch_add(1);
    if (piece > last_piece) {
      break;
    }
    const auto first_unit = piece * units_per_piece_;
    const auto end_unit = std::min(num_units, first_unit + units_per_piece_);
    const auto begin = first_unit * _unit;
    const auto end = piece == last_piece ? n : end_unit * _unit;
    // Each entry takes its terms in the order of the workers.
    sum_in_order(parts_, begin, end, out);
    maps[piece].clear();
    _map(first_unit, end_unit, out, &maps[piece]);
  }
  barrier();
  // The results stay in place until the round after next: a worker that
  // writes a piece's again has passed a meeting that this one reaches only
  // after reading them.
  for (size_t piece = 0; piece < num_pieces; ++piece) {
    _read(maps[piece]);
  }
  const auto from = std::min(n, _sums_from);
  std::copy(sums.begin() + static_cast<std::ptrdiff_t>(from),
            sums.begin() + static_cast<std::ptrdiff_t>(n),
            _values.begin() + static_cast<std::ptrdiff_t>(from));
}

size_t Communicator::start_items(const size_t _num, const Item& _run) {
  const auto worker = take_place();
  const auto round = ++own_rounds_[worker];
  // The others take this worker's items once they see its round, and stop
  // taking them once they have run out; the entries are written again only
  // when every worker has left the last round's items (where a collective
  // call closed them, at once).
  const auto left_last = [this, round] {
    for (const auto& done : items_done_) {
      if (done.load(std::memory_order_acquire) + 1 < round) {
        return false;
      }
    }
    return true;
  };
  if (!left_last()) {
    std::unique_lock<MeetingMutex> lock(mtx_);
    wait_until(&lock, left_last);
  }
  items_[worker] = &_run;
  num_items_[worker] = _num;
  next_item_[worker].store(0, std::memory_order_relaxed);
  item_rounds_[worker].store(round, std::memory_order_release);
  tell_waiters();
  if (ThreadDriver::current_worker() == ThreadDriver::npos) {
    // Outside of a driver the places follow the order of arrival, which
    // only a meeting keeps apart from the next call's.
    barrier();
  }
  return worker;
}

void Communicator::tell_waiters() {
  if (Fibers::in_fiber()) {
    Fibers::wake();
    Fibers::proceed(&progress_);
    return;
  }
  // A waiter looks under the lock before it sleeps: taken once, the lock
  // orders this change before its next look.
  { const std::lock_guard<MeetingMutex> lock(mtx_); }
  cv_.notify_all();
}

std::exception_ptr Communicator::run_items(const size_t _worker,
                                           const size_t _num) {
  // Its own items first (their data are likely in its caches), then those
  // of the next workers in turn, as each of them comes: nobody waits for a
  // worker that comes late until nothing else is left to do, and then
  // takes its items as well. An item counts as running before it is taken,
  // so that stop_items() never misses one.
  const auto round = own_rounds_[_worker];
  std::exception_ptr error;
  // The caller's own (not the thread's: another fiber of the thread may
  // run items while this one waits).
  std::vector<std::uint8_t> done(num_workers_, 0);
  size_t left = num_workers_;
  const auto come = [&](const size_t _owner) {
    return item_rounds_[_owner].load(std::memory_order_acquire) == round;
  };
  while (left > 0 && !error) {
    bool took = false;
    for (size_t k = 0; k < num_workers_ && !error; ++k) {
      const auto owner = (_worker + k) % num_workers_;
      if (done[owner] || !come(owner)) {
        continue;
      }
      done[owner] = 1;
      --left;
      took = true;
      if (num_items_[owner] != _num) {
        error = std::make_exception_ptr(std::invalid_argument(
            "Communicator: the workers offer different numbers of items."));
        break;
      }
      while (true) {
        items_running_.fetch_add(1);
        const auto i =
            items_stopped_.load() ? no_item_ : next_item_[owner].fetch_add(1);
        if (i >= _num) {
          items_running_.fetch_sub(1);
          break;
        }
        try {
          (*items_[owner])(i);
        } catch (...) {
          error = std::current_exception();
        }
        items_running_.fetch_sub(1);
        if (error) {
          break;
        }
      }
    }
    if (!took && left > 0 && !error) {
      const auto any_come = [&] {
        for (size_t owner = 0; owner < num_workers_; ++owner) {
          if (!done[owner] && come(owner)) {
            return true;
          }
        }
        return false;
      };
      // The call fails (the wait throws) or a worker stops the items.
      if (items_stopped_.load()) {
        break;
      }
      std::unique_lock<MeetingMutex> lock(mtx_);
      wait_until(&lock, [&] { return any_come() || items_stopped_.load(); });
    }
  }
  // A worker that offers items again before a collective call has closed
  // these waits for this.
  items_done_[_worker].store(round, std::memory_order_release);
  tell_waiters();
  return error;
}

std::exception_ptr Communicator::run_offered(const size_t _num,
                                             const Item& _run) {
  if (num_workers_ == 1) {
    for (size_t i = 0; i < _num; ++i) {
      _run(i);
    }
    return nullptr;
  }
  return run_items(start_items(_num, _run), _num);
}

void Communicator::share_items(const size_t _num, const Item& _run) {
  // An error is kept until every worker has run out of items, so that
  // nobody leaves while its items still run.
  const auto error = run_offered(_num, _run);
  if (num_workers_ > 1) {
    barrier();
  }
  if (error) {
    std::rethrow_exception(error);
  }
}

void Communicator::offer_items(const size_t _num, const Item& _run) {
  const auto error = run_offered(_num, _run);
  if (error) {
    // The others' items may still read this worker's data.
    stop_items();
    std::rethrow_exception(error);
  }
}

void Communicator::stop_items() {
  // No item starts from now on, not even one of a worker that offers its
  // items only later: a worker looks at this flag after it has counted
  // itself among the running (run_items), and this one counts the running
  // after it has set the flag.
  items_stopped_.store(true);
  for (auto& next : next_item_) {
    next.store(no_item_);
  }
  for (size_t i = 0; items_running_.load() != 0; ++i) {
    if (i % 64 == 63) {
      std::this_thread::yield();
    } else {
      relax();
    }
  }
}

void Communicator::stop() {
  stop_items();
  throw WorkerStopped();
}

void Communicator::all_reduce_min(std::vector<double>* _values) {
  all_reduce(_values, Op::min, false);
}

void Communicator::all_reduce_max(std::vector<double>* _values) {
  all_reduce(_values, Op::max, false);
}

void Communicator::all_reduce_min_sum(std::vector<double>* _values,
                                      const size_t _num_min) {
  all_reduce(_values, Op::sum, false, _num_min);
}

void Communicator::broadcast(const size_t _worker,
                             std::vector<double>* _values) {
  all_reduce(_values, Op::first, _worker == 0);
}

void Communicator::all_reduce(const std::span<const double> _values,
                              const Op _op, const bool _is_first,
                              const size_t _num_min,
                              std::vector<double>* _out) {
  std::unique_lock<MeetingMutex> lock(mtx_);
  if (failed_) {
    lock.unlock();
    stop();
  }
  const size_t generation = generation_;
  slots_[take_place_locked()] = _values;
  if (_op == Op::first && _is_first) {
    first_.assign(_values.begin(), _values.end());
  }
  if (++arrived_ < num_workers_) {
    // The last to arrive combines the vectors, which stay in place until
    // then.
    wait(&lock, generation);
    *_out = result_;
    return;
  }
  arrived_ = 0;
  combine(_values.size(), _op, _num_min);
  next_generation();
  lock.unlock();
  Fibers::proceed(&progress_);
  *_out = result_;
}

Communicator::Posted Communicator::post_min_sum(
    const std::vector<double>& _values, const size_t _num_min) {
  std::unique_lock<MeetingMutex> lock(mtx_);
  if (failed_) {
    lock.unlock();
    stop();
  }
  const Posted posted{generation_};
  const auto place = take_place_locked();
  posted_[place].assign(_values.begin(), _values.end());
  slots_[place] = posted_[place];
  if (++arrived_ < num_workers_) {
    return posted;
  }
  arrived_ = 0;
  combine(_values.size(), Op::sum, _num_min);
  next_generation();
  lock.unlock();
  Fibers::proceed(&progress_);
  return posted;
}

void Communicator::collect(const Posted& _posted, std::vector<double>* _out) {
  // The meeting is complete once the generation has moved on; the result
  // stays in place until this worker has arrived at the next meeting.
  if (generation_.load(std::memory_order_acquire) == _posted.generation) {
    std::unique_lock<MeetingMutex> lock(mtx_);
    if (generation_ == _posted.generation) {
      if (failed_) {
        lock.unlock();
        stop();
      }
      wait(&lock, _posted.generation);
    }
  }
  *_out = result_;
}

void Communicator::combine(const size_t _n, const Op _op,
                           const size_t _num_min) {
  const auto n = _n;
  for (const auto& part : slots_) {
    if (part.size() != n) {
      throw std::invalid_argument(
          "Communicator: the workers reduce vectors of different lengths.");
    }
  }
  if (_op == Op::first) {
    result_ = first_;
  } else {
    result_.assign(slots_[0].begin(), slots_[0].end());
    for (size_t w = 1; w < num_workers_; ++w) {
      const auto& part = slots_[w];
      for (size_t i = 0; i < n; ++i) {
        const double x = part[i];
        double& s = result_[i];
        switch (i < _num_min ? Op::min : _op) {
          case Op::sum:
            s += x;
            break;
          case Op::min:
            if (std::isnan(s) || x < s) {
              s = x;
            }
            break;
          case Op::max:
            if (std::isnan(s) || x > s) {
              s = x;
            }
            break;
          case Op::first:
            break;
        }
      }
    }
  }
}

void Communicator::wake() {
  std::lock_guard<MeetingMutex> lock(mtx_);
  Fibers::wake();
  cv_.notify_all();
}

}  // namespace fibers
