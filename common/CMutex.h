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

// Holds a CMutex for its scope.
class SCOPED_CAPABILITY CLock {
  public:
    explicit CLock(CMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~CLock() RELEASE() { mutex_.unlock(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

  private:
    CMutex& mutex_;
};

}  // namespace common
