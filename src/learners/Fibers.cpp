#include "learners/Fibers.hpp"

#include <cxxabi.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace learners {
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

struct Scheduler;

struct Fiber {
  size_t worker = 0;
  Scheduler* scheduler = nullptr;
  ucontext_t context{};
  /// The mapping: a guard page, then the stack.
  void* mapping = nullptr;
  size_t mapping_size = 0;
  bool done = false;
  ExceptionState exceptions;
  size_t local = 0;
  void* fake_stack = nullptr;
};

struct Scheduler {
  ucontext_t context{};
  std::vector<Fiber> fibers;
  size_t current = 0;
  size_t live = 0;
  /// The pauses since a fiber last went on: when it reaches the number of
  /// live fibers, all of them wait.
  size_t pauses = 0;
  const std::function<void(size_t)>* run = nullptr;
  size_t* local = nullptr;
  size_t own_local = 0;
  ExceptionState exceptions;
  void* fake_stack = nullptr;
  const void* stack_bottom = nullptr;
  size_t stack_size = 0;

  ~Scheduler() {
    for (auto& f : fibers) {
      if (f.mapping) {
#if defined(__SANITIZE_ADDRESS__)
        // Frames left poisoned on the stack must not stay so in memory
        // that is mapped again later.
        ASAN_UNPOISON_MEMORY_REGION(f.mapping, f.mapping_size);
#endif
        munmap(f.mapping, f.mapping_size);
      }
    }
  }
};

thread_local Scheduler* scheduler_ = nullptr;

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

/// From the scheduler into a fiber, and back when the fiber pauses or ends.
void switch_in(Scheduler* _s, Fiber* _f) {
  auto* state = exception_state();
  _s->exceptions = *state;
  *state = _f->exceptions;
  _s->own_local = *_s->local;
  *_s->local = _f->local;
  start_switch(&_s->fake_stack,
               static_cast<char*>(_f->mapping) + sysconf(_SC_PAGESIZE),
               Fibers::stack_size);
  swapcontext(&_s->context, &_f->context);
  finish_switch(_s->fake_stack, nullptr, nullptr);
  _f->exceptions = *state;
  *state = _s->exceptions;
  _f->local = *_s->local;
  *_s->local = _s->own_local;
}

/// From a fiber back to its scheduler; returns when the fiber's turn comes
/// again, unless it has ended.
void switch_out(Fiber* _f, const bool _ending) {
  auto* s = _f->scheduler;
  start_switch(_ending ? nullptr : &_f->fake_stack, s->stack_bottom,
               s->stack_size);
  swapcontext(&_f->context, &s->context);
  finish_switch(_f->fake_stack, &s->stack_bottom, &s->stack_size);
}

void entry() {
  auto* s = scheduler_;
  auto* f = &s->fibers[s->current];
  finish_switch(nullptr, &s->stack_bottom, &s->stack_size);
  (*s->run)(f->worker);
  f->done = true;
  switch_out(f, true);
}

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
  if (getcontext(&_f->context) != 0) {
    throw std::runtime_error(
        std::string("Could not prepare a worker's context: ") +
        std::strerror(errno));
  }
  _f->context.uc_stack.ss_sp = static_cast<char*>(mapping) + page;
  _f->context.uc_stack.ss_size = Fibers::stack_size;
  _f->context.uc_link = nullptr;
  makecontext(&_f->context, entry, 0);
}

}  // namespace

void Fibers::run(const std::vector<size_t>& _workers,
                 const std::function<void(size_t)>& _run, size_t* _local) {
  Scheduler s;
  s.run = &_run;
  s.local = _local;
  s.fibers.resize(_workers.size());
  for (size_t i = 0; i < _workers.size(); ++i) {
    s.fibers[i].worker = _workers[i];
    s.fibers[i].scheduler = &s;
    s.fibers[i].local = _workers[i];
    make_stack(&s.fibers[i]);
  }
  s.live = _workers.size();

  // A worker of a fiber may run workers of its own (an inner call).
  auto* const outer = scheduler_;
  scheduler_ = &s;
  while (s.live > 0) {
    for (size_t i = 0; i < s.fibers.size(); ++i) {
      auto* f = &s.fibers[i];
      if (f->done) {
        continue;
      }
      s.current = i;
      switch_in(&s, f);
      if (f->done) {
        --s.live;
        s.pauses = 0;
      }
    }
  }
  scheduler_ = outer;
}

bool Fibers::in_fiber() { return scheduler_ != nullptr; }

bool Fibers::pause() {
  auto* s = scheduler_;
  if (s->live <= 1 || s->pauses >= s->live) {
    s->pauses = 0;
    return false;
  }
  ++s->pauses;
  switch_out(&s->fibers[s->current], false);
  return true;
}

void Fibers::proceed() {
  if (scheduler_) {
    scheduler_->pauses = 0;
  }
}

}  // namespace learners
