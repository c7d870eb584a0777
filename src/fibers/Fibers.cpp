// Many workers run as cooperative fibers on few threads: stacks, the switch
// between them, the queue the threads take them from.
#include "fibers/Fibers.hpp"

#include <cxxabi.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fibers/MeetingMutex.hpp"
#include "fibers/Pace.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace fibers {
namespace {

/// The exception-handling state of a thread (the Itanium C++ ABI's
/// __cxa_eh_globals): the exceptions being handled and the count of those
/// not yet caught. It belongs to the fiber, not the thread: a fiber that
/// waits inside a catch block must find its own exception there again.
struct ExceptionState {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};

ExceptionState* exception_state() {
  return reinterpret_cast<ExceptionState*>(abi::__cxa_get_globals());
}

#if defined(__x86_64__)
// A switch saves what the callee must keep (the System V ABI's callee-saved
// registers and the floating-point control words) on the old stack and
// takes it from the new one. swapcontext would do the same but also set
// the signal mask, a system call that costs a microsecond on each switch.
extern "C" void kelto_fibers_switch_fiber(void** _save, void* _to);

asm(R"(
  .text
  .p2align 4
  .globl kelto_fibers_switch_fiber
  .hidden kelto_fibers_switch_fiber
  .type kelto_fibers_switch_fiber, @function
kelto_fibers_switch_fiber:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $16, %rsp
  stmxcsr 8(%rsp)
  fnstcw (%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  fldcw (%rsp)
  ldmxcsr 8(%rsp)
  addq $16, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size kelto_fibers_switch_fiber, .-kelto_fibers_switch_fiber
)");

struct Context {
  void* sp = nullptr;
};

void swap(Context* _from, Context* _to) {
  kelto_fibers_switch_fiber(&_from->sp, _to->sp);
}

/// A new stack that the first switch to it enters at _entry, as if _entry
/// had been called (which must never return).
void prepare(Context* _c, void* _stack, const size_t _size, void (*_entry)()) {
  auto top = reinterpret_cast<uintptr_t>(static_cast<char*>(_stack) + _size);
  top &= ~uintptr_t(15);
  auto* words = reinterpret_cast<uint64_t*>(top);
  uint32_t mxcsr = 0;
  uint16_t fpu = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(fpu));
  words[-1] = 0;  // the return address of _entry: none
  words[-2] = reinterpret_cast<uint64_t>(_entry);
  for (int i = 3; i <= 8; ++i) {
    words[-i] = 0;  // rbp, rbx, r12 to r15
  }
  words[-10] = fpu;
  words[-9] = mxcsr;
  _c->sp = &words[-10];
}
#else
struct Context {
  ucontext_t uc{};
};

void swap(Context* _from, Context* _to) { swapcontext(&_from->uc, &_to->uc); }

void prepare(Context* _c, void* _stack, const size_t _size, void (*_entry)()) {
  if (getcontext(&_c->uc) != 0) {
    throw std::runtime_error(
        std::string("Could not prepare a worker's context: ") +
        std::strerror(errno));
  }
  _c->uc.uc_stack.ss_sp = _stack;
  _c->uc.uc_stack.ss_size = _size;
  _c->uc.uc_link = nullptr;
  makecontext(&_c->uc, _entry, 0);
}
#endif

struct Thread;

struct Fiber {
  size_t worker = 0;
  /// The thread that runs the fiber now (set at each switch into it).
  Thread* thread = nullptr;
  Context context;
  /// The mapping: a guard page, then the stack.
  void* mapping = nullptr;
  size_t mapping_size = 0;
  void* stack = nullptr;
  bool done = false;
  /// What the fiber waits for (Fibers::pause), and its count when the
  /// fiber last looked before it paused.
  Fibers::Progress* waits = nullptr;
  size_t seen = 0;
  ExceptionState exceptions;
  size_t local = 0;
  void* fake_stack = nullptr;
};

/// What one thread of a run keeps while it works on the fibers.
struct Thread {
  Fibers::Run::State* run = nullptr;
  /// The thread's number in the run (0: the caller's, which alone runs
  /// worker 0).
  size_t index = 0;
  Context context;
  Fiber* current = nullptr;
  size_t* local = nullptr;
  size_t own_local = 0;
  ExceptionState exceptions;
  void* fake_stack = nullptr;
  const void* stack_bottom = nullptr;
  size_t stack_size = 0;
};

thread_local Thread* thread_ = nullptr;

void start_switch(void** _fake_stack, const void* _bottom, const size_t _size) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(_fake_stack, _bottom, _size);
#else
  (void)_fake_stack;
  (void)_bottom;
  (void)_size;
#endif
}

