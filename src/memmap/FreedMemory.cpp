// What the allocator does with the memory that threads free.

#include "memmap/FreedMemory.hpp"

#include <malloc.h>

#include <mutex>

namespace memmap::freed_memory {

namespace {

struct State {
  std::mutex mutex;
  std::size_t keeps = 0;
};

State& state() {
  static State* s = new State();  // outlives every Keep, at exit too
  return *s;
}

}  // namespace

Keep::Keep() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.keeps++ == 0) {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedFrom));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptUpTo));
  }
}

Keep::~Keep() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (--s.keeps == 0) {
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kGivenBackFrom));
    malloc_trim(0);
  }
}

}  // namespace memmap::freed_memory
