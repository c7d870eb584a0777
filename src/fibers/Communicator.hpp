// The meetings of one call's workers: barriers, sums and minima in the
// workers' order, items that the workers share, the stop of all at a failure.
#ifndef FIBERS_COMMUNICATOR_HPP_
#define FIBERS_COMMUNICATOR_HPP_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <vector>

#include "fibers/Fibers.hpp"
#include "fibers/MeetingMutex.hpp"
#include "fibers/ThreadDriver.hpp"

namespace fibers {

/// Raised in the workers that wait at a barrier when another worker has
/// failed: it ends them without a message of its own (the driver reports
/// the first failure).
class WorkerStopped : public std::runtime_error {
 public:
  WorkerStopped() : std::runtime_error("A worker thread has failed.") {}
};

/// What the workers of one learner call share: a barrier and the sums that
/// the workers combine at it. Every wait watches the failure flag of the
/// call (ThreadDriver), so that no failure leaves a worker waiting. Sums
/// are added up in the order of the workers' numbers (ThreadDriver::
/// current_worker), never in the order of their arrival, so that they do not
/// depend on timing.
class Communicator {
 public:
  /// _gate: the gate of the workers' run when fewer threads than workers
  /// run them, else null. A waiting worker lets another fiber of the
  /// run take its thread (Fibers); where the workers are threads, it leaves the
  /// gate while it waits. _first_worker: the number (ThreadDriver::
  /// current_worker) of the run's worker that takes place 0, where the run's
  /// workers form several groups that meet apart.
  Communicator(const size_t _num_workers, const std::atomic<bool>& _failed,
               WorkerGate* _gate = nullptr, const size_t _first_worker = 0)
      : posted_(_num_workers),
        parts_(_num_workers),
        items_(_num_workers, nullptr),
        num_items_(_num_workers, 0),
        next_item_(_num_workers),
        own_rounds_(_num_workers, 0),
        item_rounds_(_num_workers),
        items_done_(_num_workers),
        part_rounds_(_num_workers, 0),
        failed_(_failed),
        gate_(_gate && _gate->places() < _num_workers ? _gate : nullptr),
        num_workers_(_num_workers),
        first_worker_(_first_worker),
        slots_(_num_workers) {}

  Communicator(const Communicator&) = delete;
  Communicator& operator=(const Communicator&) = delete;
  ~Communicator() = default;

  /// Waits until every worker has arrived; throws WorkerStopped when the
  /// call has failed meanwhile.
  void barrier();

  /// Adds _values element by element over all workers; every worker gets
  /// the sums. All workers must pass vectors of one length. Every reduction
  /// is a meeting of all workers: no barrier is needed after it. Vectors of
  /// long_sum_ entries or more are summed in slices by all workers, as
  /// below.
  void all_reduce_sum(std::vector<double>* _values);

  /// The same for the caller _worker (0 .. workers - 1): a long vector is
  /// summed by all workers at once, each adding up a part of it in the
  /// order of the workers, so that no worker sums the whole vector of every
  /// other while the rest wait (two meetings instead of one).
  void all_reduce_sum(const size_t _worker, std::vector<double>* _values);

  /// The element-wise minimum in the same way (NaN never wins).
  void all_reduce_min(const size_t _worker, std::vector<double>* _values);

  /// What a worker makes of its slice of the sums in all_reduce_sum_map():
  /// the units [_first, _end) start at _sums + unit * _first; the results
  /// are appended to *_out.
  using SliceMap =
      std::function<void(const size_t _first, const size_t _end,
                         const double* _sums, std::vector<double>* _out)>;

  /// What every worker reads of the slices' results, slice by slice.
  using SliceRead = std::function<void(const std::vector<double>& _results)>;

  /// Sums _values (whole units of _unit entries, and a shorter rest) over
  /// all workers and maps the sums, in the same two meetings as the
  /// summation of a long vector: what the workers compute from the sums
  /// (solving a small system per unit, say) is computed once, not by every
  /// worker. Between the meetings the workers take pieces of a few units
  /// from a shared counter until none is left, each summed over the
  /// workers in their order and mapped at once, so that a worker that is
  /// slow to come (or loses its core) leaves its pieces to the others and
  /// the sums do not depend on who takes which. Every worker then gets the
  /// results of all pieces, in the order of the units, through _read; the
  /// entries of _values from _sums_from on become the sums (the others are
  /// left as they are). Short vectors are summed in one meeting and mapped
  /// whole by every worker. _values is read only once every worker has
  /// arrived: items that a worker offered may write it until then.
  void all_reduce_sum_map(std::span<double> _values, const size_t _unit,
                          const size_t _sums_from, const SliceMap& _map,
                          const SliceRead& _read);

  /// A piece of work that any worker may run: _run(i) for the caller's
  /// i-th item.
  using Item = std::function<void(const size_t _i)>;

