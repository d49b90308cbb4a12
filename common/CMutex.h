#pragma once

#include <Poco/Mutex.h>

#include "common/ThreadSafety.h"

namespace common {

// A non-recursive mutex the thread-safety analysis knows. lock/unlock keep
// the lower-case names so that Poco::Condition can wait on it.
class CAPABILITY("mutex") CMutex {
  public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return mutex_.tryLock(); }

  private:
    Poco::FastMutex mutex_;
};

// A mutex its holder may take again. The analysis treats it like any other
// capability: it checks that what it guards is touched with it held, but a
// nested acquisition in one function would read as an error, so take it
// again only in a function called with it held.
class CAPABILITY("mutex") CRecursiveMutex {
  public:
    CRecursiveMutex() = default;
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

  private:
    Poco::Mutex mutex_;
};

// Holds a mutex for its scope.
template <class Mutex>
class SCOPED_CAPABILITY CScopedLock {
  public:
    explicit CScopedLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~CScopedLock() RELEASE() { mutex_.unlock(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

  private:
    Mutex& mutex_;
};

using CLock = CScopedLock<CMutex>;
using CRecursiveLock = CScopedLock<CRecursiveMutex>;

}  // namespace common
