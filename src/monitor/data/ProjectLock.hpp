#ifndef MONITOR_DATA_PROJECTLOCK_HPP_
#define MONITOR_DATA_PROJECTLOCK_HPP_

// The read/write lock of a project's records.

#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace monitor::data {

/// The read/write lock of a project's records. Writers go first: once a
/// writer waits, new readers wait behind it. The engines' notices take it
/// for writing while the engine waits for the answer under a lock of its
/// own, so a steady stream of page requests must not starve them (the
/// default lock lets readers overtake a waiting writer indefinitely). A
/// thread must not take it for reading twice.
class ProjectLock {
 public:
  ProjectLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr,
                                  PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int rc = pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
    check(rc);
  }
  ~ProjectLock() { pthread_rwlock_destroy(&lock_); }

  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  void lock() { check(pthread_rwlock_wrlock(&lock_)); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { pthread_rwlock_unlock(&lock_); }

  void lock_shared() {
    // EAGAIN: too many readers at once; wait for one to leave.
    int rc;
    while ((rc = pthread_rwlock_rdlock(&lock_)) == EAGAIN) {
    }
    check(rc);
  }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  static void check(int _rc) {
    if (_rc != 0) {
      throw std::system_error(_rc, std::generic_category(), "project lock");
    }
  }

  pthread_rwlock_t lock_;
};

}  // namespace monitor::data

#endif  // MONITOR_DATA_PROJECTLOCK_HPP_