void finish_switch(void* _fake_stack, const void** _bottom, size_t* _size) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(_fake_stack, _bottom, _size);
#else
  (void)_fake_stack;
  (void)_bottom;
  (void)_size;
#endif
}

/// From a thread's loop into a fiber, and back when the fiber pauses or
/// ends.
void switch_in(Thread* _t, Fiber* _f) {
  auto* state = exception_state();
  _t->exceptions = *state;
  *state = _f->exceptions;
  _t->own_local = *_t->local;
  *_t->local = _f->local;
  _t->current = _f;
  _f->thread = _t;
  start_switch(&_t->fake_stack, _f->stack, Fibers::stack_size);
  swap(&_t->context, &_f->context);
  finish_switch(_t->fake_stack, nullptr, nullptr);
  _t->current = nullptr;
  _f->exceptions = *state;
  *state = _t->exceptions;
  _f->local = *_t->local;
  *_t->local = _t->own_local;
}

/// From a fiber back to the loop of the thread that runs it; returns when
/// the fiber's turn comes again (on whichever thread), unless it has ended.
void switch_out(Fiber* _f, const bool _ending) {
  auto* t = _f->thread;
  start_switch(_ending ? nullptr : &_f->fake_stack, t->stack_bottom,
               t->stack_size);
  swap(&_f->context, &t->context);
  // The thread that switched back in, which need not be the one above.
  auto* now = _f->thread;
  finish_switch(_f->fake_stack, &now->stack_bottom, &now->stack_size);
}

void entry();

void make_stack(Fiber* _f) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto size = Fibers::stack_size + page;
  void* mapping =
      mmap(nullptr, size, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) {
    throw std::runtime_error(
        std::string("Could not reserve a worker's stack: ") +
        std::strerror(errno));
  }
  _f->mapping = mapping;
  _f->mapping_size = size;
  // An overflow hits the guard page instead of the memory below.
  mprotect(mapping, page, PROT_NONE);
  _f->stack = static_cast<char*>(mapping) + page;
  prepare(&_f->context, _f->stack, Fibers::stack_size, entry);
}

}  // namespace

/// The fibers of a run and the queue of those that wait for a thread: the
/// ones that have something to do first, then those that paused since the
/// last one went on (which a thread runs only when nothing else is left,
/// and which then sleep in their wait until another fiber changes what
/// they wait for).
struct Fibers::Run::State {
  State(const size_t _num_threads, const size_t _groups)
      : num_threads(std::max<size_t>(_num_threads, 1)),
        active(num_threads),
        pace(num_threads, Pace::Clock::now(), _groups, Pace::usable_cores()) {
    if (num_threads > 1) {
      // The caller's thread, which runs worker 0, is the run's own.
      active = pace.start(Pace::read(1));
      room.store(pace.room(), std::memory_order_relaxed);
    }
  }

  const std::function<void(size_t)>* run = nullptr;
  const size_t num_threads;
  /// The threads that take fibers now: those numbered below it. The others
  /// wait on parked_cv until the pace lets them in again.
  std::atomic<size_t> active;
  std::condition_variable_any parked_cv;
  Pace pace;
  /// The run's threads that sleep in a wait (of the run or of a fiber) or
  /// stand aside: the others are runnable.
  std::atomic<size_t> asleep = 0;
  /// When the pace looks next (Pace::Clock's ticks), read without the lock.
  std::atomic<int64_t> next_look = 0;
  /// Set by the thread that looks.
  std::atomic<bool> looking = false;
  /// Pace::room() of the last look, read without the lock.
  std::atomic<bool> room = false;

