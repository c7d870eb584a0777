// Faulting in the pages of a fresh buffer on the worker pool before one thread
// fills it.
#ifndef MULTITHREADING_PREFAULT_HPP_
#define MULTITHREADING_PREFAULT_HPP_

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "multithreading/WorkerPool.hpp"

namespace multithreading {

/// Gives the pages of fresh memory (allocated, never written) their frames
/// on the worker pool, so that a large buffer that one thread is about to
/// fill does not take all its page faults and zero-fills on that thread.
/// Memory that is small, or a system without the means, is left as it is;
/// the contents never change.
inline void prefault(void* _data, std::size_t _bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kStep = std::size_t(1) << 21;
  if (_data == nullptr || _bytes < 2 * kStep) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(_data) + kPage - 1) &
                     ~std::uintptr_t(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(_data) + _bytes) &
                   ~std::uintptr_t(kPage - 1);
  if (end <= begin) return;
  const std::size_t steps = (end - begin + kStep - 1) / kStep;
  WorkerPool::instance().run(steps, [&](std::size_t _i) {
    const auto from = begin + _i * kStep;
    const auto to = std::min<std::uintptr_t>(end, from + kStep);
    // Failing (an older kernel) only leaves the faults to the writer.
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
#else
  (void)_data;
  (void)_bytes;
#endif
}

/// Grows a vector of plain values to _n values (new ones value-initialised),
/// its new pages faulted in on the worker pool first.
template <class Vector>
void grow_prefaulted(Vector* _v, std::size_t _n) {
  if (_n <= _v->size()) {
    _v->resize(_n);
    return;
  }
  _v->reserve(_n);
  prefault(_v->data() + _v->size(),
           (_n - _v->size()) * sizeof(typename Vector::value_type));
  _v->resize(_n);
}

}  // namespace multithreading

#endif  // MULTITHREADING_PREFAULT_HPP_
