#pragma once

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace common {

// Acquire and release are safe from any thread (each pool has its own mutex);
// an object itself belongs to whoever holds its last shared pointer.
//
// Base of objects that are recycled instead of deleted: T derives from
// TPoolable<T>, and Acquire hands out a Ptr whose last release gives the
// object back to its pool. A recycled object keeps its old contents. The free
// list is bounded: an object released while it is full is deleted, so a pool
// that once needed many objects gives their memory back when the need ends.
template <class T>
class TPoolable {
  public:
    class Pool;

    // Release policy of Ptr: back to the pool the object came from.
    class ReleasePolicy {
      public:
        static void release(T* object) noexcept {
            if (object != nullptr) {
                static_cast<TPoolable*>(object)->pool_->Release(object);
            }
        }
    };

    using Ptr = Poco::SharedPtr<T, Poco::ReferenceCounter, ReleasePolicy>;

    // Mutex-guarded free list. The most recently released object is the next
    // one handed out (its buffer is most likely still in the cache).
    class Pool {
      public:
        using Factory = std::function<T*()>;

        // At most maximumSize objects exist at once (free or handed out); at
        // most maximumFree of them wait in the free list (the initial ones
        // included).
        Pool(
            int32_t initialSize, int32_t maximumSize, Factory factory = [] { return new T(); },
            int32_t maximumFree = 2147483647)
            : maximumSize_(maximumSize), maximumFree_(maximumFree), factory_(std::move(factory)) {
            const int32_t initial = initialSize < maximumFree ? initialSize : maximumFree;
            free_.reserve(static_cast<size_t>(initial));
            for (int32_t i = 0; i < initial; ++i) {
                free_.push_back(factory_());
                ++created_;
            }
        }

        // Objects still handed out must have been released before.
        ~Pool() {
            for (T* object : free_) {
                delete object;
            }
        }

        Pool(const Pool&) = delete;
        Pool& operator=(const Pool&) = delete;

        // Throws std::runtime_error("Out of resource") once the maximum number
        // of objects exists and none is free.
        Ptr Acquire() {
            T* object = nullptr;
            {
                Poco::FastMutex::ScopedLock lock(mutex_);
                if (!free_.empty()) {
                    object = free_.back();
                    free_.pop_back();
                } else {
                    if (created_ >= maximumSize_) {
                        throw std::runtime_error("Out of resource");
                    }
                    object = factory_();
                    ++created_;
                }
            }
            static_cast<TPoolable*>(object)->pool_ = this;
            return Ptr(object);
        }

        void Release(T* object) {
            {
                Poco::FastMutex::ScopedLock lock(mutex_);
                if (free_.size() < static_cast<size_t>(maximumFree_)) {
                    free_.push_back(object);
                    return;
                }
                --created_;
            }
            delete object;
        }

        // Objects that exist now, free or handed out.
        int32_t GetCreatedCount() const {
            Poco::FastMutex::ScopedLock lock(mutex_);
            return created_;
        }

        int32_t GetFreeCount() const {
            Poco::FastMutex::ScopedLock lock(mutex_);
            return static_cast<int32_t>(free_.size());
        }

      private:
        // Constant after construction.
        const int32_t maximumSize_;
        const int32_t maximumFree_;
        const Factory factory_;
        // Guarded by mutex_. The back of the vector is the front of the list.
        mutable Poco::FastMutex mutex_;
        std::vector<T*> free_;
        int32_t created_ = 0;
    };

    // The pool this object was last handed out by; null before that.
    Pool* GetPool() const { return pool_; }

  protected:
    TPoolable() = default;
    // Objects are deleted by their pool as T, never through this base.
    ~TPoolable() = default;
    TPoolable(const TPoolable&) = delete;
    TPoolable& operator=(const TPoolable&) = delete;

  private:
    Pool* pool_ = nullptr;
};

}  // namespace common