  /// Lets the pace look if its time has come (any thread, without the
  /// lock): the threads numbered from its count on step aside as soon as
  /// their fibers pause, those below it take fibers again.
  void steer() {
    const auto now = Pace::Clock::now().time_since_epoch().count();
    if (now < next_look.load(std::memory_order_relaxed) ||
        looking.exchange(true)) {
      return;
    }
    const auto sleeping = std::min(asleep.load(), num_threads);
    const auto threads = pace.look(Pace::read(num_threads - sleeping));
    room.store(pace.room(), std::memory_order_relaxed);
    next_look.store(pace.next().time_since_epoch().count(),
                    std::memory_order_relaxed);
    looking.store(false);
    if (threads != 0) {
      set_threads(threads);
    }
  }

  void set_threads(const size_t _threads) {
    std::lock_guard<MeetingMutex> lock(mtx);
    active = std::clamp<size_t>(_threads, 1, num_threads);
    // Those that step aside leave their sleep to do so; those that come
    // back wake.
    cv.notify_all();
    parked_cv.notify_all();
  }
  std::vector<Fiber> fibers;
  MeetingMutex mtx;
  std::condition_variable_any cv;
  std::deque<Fiber*> ready;
  std::deque<Fiber*> paused;
  size_t live = 0;
  /// The word that the run's threads sleep on in their fibers' waits
  /// (Fibers::sleep), and the threads asleep on it.
  std::atomic<std::uint32_t> wake_word = 0;
  std::atomic<std::uint32_t> sleepers = 0;

  /// The next fiber that the _thread-th thread may run (worker 0 only on
  /// the caller's), taken out of the queue; null when none. A thread takes
  /// its own workers (every active-th from its number on, whose data its
  /// caches are likely to hold) before those of others. With the lock.
  Fiber* take(const size_t _thread) {
    const auto threads = active.load();
    for (auto* queue : {&ready, &paused}) {
      for (const bool own : {true, false}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
          const auto w = (*it)->worker;
          if (own ? w % threads == _thread : may_run(_thread, w)) {
            auto* f = *it;
            queue->erase(it);
            if (queue == &paused) {
              f->waits->paused.fetch_sub(1);
            }
            return f;
          }
        }
      }
    }
    return nullptr;
  }

  /// Whether a fiber that the _thread-th thread may run has something to
  /// do. With the lock.
  bool has_ready(const size_t _thread) const {
    for (const auto* f : ready) {
      if (may_run(_thread, f->worker)) {
        return true;
      }
    }
    return false;
  }

  static bool may_run(const size_t _thread, const size_t _worker) {
    return _thread == 0 || _worker != 0;
  }
};

namespace {

void entry() {
  auto* t = thread_;
  auto* f = t->current;
  finish_switch(nullptr, &t->stack_bottom, &t->stack_size);
  (*t->run->run)(f->worker);
  f->done = true;
  switch_out(f, true);
  __builtin_unreachable();
}

}  // namespace

Fibers::Run::Run(const size_t _num_workers, const size_t _num_threads,
                 const std::function<void(size_t)>& _run, const size_t _groups)
    : state_(std::make_unique<State>(_num_threads, _groups)) {
  auto& s = *state_;
  s.run = &_run;
  s.fibers.resize(_num_workers);
  for (size_t i = 0; i < _num_workers; ++i) {
    s.fibers[i].worker = i;
    s.fibers[i].local = i;
    make_stack(&s.fibers[i]);
  }
  for (auto& f : s.fibers) {
    s.ready.push_back(&f);
  }
  s.live = _num_workers;
}

Fibers::Run::~Run() {
  for (auto& f : state_->fibers) {
    if (f.mapping) {
#if defined(__SANITIZE_ADDRESS__)
      // Frames left poisoned on the stack must not stay so in memory that
      // is mapped again later.
      ASAN_UNPOISON_MEMORY_REGION(f.mapping, f.mapping_size);
#endif
      munmap(f.mapping, f.mapping_size);
    }
  }
}