  /// Runs the items of all workers on all of them (collective): every
  /// worker offers _num items (the same number on every worker) and first
  /// runs its own, then takes those that other workers have not begun, each
  /// worker's as soon as it has offered them (no meeting comes first), so
  /// that a worker that is slow to come (or loses its core) leaves its items
  /// to the others. An item must give the same result whoever runs it and
  /// may only read what its owner shares; the owner's data stay in place
  /// until every item has run, as each worker returns only then. A failing
  /// item fails the worker that ran it, after the meeting.
  void share_items(const size_t _num, const Item& _run);

  /// share_items() without its closing meeting: the caller's next
  /// collective call (a reduction or a barrier, the same on every worker)
  /// closes the items instead, as every worker arrives there only when no
  /// item is left to take and its own have run. _run (a named Item, not a
  /// temporary) and whatever the items read must stay in place until that
  /// call returns. A failing item fails the worker that ran it as soon as
  /// no item runs any more; a worker that leaves by an exception of its own
  /// before the closing call keeps an ItemsGuard (below). Every worker that
  /// stops at a meeting of this communicator waits for the running items
  /// first.
  void offer_items(const size_t _num, const Item& _run);

  /// Stops the items of the last share_items() or offer_items() that
  /// nobody has begun and waits for those that run: called by a worker that
  /// leaves on a failure, so that no item reads its data after it has gone.
  void stop_items();

  /// Keeps a worker's offered items from outliving it: when the scope is
  /// left by an exception, stop_items() runs first.
  class ItemsGuard {
   public:
    explicit ItemsGuard(Communicator* _comm)
        : comm_(_comm), exceptions_(std::uncaught_exceptions()) {}
    ItemsGuard(const ItemsGuard&) = delete;
    ItemsGuard& operator=(const ItemsGuard&) = delete;
    ~ItemsGuard() {
      if (comm_ && std::uncaught_exceptions() > exceptions_) {
        comm_->stop_items();
      }
    }

   private:
    Communicator* const comm_;
    const int exceptions_;
  };

  /// The element-wise minimum, resp. maximum, over all workers; NaN entries
  /// never win over a number.
  void all_reduce_min(std::vector<double>* _values);
  void all_reduce_max(std::vector<double>* _values);

  /// The minimum over all workers of the first _num_min entries and the
  /// sums of the others, in one meeting.
  void all_reduce_min_sum(std::vector<double>* _values, const size_t _num_min);

  /// The meeting of all_reduce_min_sum() in two halves, for a worker that
  /// has work of its own to do while the others arrive: post_min_sum()
  /// hands in a copy of the caller's _values and returns at once (the last
  /// worker to post combines them); collect() waits until every worker has
  /// posted and gives the same doubles as all_reduce_min_sum(), combined in
  /// the order of the workers. Between the two halves the caller takes part
  /// in no other collective call; collect() closes offered items as a
  /// reduction would.
  struct Posted {
    size_t generation = 0;
  };
  Posted post_min_sum(const std::vector<double>& _values,
                      const size_t _num_min);
  void collect(const Posted& _posted, std::vector<double>* _out);

  /// Every worker gets the _values that worker 0 passes (all workers pass
  /// one length); _worker is the caller's number.
  void broadcast(const size_t _worker, std::vector<double>* _values);

  /// Tells the waiting workers to look at the failure flag again (called by
  /// the driver when a worker fails).
  void wake();

  size_t num_workers() const { return num_workers_; }

  /// Whether items (share_items(), offer_items()) can run on more than one
  /// thread at once: not where one thread runs every worker, and there an
  /// item that a copy makes takeable only costs that copy.
  bool items_spread() const {
    return num_workers_ > 1 && (!gate_ || gate_->places() > 1);
  }

 private:
  enum class Op { sum, min, max, first };

  /// _op for every entry, except that the first _num_min entries take the
  /// minimum. The result goes to *_values.
  void all_reduce(std::vector<double>* _values, const Op _op,
                  const bool _is_first, const size_t _num_min = 0) {
    all_reduce(*_values, _op, _is_first, _num_min, _values);
  }

  /// The same into *_out; _values are read only once every worker has
  /// arrived (the last to arrive reads them all).
  void all_reduce(std::span<const double> _values, const Op _op,
                  const bool _is_first, const size_t _num_min,
                  std::vector<double>* _out);

  /// Makes *_sums (a round's sums) hold at least _n entries.
  static void grow_sums(std::vector<double>* _sums, const size_t _n);

  /// The element-wise combination of the vectors in slots_ into result_,
  /// worker after worker; called with the lock by the last to arrive.
  void combine(const size_t _n, const Op _op, const size_t _num_min);

  std::vector<double> first_;

  /// The copies that post_min_sum() keeps, by place, until the meeting is
  /// complete (a worker posts again only after it has collected).
  std::vector<std::vector<double>> posted_;

  /// The vectors of the workers in a summation of a long vector, and the
  /// two result buffers that summations use in turn (a worker may still
  /// read the last result while the next summation begins), counted per
  /// worker.
  std::vector<std::span<const double>> parts_;
  std::vector<double> part_sums_[2];
  /// What all_reduce_sum_map() made of each piece of the sums, and the
  /// next piece to take, in the same two rounds as part_sums_.
  std::vector<std::vector<double>> piece_maps_[2];
  std::atomic<size_t> next_piece_[2] = {0, 0};

