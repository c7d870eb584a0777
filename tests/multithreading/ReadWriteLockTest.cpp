// Tests of the read/write lock with weak writers and the upgrade. Threads
// meet through flags; waits are bounded so that a fault fails the test
// instead of hanging it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "fct/Ref.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/ReadWriteLock.hpp"
#include "multithreading/WeakWriteLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace {

using multithreading::ReadLock;
using multithreading::ReadWriteLock;
using multithreading::WeakWriteLock;
using multithreading::WriteLock;
using namespace std::chrono_literals;

using LockRef = fct::Ref<ReadWriteLock>;

/// Waits until the flag is set (true) or 10 s have passed (false).
bool eventually(const std::atomic<bool>& _flag) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!_flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

/// Gives a thread that should stay blocked a chance to (wrongly) proceed.
void settle() { std::this_thread::sleep_for(100ms); }

TEST(ReadWriteLock, ReadersShareTheLock) {
  auto lock = LockRef::make();
  ReadLock r1(lock);
  ReadLock r2(lock);
  std::atomic<bool> third = false;
  std::thread t([&] {
    ReadLock r3(lock);
    third = true;
  });
  EXPECT_TRUE(eventually(third));
  t.join();
}

TEST(ReadWriteLock, WeakWriterAdmitsReadersButNoSecondWeakWriter) {
  auto lock = LockRef::make();
  auto weak = std::make_unique<WeakWriteLock>(lock);

  std::atomic<bool> reader_in = false;
  std::thread reader([&] {
    ReadLock r(lock);
    reader_in = true;
  });
  EXPECT_TRUE(eventually(reader_in));
  reader.join();

  std::atomic<bool> second_in = false;
  std::thread second([&] {
    WeakWriteLock w(lock);
    second_in = true;
  });
  settle();
  EXPECT_FALSE(second_in.load());

  // Readers still come and go while the second weak writer waits.
  { ReadLock r(lock, 1000ms); }

  weak.reset();
  EXPECT_TRUE(eventually(second_in));
  second.join();
}

TEST(ReadWriteLock, WriterIsAlone) {
  auto lock = LockRef::make();
  auto writer = std::make_unique<WriteLock>(lock);
  std::atomic<bool> reader_in = false;
  std::atomic<bool> weak_in = false;
  std::thread reader([&] {
    ReadLock r(lock);
    reader_in = true;
  });
  std::thread weak([&] {
    WeakWriteLock w(lock);
    weak_in = true;
  });
  settle();
  EXPECT_FALSE(reader_in.load());
  EXPECT_FALSE(weak_in.load());
  writer.reset();
  EXPECT_TRUE(eventually(reader_in));
  EXPECT_TRUE(eventually(weak_in));
  reader.join();
  weak.join();
}

TEST(ReadWriteLock, WriterWaitsForTheReadersItFound) {
  auto lock = LockRef::make();
  auto reader = std::make_unique<ReadLock>(lock);
  std::atomic<bool> writer_in = false;
  std::thread writer([&] {
    WriteLock w(lock);
    writer_in = true;
  });
  settle();
  EXPECT_FALSE(writer_in.load());
  // A reader arriving while the writer waits is admitted.
  { ReadLock late(lock, 1000ms); }
  EXPECT_FALSE(writer_in.load());
  reader.reset();
  EXPECT_TRUE(eventually(writer_in));
  writer.join();
}

TEST(ReadWriteLock, UpgradeWaitsForReadersAndComesBeforeWaitingWriters) {
  auto lock = LockRef::make();
  WeakWriteLock weak(lock);
  auto reader = std::make_unique<ReadLock>(lock);

  std::atomic<bool> writer_in = false;
  std::atomic<bool> upgraded_while_writer_out = false;
  std::thread writer([&] {
    WriteLock w(lock);
    writer_in = true;
  });
  settle();
  EXPECT_FALSE(writer_in.load());

  std::atomic<bool> upgraded = false;
  std::thread upgrader([&] {
    weak.upgrade();
    upgraded_while_writer_out = !writer_in.load();
    upgraded = true;
  });
  settle();
  EXPECT_FALSE(upgraded.load());

  reader.reset();
  EXPECT_TRUE(eventually(upgraded));
  upgrader.join();
  EXPECT_TRUE(upgraded_while_writer_out.load());
  settle();
  EXPECT_FALSE(writer_in.load());

  // Releasing the upgraded guard lets the writer in.
  weak.unlock();
  EXPECT_TRUE(eventually(writer_in));
  writer.join();
}