void Fibers::Run::work(const size_t _thread, size_t* _local) {
  auto& s = *state_;
  Thread t;
  t.run = &s;
  t.index = _thread;
  t.local = _local;
  // A worker of a fiber may run workers of its own (an inner call).
  auto* const outer = thread_;
  thread_ = &t;
  std::unique_lock<MeetingMutex> lock(s.mtx);
  const auto stepped_aside = [&] { return _thread >= s.active.load(); };
  while (true) {
    Fiber* f = nullptr;
    {
      const Sleep asleep;
      s.cv.wait(lock, [&] {
        return s.live == 0 || stepped_aside() || (f = s.take(_thread));
      });
    }
    if (!f) {
      if (s.live == 0) {
        break;
      }
      const Sleep asleep;
      s.parked_cv.wait(lock, [&] { return s.live == 0 || !stepped_aside(); });
      continue;
    }
    lock.unlock();
    switch_in(&t, f);
    s.steer();
    lock.lock();
    if (f->done) {
      if (--s.live == 0) {
        s.cv.notify_all();
        s.parked_cv.notify_all();
      }
    } else {
      // Counted as paused before it reads the count (see proceed()). A
      // fiber that has not ended switched out in pause(), which set waits.
      f->waits->paused.fetch_add(1);
      if (f->seen != f->waits->count.load()) {
        // What it waits for may have changed since it looked.
        f->waits->paused.fetch_sub(1);
        s.ready.push_back(f);
      } else {
        // It waits for another fiber to change what it waits for.
        s.paused.push_back(f);
      }
      s.cv.notify_one();
    }
  }
  lock.unlock();
  thread_ = outer;
}

void Fibers::Run::set_threads(const size_t _threads) {
  state_->set_threads(_threads);
}

bool Fibers::in_fiber() { return thread_ != nullptr && thread_->current; }

bool Fibers::cores_free() {
  const auto* t = thread_;
  return t && t->run->room.load(std::memory_order_relaxed);
}

bool Fibers::pause(Progress& _progress, const size_t _seen) {
  auto* t = thread_;
  auto* f = t->current;
  t->run->steer();
  if (_progress.count.load() != _seen) {
    return true;
  }
  {
    std::lock_guard<MeetingMutex> lock(t->run->mtx);
    if (_progress.count.load() != _seen) {
      // Another fiber went on since the caller looked: it looks again.
      return true;
    }
    // A thread that steps aside leaves its fiber to the others.
    if (t->index < t->run->active.load() && !t->run->has_ready(t->index)) {
      return false;
    }
    f->waits = &_progress;
    f->seen = _seen;
  }
  switch_out(f, false);
  // Nothing of the thread that paused is used here: the fiber may go on on
  // another.
  return true;
}

Fibers::Sleep::Sleep() : run_(thread_ ? thread_->run : nullptr) {
  if (run_) {
    ++run_->asleep;
  }
}

Fibers::Sleep::~Sleep() {
  if (run_) {
    --run_->asleep;
  }
}

void Fibers::proceed(Progress* _progress) {
  auto* t = thread_;
  if (!t) {
    return;
  }
  auto& s = *t->run;
  // Every worker that leaves a meeting comes here, all of them at once:
  // the lock is taken only when a fiber has paused. The count goes up
  // before the paused fibers are counted, and a fiber that pauses is
  // counted before it reads the count (work()), so that one of the two
  // sees the other: no fiber stays paused on it past this call.
  _progress->count.fetch_add(1);
  if (_progress->paused.load() == 0) {
    return;
  }
  std::lock_guard<MeetingMutex> lock(s.mtx);
  size_t moved = 0;
  for (auto it = s.paused.begin(); it != s.paused.end();) {
    if ((*it)->waits == _progress) {
      s.ready.push_back(*it);
      it = s.paused.erase(it);
      ++moved;
    } else {
      ++it;
    }
  }
  if (moved > 0) {
    _progress->paused.fetch_sub(moved);
    s.cv.notify_all();
    // A thread asleep in a wait of its own fiber takes them.
    wake();
  }
}

std::uint32_t Fibers::wake_word() {
  const auto* t = thread_;
  return t ? t->run->wake_word.load() : 0;
}

void Fibers::sleep(const std::uint32_t _seen, const int _ms) {
  auto& s = *thread_->run;
  const Sleep asleep;
  s.sleepers.fetch_add(1);
  futex_wait(&s.wake_word, _seen, _ms);
  s.sleepers.fetch_sub(1);
}

void Fibers::wake() {
  auto* t = thread_;
  if (!t) {
    return;
  }
  auto& s = *t->run;
  // The word changes before the sleepers are counted: a thread that counts
  // itself in after this look finds the word changed and does not sleep.
  s.wake_word.fetch_add(1);
  if (s.sleepers.load() > 0) {
    futex_wake(&s.wake_word, std::numeric_limits<int>::max());
  }
}

}  // namespace fibers