  /// The items that each worker offers in share_items(), and the next of
  /// each worker's items to take.
  std::vector<const Item*> items_;
  std::vector<size_t> num_items_;
  std::vector<std::atomic<size_t>> next_item_;
  /// How many times each place has offered items, the round whose items
  /// each place offers now (the others take them from then on), and the
  /// last round whose items each place has left, that is run out of.
  std::vector<size_t> own_rounds_;
  std::vector<std::atomic<size_t>> item_rounds_;
  std::vector<std::atomic<size_t>> items_done_;
  /// Wakes the workers that wait for items to come (or for the last
  /// round's to be left): called after the change they wait for.
  void tell_waiters();
  /// The items that run now, of any worker, and what stop_items() sets the
  /// next items to.
  std::atomic<size_t> items_running_ = 0;
  /// Set by stop_items(): no item starts any more.
  std::atomic<bool> items_stopped_ = false;
  static constexpr size_t no_item_ = size_t(1) << 62;

  /// Runs the items of the workers, the caller's (_worker) first, until
  /// none is left; returns the first error of an item it ran (after which
  /// it takes no more).
  std::exception_ptr run_items(const size_t _worker, const size_t _num);

  /// Registers the caller's items, which the others may take from then on
  /// (outside of a ThreadDriver, after a meeting); returns its place.
  size_t start_items(const size_t _num, const Item& _run);

  /// start_items() and run_items() for the caller's _num items; on one
  /// worker its items just run in order, and their errors propagate.
  std::exception_ptr run_offered(const size_t _num, const Item& _run);

  /// Throws WorkerStopped once no item runs any more.
  [[noreturn]] void stop();

  /// The units of one piece of all_reduce_sum_map().
  static constexpr size_t units_per_piece_ = 32;
  std::vector<size_t> part_rounds_;

  /// From this length on, all_reduce_sum(_worker, ...) sums in parallel.
  static constexpr size_t parallel_size_ = 512;

  /// From this length on, all_reduce_sum(_values) sums in parallel.
  static constexpr size_t long_sum_ = 4096;

  /// The places taken in the current reduction by callers that run outside
  /// of a ThreadDriver (tests), in the order of their arrival.
  size_t places_taken_ = 0;

  /// all_reduce_sum(_worker, ...) and all_reduce_min(_worker, ...); _worker
  /// is the caller's place among the workers.
  void all_reduce_parallel(const size_t _worker, std::vector<double>* _values,
                           const Op _op);

  /// The caller's place in a reduction: its worker number, or outside of a
  /// ThreadDriver its place in the order of arrival (every worker takes its
  /// place before any passes the reduction's first meeting, so the count
  /// starts anew for each reduction).
  size_t take_place();

  /// The same, called with the lock.
  size_t take_place_locked();

  /// Waits until the generation changes or the call fails; called with the
  /// lock, returns (or throws) without it.
  void wait(std::unique_lock<MeetingMutex>* _lock, const size_t _generation);

  /// Waits in the same way until _done() holds or the call fails.
  template <class Done>
  void wait_until(std::unique_lock<MeetingMutex>* _lock, const Done& _done);

  /// The same for a worker that runs as a fiber (Fibers), called without
  /// the lock.
  template <class Done>
  void wait_in_fiber(const Done& _done);

 private:
  std::condition_variable_any cv_;
  const std::atomic<bool>& failed_;
  WorkerGate* const gate_;
  /// Written under the lock, read by spinning waiters without it.
  std::atomic<size_t> generation_ = 0;
  /// What the fibers that wait here pause on (Fibers::pause): it goes up
  /// whenever a worker leaves or completes a meeting.
  Fibers::Progress progress_;
  /// A new generation: wakes the waiters of both kinds (the fibers' threads
  /// sleep in their run, Fibers::sleep). Called with the lock.
  void next_generation();
  /// A waiter spins this long before it sleeps: collective steps follow each
  /// other closely on an idle machine, but on a loaded one a spinning waiter
  /// takes the core from the worker it waits for.
  static constexpr size_t spin_rounds_ = 2000;
  /// A fiber's thread, which spins only once none of its fibers has
  /// anything to do, spins for longer while the run's pace (Pace) finds
  /// free cores for the run's threads: a sleeper's wake-up (an idle core
  /// woken, which in a virtual machine goes through the host) costs more
  /// than most waits between two meetings.
  static constexpr auto fiber_spin_ = std::chrono::milliseconds(3);
  size_t arrived_ = 0;
  MeetingMutex mtx_;
  const size_t num_workers_;
  const size_t first_worker_;
  /// The vectors of the workers in the current reduction, by place.
  std::vector<std::span<const double>> slots_;
  std::vector<double> result_;
};

}  // namespace fibers

#endif  // FIBERS_COMMUNICATOR_HPP_
