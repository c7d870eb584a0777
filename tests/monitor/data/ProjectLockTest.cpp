// The project lock lets a waiting writer in while readers keep coming.

#include "monitor/data/ProjectLock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using monitor::data::ProjectLock;

TEST(ProjectLock, AWriterIsNotStarvedByOverlappingReaders) {
  ProjectLock lock;
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  // Readers whose holds always overlap: without writer preference the
  // lock would never be free of readers.
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::shared_lock<ProjectLock> hold(lock);
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  while (reads.load() < 50) std::this_thread::yield();
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; i < 20 && !stop.load(); ++i) {
      const std::unique_lock<ProjectLock> hold(lock);
      ++writes;
    }
  });
  // Bounded wait: the writes must get through while readers keep reading.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (writes.load() < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(writes.load(), 20);
  stop = true;
  writer.join();
  for (auto& t : readers) t.join();
}

TEST(ProjectLock, ReadersShareAndWritersExclude) {
  ProjectLock lock;
  {
    const std::shared_lock<ProjectLock> a(lock);
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
    EXPECT_FALSE(lock.try_lock());
  }
  {
    const std::unique_lock<ProjectLock> w(lock);
    EXPECT_FALSE(lock.try_lock_shared());
  }
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
