#pragma once

#include "binding/error.hpp"
#include "binding/release_gil.hpp"

namespace orvik::py {

// One exclusive borrow or any number of shared ones, per Python object.
// Only touched with the interpreter lock held, so a plain counter suffices;
// an exclusive borrow may outlive a release of the lock (a request waiting
// for the engine), and then every other use of the object is refused.
class BorrowFlag {
 public:
  void acquire_shared() {
    if (state_ < 0) throw runtime_error("Already mutably borrowed");
    ++state_;
  }
  void acquire_exclusive() {
    if (state_ != 0) throw runtime_error("Already borrowed");
    state_ = -1;
  }
  void release_shared() noexcept { --state_; }
  void release_exclusive() noexcept { state_ = 0; }

 private:
  int state_ = 0;
};

// A held borrow of a value inside a Python object; the object itself is kept
// alive as long as the borrow is.
template <class T, bool Exclusive>
class Borrowed {
 public:
  Borrowed(PyObject* owner, BorrowFlag& flag, T& value)
      : owner_(ObjectRef::borrow(owner)), flag_(&flag), value_(&value) {
    if constexpr (Exclusive)
      flag.acquire_exclusive();
    else
      flag.acquire_shared();
  }
  Borrowed(Borrowed&& other) noexcept
      : owner_(std::move(other.owner_)),
        flag_(std::exchange(other.flag_, nullptr)),
        value_(other.value_) {}
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  Borrowed& operator=(Borrowed&&) = delete;
  ~Borrowed() {
    // A thread that the exiting interpreter ends leaves its borrow and its
    // reference behind: the lock is not held, and the object is the
    // interpreter's to free (see release_gil.hpp).
    if (interpreter_ended_this_thread()) {
      (void)owner_.release();
      return;
    }
    release();
  }

  // Lets go before the end of the scope.
  void release() noexcept {
    if (flag_ == nullptr) return;
    if constexpr (Exclusive)
      flag_->release_exclusive();
    else
      flag_->release_shared();
    flag_ = nullptr;
  }

  using Ref = std::conditional_t<Exclusive, T&, const T&>;
  Ref operator*() const { return *value_; }
  auto* operator->() const { return &static_cast<Ref>(*value_); }

 private:
  ObjectRef owner_;
  BorrowFlag* flag_;
  T* value_;
};

template <class T>
using SharedRef = Borrowed<T, false>;
template <class T>
using ExclusiveRef = Borrowed<T, true>;

}  // namespace orvik::py