TEST(ReadWriteLock, TimedAcquisitionsRunOut) {
  auto lock = LockRef::make();
  {
    ReadLock reader(lock);
    try {
      WriteLock w(lock, 50ms);
      FAIL() << "the write hold should have timed out";
    } catch (std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not acquire lock: Timeout.");
    }
  }
  {
    WriteLock writer(lock);
    EXPECT_THROW(ReadLock r(lock, 50ms), std::runtime_error);
  }
  // Nothing is left behind: both kinds of hold are free again.
  { WriteLock w(lock, 1000ms); }
  { ReadLock r(lock, 1000ms); }
}

TEST(ReadWriteLock, TimedOutWriterDoesNotBlockAWeakWriter) {
  auto lock = LockRef::make();
  auto reader = std::make_unique<ReadLock>(lock);
  auto weak = std::make_unique<WeakWriteLock>(lock);

  std::atomic<bool> second_weak_in = false;
  std::thread second_weak([&] {
    WeakWriteLock w(lock);
    second_weak_in = true;
  });

  // A writer that gives up while the weak writer holds the lock.
  std::thread timed(
      [&] { EXPECT_THROW(WriteLock w(lock, 200ms), std::runtime_error); });
  weak.reset();
  timed.join();
  EXPECT_TRUE(eventually(second_weak_in));
  second_weak.join();
  reader.reset();
}

TEST(ReadWriteLock, ReadersWakeWhenAWriterEndsWhileAWeakWriterWaits) {
  auto lock = LockRef::make();
  auto writer = std::make_unique<WriteLock>(lock);

  std::atomic<bool> reader_in = false;
  std::thread reader([&] {
    ReadLock r(lock);
    reader_in = true;
  });

  // The weak writer gets the lock after the writer and keeps it (a fit).
  std::atomic<bool> weak_in = false;
  std::atomic<bool> weak_done = false;
  std::thread weak([&] {
    WeakWriteLock w(lock);
    weak_in = true;
    eventually(weak_done);
  });
  settle();
  EXPECT_FALSE(reader_in.load());
  EXPECT_FALSE(weak_in.load());

  writer.reset();
  EXPECT_TRUE(eventually(weak_in));
  // The reader that was blocked by the writer must not wait for the fit.
  EXPECT_TRUE(eventually(reader_in));
  reader.join();

  weak_done = true;
  weak.join();
}

TEST(ReadWriteLock, GuardsReleaseOnce) {
  auto lock = LockRef::make();
  {
    WeakWriteLock weak(lock);
    weak.upgrade();
    weak.upgrade();  // A second upgrade does nothing.
    weak.unlock();
    weak.unlock();
  }
  {
    ReadLock r(lock);
    r.unlock();
    r.unlock();
  }
  {
    WriteLock w(lock);
    w.unlock();
  }
  // Both flags are clear: a writer and a weak writer get in at once.
  { WriteLock w(lock, 1000ms); }
  { WeakWriteLock w(lock); }
  { WriteLock w(lock, 1000ms); }
}

TEST(ReadWriteLock, ExceptionsReleaseHolds) {
  auto lock = LockRef::make();
  try {
    WriteLock w(lock);
    throw std::runtime_error("fail");
  } catch (std::runtime_error&) {
  }
  try {
    WeakWriteLock w(lock);
    w.upgrade();
    throw std::runtime_error("fail");
  } catch (std::runtime_error&) {
  }
  ReadLock r(lock, 1000ms);
}

TEST(ReadWriteLock, ManyThreadsKeepTheInvariants) {
  auto lock = LockRef::make();
  std::atomic<int> readers = 0;
  std::atomic<int> writers = 0;
  std::atomic<int> weak = 0;
  std::atomic<bool> violated = false;
  auto check = [&] {
    if (writers > 1 || (writers == 1 && (readers > 0 || weak > 0)) ||
        weak > 1) {
      violated = true;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        switch ((t + i) % 3) {
          case 0: {
            ReadLock r(lock);
            ++readers;
            check();
            --readers;
            break;
          }
          case 1: {
            WriteLock w(lock);
            ++writers;
            check();
            --writers;
            break;
          }
          default: {
            WeakWriteLock w(lock);
            ++weak;
            check();
            w.upgrade();
            --weak;
            ++writers;
            check();
            --writers;
            break;
          }
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_FALSE(violated.load());
}

}  // namespace
