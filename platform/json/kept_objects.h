// Working objects kept between calls, so that a large document does not grow
// fresh stacks or buffers on every call: a call leases one (a new one when
// none is free) and hands it back when it ends.
//
// Shared by all threads behind a mutex rather than kept per thread: a
// thread_local object with a destructor is destroyed at thread exit, and
// with mingw-w64's emulated thread storage (static winpthreads) that
// destructor may run after the runtime has already freed the object's
// storage, so it frees pointers made of whatever bytes were reused there.
// The pool lives as long as the process, so no thread ever outlives it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace olnar::json::detail {

template <typename T>
class KeptObjects {
 public:
  // Holds one object for the length of a call. The holder resets the object
  // (clears it, or drops memory it should not keep) before the lease ends.
  class Lease {
   public:
    explicit Lease(KeptObjects& pool) : pool_(pool), object_(pool.take()) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.give_back(std::move(object_)); }
    T& operator*() const { return *object_; }

   private:
    KeptObjects& pool_;
    std::unique_ptr<T> object_;
  };

  // The process's pool for T; never destroyed, so a call made while static
  // objects are being destroyed still finds it.
  static KeptObjects& shared() {
    static KeptObjects* pool = new KeptObjects();
    return *pool;
  }

 private:
  std::unique_ptr<T> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<T> object = std::move(free_.back());
        free_.pop_back();
        return object;
      }
    }
    return std::make_unique<T>();
  }

  // Keeps at most as many objects as calls ever ran at once; an object that
  // cannot be kept (no memory for the list) is simply released.
  void give_back(std::unique_ptr<T> object) noexcept {
    std::lock_guard lock(mutex_);
    try {
      free_.push_back(std::move(object));
    } catch (...) {
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace olnar::json::detail
