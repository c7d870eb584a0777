#include "learners/Fibers.hpp"

#include <cxxabi.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

#if defined(__x86_64__)
// A switch saves what the callee must keep (the System V ABI's callee-saved
// registers and the floating-point control words) on the old stack and
// takes it from the new one. swapcontext would do the same but also set
// the signal mask, a system call that costs a microsecond on each switch.
extern "C" void kelto_learners_switch_fiber(void** _save, void* _to);

asm(R"(
  .text
  .p2align 4
  .globl kelto_learners_switch_fiber
  .hidden kelto_learners_switch_fiber
  .type kelto_learners_switch_fiber, @function
kelto_learners_switch_fiber:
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
  .size kelto_learners_switch_fiber, .-kelto_learners_switch_fiber
)");

struct Context {
  void* sp = nullptr;
};

void swap(Context* _from, Context* _to) {
  kelto_learners_switch_fiber(&_from->sp, _to->sp);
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

struct Scheduler;

struct Fiber {
  size_t worker = 0;
  Scheduler* scheduler = nullptr;
  Context context;
  /// The mapping: a guard page, then the stack.
  void* mapping = nullptr;
  size_t mapping_size = 0;
  void* stack = nullptr;
  bool done = false;
  ExceptionState exceptions;
  size_t local = 0;
  void* fake_stack = nullptr;
};

struct Scheduler {
  Context context;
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
  start_switch(&_s->fake_stack, _f->stack, Fibers::stack_size);
  swap(&_s->context, &_f->context);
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
  swap(&_f->context, &s->context);
  finish_switch(_f->fake_stack, &s->stack_bottom, &s->stack_size);
}

void entry() {
  auto* s = scheduler_;
  auto* f = &s->fibers[s->current];
  finish_switch(nullptr, &s->stack_bottom, &s->stack_size);
  (*s->run)(f->worker);
  f->done = true;
  switch_out(f, true);
  __builtin_unreachable();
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
  _f->stack = static_cast<char*>(mapping) + page;
  prepare(&_f->context, _f->stack, Fibers::stack_size, entry);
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
