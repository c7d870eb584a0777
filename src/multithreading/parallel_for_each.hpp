// The parallel loop over an index range on the worker pool, keeping the first
// failure.
#ifndef MULTITHREADING_PARALLEL_FOR_EACH_HPP_
#define MULTITHREADING_PARALLEL_FOR_EACH_HPP_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "multithreading/WorkerPool.hpp"

namespace multithreading {

namespace detail {

/// Runs f over [begin, end) in ascending order and keeps the text of the
/// first failure; a failing index does not stop the loop.
template <class F>
void run_chunk(const std::uint64_t begin, const std::uint64_t end, F& f,
               std::atomic<bool>* failed, std::string* message) {
  for (auto i = begin; i < end; ++i) {
    try {
      f(i);
    } catch (const std::exception& ex) {
      if (!failed->exchange(true)) {
        *message = ex.what();
      }
    } catch (...) {
      if (!failed->exchange(true)) {
        *message = "Unknown error.";
      }
    }
  }
}

}  // namespace detail

/// Applies f to every index in [first, last). All indices are visited, also
/// after a failure; afterwards the text of the first failure (the failure at
/// the smallest index) is raised as a runtime error.
///
/// Large ranges are cut into contiguous chunks and each chunk runs on the
/// engine's worker pool (WorkerPool) with its own copy of f. Every worker walks
/// its chunk in ascending order, so functions that keep a read cursor (views
/// over boolean subselections or random numbers) stay cheap and correct.
template <class F>
void parallel_for_each(const std::uint64_t first, const std::uint64_t last,
                       const F& f,
                       const std::uint64_t min_per_thread = 1 << 16) {
  if (last <= first) {
    return;
  }

  const auto n = last - first;

  const auto max_threads = WorkerPool::max_threads();

  const auto num_threads = static_cast<std::size_t>(std::min<std::uint64_t>(
      max_threads, std::max<std::uint64_t>(
                       n / std::max<std::uint64_t>(min_per_thread, 1), 1)));

  if (num_threads <= 1) {
    std::atomic<bool> failed(false);
    std::string message;
    auto g = f;
    detail::run_chunk(first, last, g, &failed, &message);
    if (failed) {
      throw std::runtime_error(message);
    }
    return;
  }

  const auto chunk = (n + num_threads - 1) / num_threads;

  std::vector<std::uint64_t> bounds;
  for (auto b = first; b < last; b += chunk) {
    bounds.push_back(b);
  }
  bounds.push_back(last);

  const auto num_chunks = bounds.size() - 1;

  auto failed = std::make_unique<std::atomic<bool>[]>(num_chunks);
  std::vector<std::string> messages(num_chunks);
  std::vector<F> funcs(num_chunks, f);

  for (std::size_t c = 0; c < num_chunks; ++c) {
    failed[c] = false;
  }

  WorkerPool::instance().run(
      num_chunks,
      [&](const std::size_t c) {
        detail::run_chunk(bounds[c], bounds[c + 1], funcs[c], &failed[c],
                          &messages[c]);
      },
      num_threads);

  for (std::size_t c = 0; c < num_chunks; ++c) {
    if (failed[c]) {
      throw std::runtime_error(messages[c]);
    }
  }
}

}  // namespace multithreading

#endif  // MULTITHREADING_PARALLEL_FOR_EACH_HPP_
